// The C interface over the C++ one: opaque handles that own the C++ objects,
// a CIO that forwards to the caller's callbacks, and a catch at every entry
// so that no exception reaches a C caller.
#include "lib/qor_c.h"

#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "lib/qor.h"

namespace {

// A file whose bytes the caller moves through its callbacks. Opening and
// closing are the caller's business; what cannot be done through the
// callbacks fails with the code a failing file gives.
class CCallbackIO : public CIO {
public:
    // The callback table is copied, so the caller's qor_io struct may go away after the call. The
    // user pointer is stored as it is, and whatever it points to must outlive this object.
    CCallbackIO(const qor_io& io, void* user) : m_io(io), m_user(user) {}

    // Open and Close report success without touching the callbacks, so code that drives a CIO
    // through its usual steps works on a stream the caller has already opened.
    int Open(const char*) override { return ERROR_SUCCESS; }
    int Close() override { return ERROR_SUCCESS; }
    // The count is zeroed first, so each failing path reports no bytes. A short read counts as
    // success with the smaller count.
    int Read(void* buffer, unsigned bytesToRead, unsigned* bytesRead) override {
        *bytesRead = 0;
        if (!m_io.read) return ERROR_IO_READ;
        const int64_t got = m_io.read(m_user, buffer, bytesToRead);
        // The callback's answer is checked before it is narrowed to unsigned. Asked for 4096
        // bytes, an answer of 5000 or -1 becomes ERROR_IO_READ with a count of 0, while 100 is
        // passed on as a short read.
        if (got < 0 || got > static_cast<int64_t>(bytesToRead)) return ERROR_IO_READ;
        *bytesRead = static_cast<unsigned>(got);
        return ERROR_SUCCESS;
    }
    int Write(const void* buffer, unsigned bytesToWrite, unsigned* bytesWritten) override {
        *bytesWritten = 0;
        if (!m_io.write) return ERROR_IO_WRITE;
        // As in Read, a count outside 0 ... bytesToWrite is a failure. A smaller count is handed
        // on as success, so whoever calls Write has to compare it with what was asked.
        const int64_t put = m_io.write(m_user, buffer, bytesToWrite);
        if (put < 0 || put > static_cast<int64_t>(bytesToWrite)) return ERROR_IO_WRITE;
        *bytesWritten = static_cast<unsigned>(put);
        return ERROR_SUCCESS;
    }
    int Seek(int distance, int origin) override {
        if (!m_io.seek) return -1;
        // Only a callback result of 0 counts as success; any other value, whatever its sign,
        // becomes -1.
        return m_io.seek(m_user, distance, origin) == 0 ? ERROR_SUCCESS : -1;
    }
    int Create(const char*) override { return ERROR_INVALID_OUTPUT_FILE; }
    int Delete() override { return ERROR_IO_WRITE; }
    int TruncateHere() override { return ERROR_IO_WRITE; }
    int Tell() override { return Position(m_io.tell); }
    int Length() override { return Position(m_io.size); }
    int CopyName(char* buffer) override {
        // There is no file name behind callbacks, so the name is the empty string. The buffer must
        // have room for at least the terminating zero.
        buffer[0] = 0;
        return ERROR_SUCCESS;
    }

private:
    // Shared by Tell and Length, since CIO gives positions as int while the callbacks give 64
    // bits. 2147483647 passes; 3000000000 would not fit and gives -1, as does a negative answer or
    // a missing callback.
    int Position(int64_t (*query)(void*)) {
        if (!query) return -1;
        const int64_t value = query(m_user);
        return value < 0 || value > INT_MAX ? -1 : static_cast<int>(value);
    }

    qor_io m_io;
    void* m_user;
};

// Both directions need seek and tell. Encoding adds write; decoding adds read and size, because &&
// binds tighter than ?: and so both belong to the last branch. The callbacks not required here may
// be null, which is why CCallbackIO tests each one before calling it.
bool ValidIO(const qor_io* io, bool encoding) {
    if (!io || !io->seek || !io->tell) return false;
    return encoding ? io->write != nullptr : io->read != nullptr && io->size != nullptr;
}

// Error outputs of the C interface are optional; going through here lets a caller pass null for
// them.
void Store(int* error, int code) {
    if (error) *error = code;
}

// Runs `body`, returning its code, or the code of what it threw.
template <class Body>
int Guarded(Body body) {
    try {
        return body();
    } catch (...) {
        // This must stay inside the handler: the exception counts as the current one only until
        // the catch block is left.
        return CodeOfCurrentException();
    }
}

// What the whole-file operations are given: the caller's progress callback
// and user pointer, a percent-done variable and, when the caller has none,
// a kill flag that stays 0 (the decode operations require both).
struct ProgressForward {
    // The entry points fill this with a braced list in declaration order, {progress, user, 0, 0},
    // so a reordered or inserted member has to be matched in each of them.
    qor_progress_callback callback;
    void* user;
    int percentDone;
    int noKill;
    // May return the address of this object's own noKill, so the object has to live until the
    // operation returns. The entry points keep it on their stack around the whole call.
    int* KillFlag(int* callers) { return callers ? callers : &noKill; }
};

// Turns the library's argument order (percent, context) into the C one (user, percent). It calls
// the callback without a null test, because OptionsFor installs it only when there is a callback.
void ForwardProgress(int percentDone, void* context) {
    const ProgressForward* forward = static_cast<const ProgressForward*>(context);
    forward->callback(forward->user, percentDone);
}

QorOptions OptionsFor(int threads, const ProgressForward* forward) {
    QorOptions options;
    options.threads = threads;
    if (forward->callback) {
        options.progress = ForwardProgress;
        // The options hold only a pointer to the forward object, not a copy, so they must not be
        // used after it is gone. The cast is needed because the context is a plain void*;
        // ForwardProgress reads it as const again.
        options.progressContext = const_cast<ProgressForward*>(forward);
    }
    return options;
}

// A factory's null with code 0 is a format version too old to decode.
int DecoderCode(IVEQDecompress* decoder, int code) {
    // Turns that null with code 0 into 1014, so a C caller never sees success without a decoder. A
    // null with another code, or a real decoder, keeps its code.
    return !decoder && code == ERROR_SUCCESS ? ERROR_UNSUPPORTED_FILE_VERSION : code;
}

}  // namespace

struct qor_encoder {
    // The state moves one way: a successful start makes it STARTED, finishing makes it FINISHED.
    // Append and finish require STARTED and a start requires FRESH, so one encoder writes at most
    // one file.
    enum State { FRESH, STARTED, FINISHED };
    // Declared before the compressor, which is given a raw pointer to it. Members are destroyed in
    // reverse order, so the compressor goes first and its output still exists while it does.
    std::unique_ptr<CCallbackIO> io;
    std::unique_ptr<IVEQCompress> compressor;
    int level = 0;
    State state = FRESH;
};

struct qor_decoder {
    std::unique_ptr<CCallbackIO> io;  // declared first: the decoder borrows it
    std::unique_ptr<IVEQDecompress> decompressor;
};

struct qor_tag {
    std::vector<QorTagField> fields;
};

namespace {

// Common to both start functions: a non-null path selects the file and `io` is ignored, a null
// path selects the callbacks. Arguments are all checked before the compressor is touched, so a
// refused call leaves the encoder FRESH.
int StartEncoder(qor_encoder* encoder, const char* path, const qor_io* io, void* user,
                 const qor_format* format, const unsigned char* wavHeader, size_t wavHeaderBytes) {
    if (!encoder || !format || encoder->state != qor_encoder::FRESH) return QOR_C_INVALID_ARGUMENT;
    if (path ? path[0] == 0 : !ValidIO(io, true)) return QOR_C_INVALID_ARGUMENT;
    // A pcm_bytes of -1 is let through: it becomes a negative maxAudioBytes, which means the size
    // is not declared.
    if (format->sample_rate <= 0 || format->bits <= 0 || format->channels <= 0 ||
        format->pcm_bytes < -1 || wavHeaderBytes > static_cast<size_t>(INT_MAX))
        return QOR_C_BAD_PARAMETER;
    // Has to come before the cast to int below; 3000000000 bytes would otherwise turn into a wrong
    // size.
    if (format->pcm_bytes > INT_MAX) return ERROR_INPUT_FILE_TOO_LARGE;
    if (!wavHeader && wavHeaderBytes != 0) return QOR_C_INVALID_ARGUMENT;
    WaveFormat wave{};
    FillWaveFormat(&wave, format->sample_rate, format->bits, format->channels);
    const int audioBytes = static_cast<int>(format->pcm_bytes);
    // A null header becomes -1, none stored. A non-null pointer with length 0 is passed on as 0,
    // which is a different request.
    const int headerBytes = wavHeader ? static_cast<int>(wavHeaderBytes) : -1;
    int result;
    if (path) {
        result = encoder->compressor->StartOnFile(path, &wave, audioBytes, encoder->level,
                                                  wavHeader, headerBytes);
    } else {
        // The encoder owns the adapter and the compressor borrows it, so it is stored before the
        // start and kept until the encoder is freed.
        encoder->io.reset(new CCallbackIO(*io, user));
        result = encoder->compressor->StartOnIO(encoder->io.get(), &wave, audioBytes,
                                                encoder->level, wavHeader, headerBytes);
    }
    // A start that fails leaves the state as it was, so append and finish go on refusing the
    // encoder and freeing it does not call Abort.
    if (result == ERROR_SUCCESS) encoder->state = qor_encoder::STARTED;
    return result;
}

// Common to both open functions, with path and `io` chosen as in StartEncoder. The code is stored
// through `error` on every way out, and the handle is returned only together with code 0.
qor_decoder* OpenDecoder(const char* path, const qor_io* io, void* user, int threads, int* error) {
    if (path ? path[0] == 0 : !ValidIO(io, false)) {
        Store(error, QOR_C_INVALID_ARGUMENT);
        return nullptr;
    }
    if (!IsValidThreadCount(threads)) {
        Store(error, QOR_C_BAD_PARAMETER);
        return nullptr;
    }
    // Held outside the guarded body so that whatever was built before an exception or an error
    // code is freed on return.
    std::unique_ptr<qor_decoder> decoder;
    const int code = Guarded([&]() -> int {
        decoder.reset(new qor_decoder);
        QorOptions options;
        options.threads = threads;
        int result = ERROR_UNDEFINED;
        if (path) {
            decoder->decompressor.reset(NewDecompressor(path, &result, options));
        } else {
            // The adapter is put into the handle before the factory runs, because the decompressor
            // keeps using the pointer it is given here.
            decoder->io.reset(new CCallbackIO(*io, user));
            decoder->decompressor.reset(NewDecompressorOnIO(decoder->io.get(), &result, options));
        }
        return DecoderCode(decoder->decompressor.get(), result);
    });
    Store(error, code);
    if (code != ERROR_SUCCESS || !decoder || !decoder->decompressor) return nullptr;
    return decoder.release();
}

// Shared by the WAV header and trailer. The size is asked first and compared with the capacity: 44
// stored bytes fit a capacity of 44, while 43 gives QOR_C_BAD_PARAMETER and copies nothing. The
// buffer must be non-null even when nothing is stored.
int CopyStored(qor_decoder* decoder, int sizeField, int dataField, unsigned char* buffer,
               size_t capacity) {
    if (!decoder || !buffer) return QOR_C_INVALID_ARGUMENT;
    return Guarded([&]() -> int {
        const int bytes = decoder->decompressor->QueryInfo(sizeField);
        if (bytes < 0) return ERROR_UNDEFINED;
        if (capacity < static_cast<size_t>(bytes)) return QOR_C_BAD_PARAMETER;
        // With nothing stored the data field is not queried at all, and the call succeeds with the
        // buffer untouched.
        if (bytes == 0) return ERROR_SUCCESS;
        const int result = decoder->decompressor->QueryInfo(
            dataField, reinterpret_cast<intptr_t>(buffer), static_cast<intptr_t>(bytes));
        return result == 0 ? ERROR_SUCCESS : ERROR_UNDEFINED;
    });
}

// The file names of a C list, or false for a null list or a null name.
bool PathsOf(const char* const* paths, int count, std::vector<std::string>* files) {
    // A null list is accepted when the count is 0 and yields no files. On false the vector may
    // already hold the names before the null one, so callers must not use it.
    if (count < 0 || (!paths && count != 0)) return false;
    for (int i = 0; i < count; ++i) {
        if (!paths[i]) return false;
        files->push_back(paths[i]);
    }
    return true;
}

bool ValidFieldName(const char* name) {
    // The limit is in bytes, not characters, and leaves out the terminating zero: 255 bytes pass,
    // 256 do not.
    return name && name[0] != 0 && std::strlen(name) <= QOR_TAG_MAX_NAME_BYTES;
}

int SetField(qor_tag* tag, const QorTagField& field) {
    return Guarded([&]() -> int {
        for (QorTagField& old : tag->fields) {
            if (SameTagFieldName(old.name, field.name)) {
                // The whole field is replaced in its place in the list: value, flags and also the
                // spelling of the name, which takes the letter case of the new one. Only a name
                // with no match is added at the end.
                old = field;
                return ERROR_SUCCESS;
            }
        }
        tag->fields.push_back(field);
        return ERROR_SUCCESS;
    });
}

}  // namespace

extern "C" {

const char* qor_version(void) {
    return QorVersion();
}

int qor_format_version(void) {
    return QorFormatVersion();
}

const char* qor_error_text(int code) {
    // This code belongs to the C interface, so it is answered before the library's own table is
    // asked.
    if (code == QOR_C_NO_REPLAY_GAIN) return "built without ReplayGain (no libebur128)";
    return GetErrorText(code);
}

qor_encoder* qor_encoder_new(int level, int threads, int* error) {
    if (!QorIsValidLevel(level) || !IsValidThreadCount(threads)) {
        Store(error, QOR_C_BAD_PARAMETER);
        return nullptr;
    }
    std::unique_ptr<qor_encoder> encoder;
    const int code = Guarded([&]() -> int {
        encoder.reset(new qor_encoder);
        // The factory takes no level, so it is kept here until StartEncoder passes it on.
        encoder->level = level;
        QorOptions options;
        options.threads = threads;
        int result = ERROR_UNDEFINED;
        encoder->compressor.reset(NewCompressor(&result, options));
        return result;
    });
    Store(error, code);
    if (code != ERROR_SUCCESS || !encoder || !encoder->compressor) return nullptr;
    return encoder.release();
}

int qor_encoder_start_file(qor_encoder* encoder, const char* path, const qor_format* format,
                           const unsigned char* wav_header, size_t wav_header_bytes) {
    // StartEncoder reads a null path as a request for callbacks, so a missing path has to be
    // stopped here.
    if (!path) return QOR_C_INVALID_ARGUMENT;
    return Guarded([&]() -> int {
        return StartEncoder(encoder, path, nullptr, nullptr, format, wav_header, wav_header_bytes);
    });
}

int qor_encoder_start_io(qor_encoder* encoder, const qor_io* io, void* user,
                         const qor_format* format, const unsigned char* wav_header,
                         size_t wav_header_bytes) {
    return Guarded([&]() -> int {
        return StartEncoder(encoder, nullptr, io, user, format, wav_header, wav_header_bytes);
    });
}

// May be called again and again with portions of any size, 0 included. When a piece fails the loop
// stops, and the pieces before it have already been handed to the compressor.
int qor_encoder_append(qor_encoder* encoder, const void* pcm, size_t bytes) {
    if (!encoder || encoder->state != qor_encoder::STARTED || (!pcm && bytes != 0))
        return QOR_C_INVALID_ARGUMENT;
    return Guarded([&]() -> int {
        // Append takes an int; larger portions go in pieces.
        const size_t piece = 1 << 24;
        const unsigned char* at = static_cast<const unsigned char*>(pcm);
        for (size_t left = bytes; left > 0;) {
            const size_t now = left < piece ? left : piece;
            const int result = encoder->compressor->Append(at, static_cast<int>(now));
            if (result != ERROR_SUCCESS) return result;
            at += now;
            left -= now;
        }
        return ERROR_SUCCESS;
    });
}

int qor_encoder_finish(qor_encoder* encoder, const unsigned char* trailer, size_t trailer_bytes) {
    if (!encoder || encoder->state != qor_encoder::STARTED || (!trailer && trailer_bytes != 0))
        return QOR_C_INVALID_ARGUMENT;
    if (trailer_bytes > static_cast<size_t>(INT_MAX)) return QOR_C_BAD_PARAMETER;
    return Guarded([&]() -> int {
        const int bytes = static_cast<int>(trailer_bytes);
        // Passing the same number twice declares every stored byte to be WAV trailer, with no tag
        // bytes behind it.
        const int result = encoder->compressor->Complete(trailer, bytes, bytes);
        // Set whatever code Complete returned, so finishing cannot be repeated. If Complete
        // throws, this line is skipped and the encoder stays STARTED, which makes qor_encoder_free
        // abort it.
        encoder->state = qor_encoder::FINISHED;
        return result;
    });
}

void qor_encoder_free(qor_encoder* encoder) {
    if (!encoder) return;
    // An encoder freed between start and finish is aborted first. The guard drops the result and
    // any exception, so the delete below is reached either way.
    Guarded([&]() -> int {
        if (encoder->state == qor_encoder::STARTED) encoder->compressor->Abort();
        return 0;
    });
    delete encoder;
}

qor_decoder* qor_decoder_open_file(const char* path, int threads, int* error) {
    // A null path would make OpenDecoder look at the callbacks instead, so it is refused here.
    if (!path) {
        Store(error, QOR_C_INVALID_ARGUMENT);
        return nullptr;
    }
    return OpenDecoder(path, nullptr, nullptr, threads, error);
}

qor_decoder* qor_decoder_open_io(const qor_io* io, void* user, int threads, int* error) {
    return OpenDecoder(nullptr, io, user, threads, error);
}

int qor_decoder_info(qor_decoder* decoder, qor_info* info) {
    if (!decoder || !info) return QOR_C_INVALID_ARGUMENT;
    return Guarded([&]() -> int {
        IVEQDecompress* d = decoder->decompressor.get();
        info->version = d->QueryInfo(InfoVersion);
        info->level = d->QueryInfo(InfoLevel);
        info->sample_rate = d->QueryInfo(InfoSampleRate);
        info->bits = d->QueryInfo(InfoBitsPerSample);
        info->channels = d->QueryInfo(InfoChannels);
        info->block_align = d->QueryInfo(InfoBlockAlign);
        info->total_blocks = d->QueryInfo(DecodeTotalBlocks);
        info->wav_header_bytes = d->QueryInfo(InfoWavHeaderBytes);
        info->wav_trailer_bytes = d->QueryInfo(InfoWavTrailerBytes);
        return ERROR_SUCCESS;
    });
}

int qor_decoder_read(qor_decoder* decoder, void* buffer, int blocks, int* blocks_read) {
    // Cleared before the other checks, so a refused call cannot leave an old count behind for the
    // caller's loop to act on.
    if (blocks_read) *blocks_read = 0;
    if (!decoder || !buffer || !blocks_read) return QOR_C_INVALID_ARGUMENT;
    if (blocks < 0) return QOR_C_BAD_PARAMETER;
    return Guarded([&]() -> int {
        return decoder->decompressor->ReadBlocks(static_cast<unsigned char*>(buffer), blocks,
                                                 blocks_read);
    });
}

int qor_decoder_seek(qor_decoder* decoder, int64_t block) {
    if (!decoder) return QOR_C_INVALID_ARGUMENT;
    // Checked in 64 bits before the cast, since SeekToBlock takes an int.
    if (block < 0 || block > INT_MAX) return QOR_C_BAD_PARAMETER;
    return Guarded(
        [&]() -> int { return decoder->decompressor->SeekToBlock(static_cast<int>(block)); });
}

int qor_decoder_wav_header(qor_decoder* decoder, unsigned char* buffer, size_t capacity) {
    return CopyStored(decoder, InfoWavHeaderBytes, InfoWavHeaderData, buffer, capacity);
}

int qor_decoder_wav_trailer(qor_decoder* decoder, unsigned char* buffer, size_t capacity) {
    return CopyStored(decoder, InfoWavTrailerBytes, InfoWavTrailerData, buffer, capacity);
}

void qor_decoder_free(qor_decoder* decoder) {
    Guarded([&]() -> int {
        delete decoder;
        return 0;
    });
}

int qor_compress_file(const char* wav_path, const char* veq_path, int level, int threads,
                      qor_progress_callback progress, int* kill_flag, void* user) {
    if (!wav_path || !veq_path) return QOR_C_INVALID_ARGUMENT;
    ProgressForward forward = {progress, user, 0, 0};
    return Guarded([&]() -> int {
        // The plain callback is null because progress travels through the options, whose callback
        // carries the context needed to find the user pointer. `forward` outlives the call, as
        // both the options and the kill flag may point into it.
        return RunCompress(wav_path, veq_path, level, &forward.percentDone, nullptr,
                           forward.KillFlag(kill_flag), OptionsFor(threads, &forward));
    });
}

int qor_decompress_file(const char* veq_path, const char* wav_path, int threads,
                        qor_progress_callback progress, int* kill_flag, void* user) {
    if (!veq_path || !wav_path) return QOR_C_INVALID_ARGUMENT;
    ProgressForward forward = {progress, user, 0, 0};
    return Guarded([&]() -> int {
        return RunDecompress(veq_path, wav_path, &forward.percentDone, nullptr,
                             forward.KillFlag(kill_flag), OptionsFor(threads, &forward));
    });
}

int qor_verify_file(const char* veq_path, int threads, qor_progress_callback progress,
                    int* kill_flag, void* user) {
    if (!veq_path) return QOR_C_INVALID_ARGUMENT;
    ProgressForward forward = {progress, user, 0, 0};
    return Guarded([&]() -> int {
        return RunVerify(veq_path, &forward.percentDone, nullptr, forward.KillFlag(kill_flag),
                         OptionsFor(threads, &forward));
    });
}

qor_tag* qor_tag_new(void) {
    return new (std::nothrow) qor_tag;
}

// The handle is a copy of the fields at this moment: changes to it reach the file only through
// qor_tag_write. A file without a tag gives an empty handle and code 0, not null.
qor_tag* qor_tag_read(const char* veq_path, int* error) {
    if (!veq_path) {
        Store(error, QOR_C_INVALID_ARGUMENT);
        return nullptr;
    }
    std::unique_ptr<qor_tag> tag;
    const int code = Guarded([&]() -> int {
        QorFileTag file;
        const int result = ReadFileTag(veq_path, &file);
        if (result != ERROR_SUCCESS) return result;
        tag.reset(new qor_tag);
        tag->fields = file.fields;
        return ERROR_SUCCESS;
    });
    Store(error, code);
    return code == ERROR_SUCCESS ? tag.release() : nullptr;
}

// Replaces the tag in the file by the handle's fields; an empty handle removes it.
int qor_tag_write(const char* veq_path, const qor_tag* tag) {
    if (!veq_path || !tag) return QOR_C_INVALID_ARGUMENT;
    return Guarded([&]() -> int { return WriteFileTag(veq_path, tag->fields); });
}

int qor_tag_count(const qor_tag* tag) {
    return tag ? static_cast<int>(tag->fields.size()) : 0;
}

// Hands out pointers into the tag itself, which stay good only until the tag is changed or freed.
// The value need not end in a zero byte, so its length comes from value_bytes, which for a text
// counts the stored terminator. Each output may be null.
int qor_tag_field(const qor_tag* tag, int index, const char** name, const unsigned char** value,
                  size_t* value_bytes, uint32_t* flags) {
    if (!tag) return QOR_C_INVALID_ARGUMENT;
    if (index < 0 || static_cast<size_t>(index) >= tag->fields.size()) return QOR_C_BAD_PARAMETER;
    const QorTagField& field = tag->fields[static_cast<size_t>(index)];
    if (name) *name = field.name.c_str();
    if (value) *value = reinterpret_cast<const unsigned char*>(field.value.data());
    if (value_bytes) *value_bytes = field.value.size();
    if (flags) *flags = field.flags;
    return ERROR_SUCCESS;
}

int qor_tag_set_text(qor_tag* tag, const char* name, const char* text) {
    if (!tag || !text) return QOR_C_INVALID_ARGUMENT;
    if (!ValidFieldName(name)) return QOR_C_BAD_PARAMETER;
    return Guarded([&]() -> int { return SetField(tag, MakeTextTagField(name, text)); });
}

int qor_tag_set_binary(qor_tag* tag, const char* name, const void* value, size_t bytes,
                       uint32_t flags) {
    if (!tag || (!value && bytes != 0)) return QOR_C_INVALID_ARGUMENT;
    if (!ValidFieldName(name) || bytes > static_cast<size_t>(QOR_TAG_MAX_BYTES))
        return QOR_C_BAD_PARAMETER;
    return Guarded([&]() -> int {
        QorTagField field;
        field.name = name;
        // With 0 bytes `value` may be null, so the assignment is skipped and the field holds an
        // empty value.
        if (bytes) field.value.assign(static_cast<const char*>(value), bytes);
        field.flags = flags;
        return SetField(tag, field);
    });
}

int qor_tag_remove(qor_tag* tag, const char* name) {
    if (!tag || !name) return QOR_C_INVALID_ARGUMENT;
    return Guarded([&]() -> int {
        // The remaining fields are copied to a new list and swapped in at the end, so running out
        // of memory midway leaves the tag as it was. Each match goes, and a name that is not there
        // still counts as success.
        std::vector<QorTagField> kept;
        for (const QorTagField& field : tag->fields)
            if (!SameTagFieldName(field.name, name)) kept.push_back(field);
        tag->fields.swap(kept);
        return ERROR_SUCCESS;
    });
}

void qor_tag_free(qor_tag* tag) {
    delete tag;
}

int qor_has_replay_gain(void) {
    return QorHasReplayGain() ? 1 : 0;
}

int qor_add_replay_gain(const char* const* veq_paths, int count, int track_only, int threads,
                        int* failed) {
    // Set to -1 before anything can fail, so an error that belongs to no file, such as a bad
    // thread count, is not taken for one at index 0.
    Store(failed, -1);
    if (!IsValidThreadCount(threads)) return QOR_C_BAD_PARAMETER;
    if (!QorHasReplayGain()) return QOR_C_NO_REPLAY_GAIN;
    return Guarded([&]() -> int {
        std::vector<std::string> files;
        if (!PathsOf(veq_paths, count, &files)) return QOR_C_INVALID_ARGUMENT;
        QorOptions options;
        options.threads = threads;
        return AddReplayGain(files, track_only != 0, options, nullptr, nullptr, failed);
    });
}

// Works through the files in order and stops at the first failure: with index 2 failing, files 0
// and 1 have already lost their fields and those after 2 are untouched. An empty list succeeds.
int qor_remove_replay_gain(const char* const* veq_paths, int count, int* failed) {
    Store(failed, -1);
    return Guarded([&]() -> int {
        std::vector<std::string> files;
        if (!PathsOf(veq_paths, count, &files)) return QOR_C_INVALID_ARGUMENT;
        for (size_t i = 0; i < files.size(); ++i) {
            const int result = RemoveReplayGain(files[i].c_str());
            if (result != ERROR_SUCCESS) {
                Store(failed, static_cast<int>(i));
                return result;
            }
        }
        return ERROR_SUCCESS;
    });
}

}  // extern "C"
