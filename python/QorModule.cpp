// The Python module `qor`: whole files read into numpy arrays and written
// from them, file information, verification and a seekable decoder, in the
// manner of the usual sound-file modules: arrays of shape (frames, channels),
// the file's own integers by default, floats scaled to [-1, 1).
//
// Only the library's public face is used. Coding runs with the GIL released;
// between portions the GIL is taken back briefly so that Ctrl-C stops a long
// read or write.
#include <pybind11/eval.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "lib/qor.h"

namespace py = pybind11;

namespace {

// A failed operation: becomes qor.Error with the code and the message.
class CQorFailure : public std::runtime_error {
public:
    CQorFailure(int code, const std::string& message) : std::runtime_error(message), m_code(code) {}
    int Code() const { return m_code; }

private:
    int m_code;
};

[[noreturn]] void Fail(int code, const std::string& what) {
    throw CQorFailure(code, what + ": " + GetErrorText(code));
}

[[noreturn]] void Refuse(const std::string& message) {
    throw CQorFailure(ERROR_BAD_PARAMETER, message);
}

// Blocks decoded, or bytes handed to the compressor, between two looks at
// pending signals: one frame's worth.
enum : int { PORTION_BLOCKS = 294912 };

int ThreadsOf(const py::object& threads) {
    if (threads.is_none()) return DefaultThreadCount();
    const int count = threads.cast<int>();
    if (!IsValidThreadCount(count)) Refuse("threads must be 1 ... 256");
    return count;
}

QorOptions OptionsOf(const py::object& threads) {
    QorOptions options;
    options.threads = ThreadsOf(threads);
    return options;
}

// Raises the KeyboardInterrupt (or whatever a handler raised) of a pending
// signal; needs the GIL.
void CheckSignals() {
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
}

// What an array of decoded samples holds: the file's integers as they are,
// or floats scaled as the sound-file modules scale them.
enum class SampleKind { Native, Float32, Float64 };

// The file's own integers, little-endian as in the file (on the usual hosts
// that is the native int16 and int32).
py::dtype NativeType(int bits) {
    return py::dtype(bits == 8 ? "u1" : bits == 16 ? "<i2" : "<i4");
}

const char* NativeTypeName(int bits) {
    return bits == 8 ? "uint8" : bits == 16 ? "int16" : "int32";
}

SampleKind KindOf(const py::object& dtype, int bits) {
    if (dtype.is_none()) return SampleKind::Native;
    const py::dtype type = py::dtype::from_args(dtype);
    if (type.kind() == 'f' && type.itemsize() == 4) return SampleKind::Float32;
    if (type.kind() == 'f' && type.itemsize() == 8) return SampleKind::Float64;
    if (type.equal(NativeType(bits))) return SampleKind::Native;
    Refuse(std::string("dtype must be float32, float64 or the file's own ") +
           NativeTypeName(bits));
}

// Little-endian PCM of `count` samples into the array's values. 8-bit PCM
// is unsigned around 128; the floats are value / 2^(bits - 1), exact in
// either width.
template <typename T>
void ConvertSamples(const unsigned char* pcm, size_t count, int bits, T* out) {
    const T scale = T(1) / T(int32_t(1) << (bits - 1));
    if (bits == 8) {
        for (size_t i = 0; i < count; ++i) out[i] = T(int(pcm[i]) - 128) * scale;
    } else if (bits == 16) {
        for (size_t i = 0; i < count; ++i) {
            const int16_t value = int16_t(uint16_t(pcm[2 * i] | pcm[2 * i + 1] << 8));
            out[i] = T(value) * scale;
        }
    } else {
        for (size_t i = 0; i < count; ++i) {
            const unsigned char* p = pcm + 3 * i;
            const int32_t value = int32_t(uint32_t(p[0] | p[1] << 8 | p[2] << 16) << 8) >> 8;
            out[i] = T(value) * scale;
        }
    }
}

// 3-byte samples widened to little-endian 4-byte ones.
void Widen24(const unsigned char* pcm, size_t count, unsigned char* out) {
    for (size_t i = 0; i < count; ++i) {
        const unsigned char* p = pcm + 3 * i;
        out[4 * i] = p[0];
        out[4 * i + 1] = p[1];
        out[4 * i + 2] = p[2];
        out[4 * i + 3] = p[2] & 0x80 ? 0xFF : 0x00;
    }
}

// A file name as str, bytes or a path object: its bytes for the library
// (os.fsencode), and its text for messages.
struct FilePath {
    std::string bytes;
    std::string shown;
};

FilePath FilePathOf(const py::object& path) {
    const py::module_ os = py::module_::import("os");
    FilePath file;
    file.bytes = os.attr("fsencode")(path).cast<std::string>();
    file.shown = os.attr("fsdecode")(path)
                     .attr("encode")("utf-8", "backslashreplace")
                     .cast<std::string>();
    if (file.bytes.find('\0') != std::string::npos) Refuse("a file name holds no zero byte");
    return file;
}

// A file object, as the sound-file modules take one: anything with the
// method named that is not a name.
bool IsFileObject(const py::object& file, const char* method) {
    return !py::isinstance<py::str>(file) && !py::isinstance<py::bytes>(file) &&
           !py::isinstance(file, py::module_::import("os").attr("PathLike")) &&
           py::hasattr(file, method);
}

std::string FileObjectName(const py::object& file) {
    const py::object name = py::getattr(file, "name", py::none());
    return py::isinstance<py::str>(name) ? name.cast<std::string>() : "<file object>";
}

typedef std::vector<unsigned char> Bytes;

// A compressed file in memory: reads, writes and seeks on a byte vector
// that grows as it is written. Its sizes stay below 2^31, as a file's do.
class CByteBufferIO : public CIO {
public:
    explicit CByteBufferIO(Bytes* bytes) : m_bytes(bytes) {}

    int Open(const char*) override {
        m_position = 0;
        return 0;
    }
    int Close() override { return 0; }
    int Read(void* buffer, unsigned bytesToRead, unsigned* bytesRead) override {
        const size_t available = m_position < m_bytes->size() ? m_bytes->size() - m_position : 0;
        const size_t count = std::min<size_t>(bytesToRead, available);
        if (count) std::memcpy(buffer, m_bytes->data() + m_position, count);
        m_position += count;
        *bytesRead = static_cast<unsigned>(count);
        return 0;
    }
    int Write(const void* buffer, unsigned bytesToWrite, unsigned* bytesWritten) override {
        *bytesWritten = 0;
        if (m_position + bytesToWrite > size_t(INT32_MAX)) return ERROR_IO_WRITE;
        // Nothing may be thrown into the library's calls.
        try {
            if (m_bytes->size() < m_position + bytesToWrite)
                m_bytes->resize(m_position + bytesToWrite);
        } catch (const std::bad_alloc&) {
            return ERROR_INSUFFICIENT_MEMORY;
        }
        if (bytesToWrite) std::memcpy(m_bytes->data() + m_position, buffer, bytesToWrite);
        m_position += bytesToWrite;
        *bytesWritten = bytesToWrite;
        return 0;
    }
    int Seek(int distance, int origin) override {
        const int64_t base = origin == SEEK_FROM_START     ? 0
                             : origin == SEEK_FROM_CURRENT ? int64_t(m_position)
                                                           : int64_t(m_bytes->size());
        if (base + distance < 0 || base + distance > INT32_MAX) return ERROR_IO_READ;
        m_position = size_t(base + distance);
        return 0;
    }
    int Create(const char*) override {
        m_bytes->clear();
        m_position = 0;
        return 0;
    }
    int Delete() override { return Create(nullptr); }
    int TruncateHere() override {
        m_bytes->resize(m_position);
        return 0;
    }
    int Tell() override { return int(m_position); }
    int Length() override { return int(m_bytes->size()); }
    int CopyName(char* buffer) override {
        buffer[0] = 0;
        return 0;
    }

private:
    Bytes* m_bytes;
    size_t m_position = 0;
};

// Where a compressed file is read from: a named file, or the rest of a file
// object, read into memory at once.
struct CompressedInput {
    FilePath path;  // the name, or only the text of a file object's
    std::unique_ptr<Bytes> bytes;
    std::unique_ptr<CByteBufferIO> io;
};

CompressedInput InputOf(const py::object& file) {
    CompressedInput input;
    if (!IsFileObject(file, "read")) {
        input.path = FilePathOf(file);
        return input;
    }
    input.path.shown = FileObjectName(file);
    const py::object data = file.attr("read")();
    if (!py::isinstance<py::bytes>(data)) Refuse(input.path.shown + ": a file object must give bytes");
    const std::string_view view(PyBytes_AS_STRING(data.ptr()), size_t(PyBytes_GET_SIZE(data.ptr())));
    if (view.size() > size_t(INT32_MAX)) Fail(ERROR_INPUT_FILE_TOO_LARGE, input.path.shown);
    input.bytes.reset(new Bytes(view.begin(), view.end()));
    input.io.reset(new CByteBufferIO(input.bytes.get()));
    return input;
}

// The audio of a compressed file as the decoder hands it out.
struct AudioShape {
    int sampleRate = 0;
    int channels = 0;
    int bits = 0;
    int blockAlign = 0;
    int64_t frames = 0;
};

AudioShape ShapeOf(IVEQDecompress* decoder) {
    AudioShape shape;
    shape.sampleRate = decoder->QueryInfo(InfoSampleRate);
    shape.channels = decoder->QueryInfo(InfoChannels);
    shape.bits = decoder->QueryInfo(InfoBitsPerSample);
    shape.blockAlign = decoder->QueryInfo(InfoBlockAlign);
    shape.frames = decoder->QueryInfo(DecodeTotalBlocks);
    return shape;
}

std::unique_ptr<IVEQDecompress> OpenDecoder(const CompressedInput& input,
                                            const QorOptions& options, AudioShape* shape) {
    const FilePath& path = input.path;
    int code = ERROR_UNDEFINED;
    std::unique_ptr<IVEQDecompress> decoder;
    {
        py::gil_scoped_release unlocked;
        decoder.reset(input.io ? NewDecompressorOnIO(input.io.get(), &code, options)
                               : NewDecompressor(path.bytes.c_str(), &code, options));
    }
    // A null decoder with code 0 is a format version too old to decode.
    if (!decoder || code != ERROR_SUCCESS) {
        decoder.reset();
        Fail(code != ERROR_SUCCESS ? code : ERROR_UNDEFINED, path.shown);
    }
    *shape = ShapeOf(decoder.get());
    return decoder;
}

// Decodes the next `frames` blocks into a new array of shape
// (frames, channels).
py::array DecodeArray(IVEQDecompress* decoder, const AudioShape& shape, int64_t frames,
                      SampleKind kind, const std::string& path) {
    const py::dtype type = kind == SampleKind::Float32   ? py::dtype::of<float>()
                           : kind == SampleKind::Float64 ? py::dtype::of<double>()
                                                         : NativeType(shape.bits);
    py::array array(type, std::vector<py::ssize_t>{py::ssize_t(frames), shape.channels});
    unsigned char* out = static_cast<unsigned char*>(array.mutable_data());
    const size_t itemBytes = size_t(type.itemsize());
    // 8 and 16-bit PCM is the array's own layout: the decoder writes it in
    // place.
    const bool inPlace = kind == SampleKind::Native && shape.bits != 24;
    std::vector<unsigned char> pcm;
    if (!inPlace) pcm.resize(size_t(std::min<int64_t>(frames, PORTION_BLOCKS)) * shape.blockAlign);

    int64_t done = 0;
    while (done < frames) {
        const int wanted = int(std::min<int64_t>(frames - done, PORTION_BLOCKS));
        int got = 0, result = 0;
        {
            py::gil_scoped_release unlocked;
            unsigned char* target = out + size_t(done) * shape.channels * itemBytes;
            result = decoder->ReadBlocks(inPlace ? target : pcm.data(), wanted, &got);
            if (result == 0 && got > 0 && !inPlace) {
                const size_t count = size_t(got) * shape.channels;
                if (kind == SampleKind::Float32) {
                    ConvertSamples(pcm.data(), count, shape.bits, reinterpret_cast<float*>(target));
                } else if (kind == SampleKind::Float64) {
                    ConvertSamples(pcm.data(), count, shape.bits, reinterpret_cast<double*>(target));
                } else {
                    Widen24(pcm.data(), count, target);
                }
            }
        }
        // As the command line does: a frame that does not decode or check.
        if (result != 0 || got <= 0) Fail(ERROR_INVALID_CHECKSUM, path);
        done += got;
        CheckSignals();
    }
    return array;
}

// Python's index rules for a start or stop frame: negative counts from the
// end, and the result lies in 0 ... frames.
int64_t FrameIndex(const py::object& index, int64_t frames, int64_t otherwise) {
    if (index.is_none()) return otherwise;
    int64_t at = index.cast<int64_t>();
    if (at < 0) at += frames;
    return std::max<int64_t>(0, std::min<int64_t>(at, frames));
}

py::tuple Read(const py::object& name, const py::object& start, const py::object& stop,
               const py::object& dtype, const py::object& threads) {
    const CompressedInput input = InputOf(name);
    const FilePath& path = input.path;
    const QorOptions options = OptionsOf(threads);
    AudioShape shape;
    std::unique_ptr<IVEQDecompress> decoder = OpenDecoder(input, options, &shape);
    const SampleKind kind = KindOf(dtype, shape.bits);
    const int64_t first = FrameIndex(start, shape.frames, 0);
    const int64_t last = std::max(first, FrameIndex(stop, shape.frames, shape.frames));
    if (first > 0 && first < shape.frames) {
        int result;
        {
            py::gil_scoped_release unlocked;
            result = decoder->SeekToBlock(int(first));
        }
        if (result != 0) Fail(result, path.shown);
    }
    py::array data = DecodeArray(decoder.get(), shape, last - first, kind, path.shown);
    return py::make_tuple(data, shape.sampleRate);
}

// Writing. The stored WAV header is the canonical 44-byte one of the PCM,
// so a file written here is the one the command line makes from that WAV
// file, and decodes to it.

// Little-endian 4-byte samples whose values fit in 24 bits, narrowed to 3.
void Narrow24(const unsigned char* values, size_t count, unsigned char* out) {
    for (size_t i = 0; i < count; ++i) std::memcpy(out + 3 * i, values + 4 * i, 3);
}

// The first little-endian 4-byte sample beyond 24 bits, or `count`.
size_t FirstBeyond24(const unsigned char* values, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const unsigned char* p = values + 4 * i;
        if (p[3] != (p[2] & 0x80 ? 0xFF : 0x00)) return i;
    }
    return count;
}

// The sample width an array's type gives, 0 for one that cannot be written.
int BitsOfType(const py::dtype& type) {
    if (type.kind() == 'u' && type.itemsize() == 1) return 8;
    if (type.kind() == 'i' && type.itemsize() == 2) return 16;
    if (type.kind() == 'i' && type.itemsize() == 4) return 24;
    return 0;
}

// Aborts the compressor, and so removes its unfinished output, unless the
// file was completed.
class CAbortUnlessComplete {
public:
    explicit CAbortUnlessComplete(IVEQCompress* compressor) : m_compressor(compressor) {}
    ~CAbortUnlessComplete() {
        if (!m_complete) m_compressor->Abort();
    }
    void Completed() { m_complete = true; }

private:
    IVEQCompress* m_compressor;
    bool m_complete = false;
};

void Write(const py::object& name, const py::array& data, const py::object& samplerate,
           int level, const py::object& bits, const py::object& threads) {
    // A file object gets the file at once when it is complete.
    const bool toObject = IsFileObject(name, "write");
    FilePath path;
    if (toObject) {
        path.shown = FileObjectName(name);
    } else {
        path = FilePathOf(name);
    }
    const py::dtype type = data.dtype();
    if (type.kind() == 'f' || type.kind() == 'c') {
        Refuse("float data cannot be stored losslessly: write uint8 (8-bit), int16 (16-bit) or "
               "int32 (24-bit) samples");
    }
    const int typeBits = BitsOfType(type);
    if (typeBits == 0) {
        Refuse("samples must be uint8 (8-bit), int16 (16-bit) or int32 (24-bit), not " +
               type.attr("name").cast<std::string>());
    }
    const int sampleBits = bits.is_none() ? typeBits : bits.cast<int>();
    if (sampleBits != typeBits) {
        Refuse("bits=" + std::to_string(sampleBits) + " does not go with " +
               type.attr("name").cast<std::string>() + " samples, which hold " + std::to_string(typeBits) +
               "-bit values");
    }
    if (data.ndim() != 1 && data.ndim() != 2) Refuse("data must have the shape (frames, channels)");
    const int64_t frames = data.shape(0);
    const int64_t channels = data.ndim() == 2 ? data.shape(1) : 1;
    if (channels < 1 || channels > 65535) Refuse("data must have at least one channel");
    const int64_t rate = samplerate.cast<int64_t>();
    if (rate < 1 || rate > INT32_MAX) Refuse("samplerate must be a positive count of frames");
    const QorOptions options = OptionsOf(threads);

    const int64_t blockAlign = channels * (sampleBits / 8);
    const int64_t dataBytes = frames * blockAlign;
    // The sizes of a WAV file and of the compressed file are 32-bit fields.
    if (dataBytes > INT32_MAX - CANONICAL_WAV_HEADER_BYTES)
        throw CQorFailure(ERROR_INPUT_FILE_TOO_LARGE,
                          path.shown + ": " + GetErrorText(ERROR_INPUT_FILE_TOO_LARGE));

    // The samples in the order of the file, little-endian as in the file.
    const py::array samples = py::module_::import("numpy").attr("ascontiguousarray")(
        data, NativeType(sampleBits));
    const size_t count = size_t(frames * channels);
    const unsigned char* raw = static_cast<const unsigned char*>(samples.data());

    // A value beyond 24 bits would be cut: refused before anything is written.
    if (sampleBits == 24) {
        size_t bad;
        {
            py::gil_scoped_release unlocked;
            bad = FirstBeyond24(raw, count);
        }
        if (bad != count) {
            const unsigned char* p = raw + 4 * bad;
            const int32_t value = int32_t(uint32_t(p[0] | p[1] << 8 | p[2] << 16) |
                                          uint32_t(p[3]) << 24);
            Refuse("24-bit samples lie in -8388608 ... 8388607; frame " +
                   std::to_string(bad / size_t(channels)) + " holds " + std::to_string(value));
        }
    }

    WaveFormat format{};
    FillWaveFormat(&format, int(rate), sampleBits, int(channels));
    unsigned char header[CANONICAL_WAV_HEADER_BYTES];
    FillRiffHeader(header, int(dataBytes), &format, 0);

    Bytes compressed;
    CByteBufferIO memory(&compressed);
    int code = ERROR_UNDEFINED;
    std::unique_ptr<IVEQCompress> compressor(NewCompressor(&code, options));
    if (!compressor) Fail(code != ERROR_SUCCESS ? code : ERROR_UNDEFINED, path.shown);
    {
        py::gil_scoped_release unlocked;
        code = toObject ? compressor->StartOnIO(&memory, &format, int(dataBytes), level, header,
                                                CANONICAL_WAV_HEADER_BYTES)
                        : compressor->StartOnFile(path.bytes.c_str(), &format, int(dataBytes),
                                                  level, header, CANONICAL_WAV_HEADER_BYTES);
    }
    if (code != ERROR_SUCCESS) Fail(code, path.shown);
    CAbortUnlessComplete abort(compressor.get());

    // Whole blocks per portion; 8 and 16-bit samples go to the compressor as
    // they are.
    const size_t portionBlocks = PORTION_BLOCKS;
    std::vector<unsigned char> packed;
    if (sampleBits == 24) packed.resize(portionBlocks * size_t(blockAlign));
    for (int64_t block = 0; block < frames;) {
        const size_t blocks = size_t(std::min<int64_t>(frames - block, int64_t(portionBlocks)));
        const size_t first = size_t(block) * size_t(channels);
        const size_t values = blocks * size_t(channels);
        {
            py::gil_scoped_release unlocked;
            const unsigned char* pcm = raw + first * size_t(samples.itemsize());
            if (sampleBits == 24) {
                Narrow24(pcm, values, packed.data());
                pcm = packed.data();
            }
            code = compressor->Append(pcm, int(blocks * size_t(blockAlign)));
        }
        if (code != ERROR_SUCCESS) Fail(code, path.shown);
        block += int64_t(blocks);
        CheckSignals();
    }
    {
        py::gil_scoped_release unlocked;
        code = compressor->Complete(nullptr, 0, 0);
    }
    if (code != ERROR_SUCCESS) Fail(code, path.shown);
    abort.Completed();
    if (toObject) {
        name.attr("write")(py::bytes(reinterpret_cast<const char*>(compressed.data()),
                                     compressed.size()));
    }
}

void Verify(const py::object& name, const py::object& threads) {
    if (IsFileObject(name, "read")) Refuse("verify checks a named file: give its name");
    const FilePath path = FilePathOf(name);
    const QorOptions options = OptionsOf(threads);
    int percent = 0, kill = 0, code;
    {
        py::gil_scoped_release unlocked;
        code = RunVerify(path.bytes.c_str(), &percent, nullptr, &kill, options);
    }
    if (code != ERROR_SUCCESS) Fail(code, path.shown);
}

// Information: the fields qortag --json lists, with the same names.
const char* LevelName(int level) {
    const char* name = QorLevelName(level);
    return name ? name : "";
}

const char* TagKindName(QorTagKind kind) {
    return kind == QOR_TAG_OWN ? "own" : kind == QOR_TAG_ID3V1 ? "id3v1" : "none";
}

// UTF-8 as it is; anything else is taken as Latin-1 (ID3v1 texts often are).
py::str TextOf(const std::string& bytes) {
    PyObject* text = PyUnicode_DecodeUTF8(bytes.data(), py::ssize_t(bytes.size()), nullptr);
    if (!text) {
        PyErr_Clear();
        text = PyUnicode_DecodeLatin1(bytes.data(), py::ssize_t(bytes.size()), nullptr);
        if (!text) throw py::error_already_set();
    }
    return py::reinterpret_steal<py::str>(text);
}

// A text field lists its values, read as the library reads them; a binary
// field its size.
py::list FieldsOf(const std::vector<QorTagField>& fields) {
    py::list list;
    for (const QorTagField& field : fields) {
        py::dict item;
        item["name"] = TextOf(field.name);
        std::vector<std::string> texts;
        if (TagFieldTexts(field, &texts)) {
            py::list values;
            for (const std::string& text : texts) values.append(TextOf(text));
            item["values"] = values;
        } else {
            item["binaryBytes"] = field.value.size();
        }
        list.append(item);
    }
    return list;
}

std::string Clock(int64_t blocks, int sampleRate) {
    const int64_t ms = sampleRate > 0 ? blocks * 1000 / sampleRate : 0;
    char text[48];
    std::snprintf(text, sizeof text, "%lld:%02d:%02d.%03d", static_cast<long long>(ms / 3600000),
                  int(ms / 60000 % 60), int(ms / 1000 % 60), int(ms % 1000));
    return text;
}

py::dict Info(const py::object& name) {
    if (IsFileObject(name, "read")) Refuse("info reads the tag of a named file: give its name");
    const CompressedInput input = InputOf(name);
    const FilePath& path = input.path;
    AudioShape shape;
    QorOptions options;
    std::unique_ptr<IVEQDecompress> decoder = OpenDecoder(input, options, &shape);
    QorFileTag tag;
    int code;
    {
        py::gil_scoped_release unlocked;
        code = ReadFileTag(path.bytes.c_str(), &tag);
    }
    if (code != ERROR_SUCCESS) Fail(code, path.shown);
    auto query = [&decoder](int field) { return decoder->QueryInfo(field); };
    const int level = query(InfoLevel);
    const int64_t blocks = query(InfoBlockCount);
    const int64_t fileBytes = query(InfoFileBytes);
    const int64_t wavBytes = query(InfoWavTotalBytes);
    const int64_t trailerBytes = query(InfoWavTrailerBytes);
    const double ratio = wavBytes > 0 ? double(fileBytes) / double(wavBytes) : 0.0;
    char ratioText[32];
    std::snprintf(ratioText, sizeof ratioText, "%.6f", ratio);

    py::dict info;
    info["file"] = py::module_::import("os").attr("fsdecode")(name);
    info["version"] = query(InfoVersion);
    info["level"] = level;
    info["levelName"] = LevelName(level);
    info["sampleRate"] = shape.sampleRate;
    info["bitsPerSample"] = shape.bits;
    info["channels"] = shape.channels;
    info["blocks"] = blocks;
    info["lengthMs"] = shape.sampleRate > 0 ? blocks * 1000 / shape.sampleRate : 0;
    info["length"] = Clock(blocks, shape.sampleRate);
    info["frames"] = query(InfoFrameCount);
    info["fileBytes"] = fileBytes;
    info["wavBytes"] = wavBytes;
    info["ratio"] = std::strtod(ratioText, nullptr);
    info["peakLevel"] = query(InfoPeakLevel);
    info["wavHeaderStored"] = (query(InfoFormatFlags) & QOR_FORMAT_SYNTH_WAV_HEADER) == 0;
    info["wavHeaderBytes"] = query(InfoWavHeaderBytes);
    info["wavTrailerStored"] = trailerBytes > 0;
    info["wavTrailerBytes"] = trailerBytes;
    info["tag"] = TagKindName(tag.kind);
    info["tagBytes"] = tag.bytes;
    info["fields"] = FieldsOf(tag.fields);
    info["trailerEndsLikeTag"] = tag.trailerEndsLikeTag;
    info["hiddenOwnTagBytes"] = tag.hiddenOwnTagBytes;
    info["hiddenFields"] = FieldsOf(tag.hiddenOwnFields);
    return info;
}

// The seekable decoder: a context manager over one open compressed file.
class CPyDecoder {
public:
    CPyDecoder(const py::object& name, const py::object& threads) : m_input(InputOf(name)) {
        m_path = m_input.path.shown;
        m_decoder = OpenDecoder(m_input, OptionsOf(threads), &m_shape);
    }

    int SampleRate() const { return m_shape.sampleRate; }
    int Channels() const { return m_shape.channels; }
    int Bits() const { return m_shape.bits; }
    int64_t Frames() const { return m_shape.frames; }
    bool Closed() const { return !m_decoder; }
    int64_t Tell() const { return m_position; }

    // n < 0: all that is left; the array is shorter at the end of the file.
    py::array Read(int64_t n, const py::object& dtype) {
        Open();
        const SampleKind kind = KindOf(dtype, m_shape.bits);
        const int64_t left = m_shape.frames - m_position;
        const int64_t frames = n < 0 ? left : std::min(n, left);
        py::array data = DecodeArray(m_decoder.get(), m_shape, frames, kind, m_path);
        m_position += frames;
        return data;
    }

    // whence 0 from the start, 1 from the position, 2 from the end; returns
    // the new position.
    int64_t Seek(int64_t frame, int whence) {
        Open();
        if (whence < 0 || whence > 2) Refuse("whence must be 0, 1 or 2");
        const int64_t base = whence == 0 ? 0 : whence == 1 ? m_position : m_shape.frames;
        const int64_t target = base + frame;
        if (target < 0 || target > m_shape.frames) {
            Refuse("frame " + std::to_string(target) + " lies outside 0 ... " +
                   std::to_string(m_shape.frames));
        }
        // At the end there is nothing to decode; the next seek repositions.
        if (target < m_shape.frames) {
            int result;
            {
                py::gil_scoped_release unlocked;
                result = m_decoder->SeekToBlock(int(target));
            }
            if (result != 0) Fail(result, m_path);
        }
        m_position = target;
        return m_position;
    }

    void Close() { m_decoder.reset(); }

private:
    void Open() const {
        if (!m_decoder) Refuse("the decoder of " + m_path + " is closed");
    }

    std::string m_path;
    CompressedInput m_input;  // outlives the decoder that reads it
    std::unique_ptr<IVEQDecompress> m_decoder;
    AudioShape m_shape;
    int64_t m_position = 0;
};

// Iteration by blocks of a fixed size; the last one may be shorter.
class CPyBlocks {
public:
    CPyBlocks(py::object decoder, int64_t blocksize, py::object dtype)
        : m_decoder(std::move(decoder)), m_blocksize(blocksize), m_dtype(std::move(dtype)) {}

    py::array Next() {
        py::array block = m_decoder.cast<CPyDecoder&>().Read(m_blocksize, m_dtype);
        if (block.shape(0) == 0) throw py::stop_iteration();
        return block;
    }

private:
    py::object m_decoder;
    int64_t m_blocksize;
    py::object m_dtype;
};

const char* const kErrorClass = R"(
class Error(Exception):
    """A qor operation failed: .code is the library's error code, the
    message says what failed and why."""

    def __init__(self, code, message):
        super().__init__(message)
        self.code = code
        self.message = message

    def __reduce__(self):
        return (type(self), (self.code, self.message))
)";

}  // namespace

PYBIND11_MODULE(qor, m) {
    m.doc() =
        "Lossless audio files: read into numpy arrays of shape (frames, channels) and written "
        "from them, information, verification and a seekable decoder.";

    py::dict scope;
    scope["__builtins__"] = py::module_::import("builtins");
    scope["__name__"] = "qor";
    py::exec(kErrorClass, scope);
    m.attr("Error") = scope["Error"];
    py::register_exception_translator([](std::exception_ptr thrown) {
        try {
            if (thrown) std::rethrow_exception(thrown);
        } catch (const CQorFailure& failure) {
            py::object type = py::module_::import("qor").attr("Error");
            py::object error = type(failure.Code(), failure.what());
            PyErr_SetObject(type.ptr(), error.ptr());
        }
    });

    m.attr("__version__") = QorVersion();

    m.def("read", &Read, py::arg("path"), py::arg("start") = 0, py::arg("stop") = py::none(),
          py::arg("dtype") = py::none(), py::arg("threads") = py::none(),
          "read(path, start=0, stop=None, dtype=None, threads=None) -> (data, samplerate)\n\n"
          "data has the shape (frames, channels): the file's own integers (uint8, int16, or "
          "int32 holding 24-bit values), or with dtype 'float32' or 'float64' the values "
          "scaled to [-1, 1). start and stop select frames; negative ones count from the end. "
          "threads: frames decoded at once (default: QOR_THREADS, else the processors). path "
          "may also be a file object giving bytes: its rest is read into memory.");
    m.def("write", &Write, py::arg("path"), py::arg("data"), py::arg("samplerate"),
          py::arg("level") = int(COMPRESSION_LEVEL_NORMAL), py::arg("bits") = py::none(),
          py::arg("threads") = py::none(),
          "write(path, data, samplerate, level=2000, bits=None, threads=None)\n\n"
          "Compresses uint8 (8-bit), int16 (16-bit) or int32 (24-bit, bits=24) samples of "
          "shape (frames, channels) or (frames,). The file stores the canonical 44-byte WAV "
          "header, so it is the command line's file of that WAV and decodes to it. Float data "
          "is refused: the format is lossless. path may also be a file object: it gets the "
          "whole file when the file is complete.");
    m.def("info", &Info, py::arg("path"),
          "info(path) -> dict with the fields of qortag --json");
    m.def("verify", &Verify, py::arg("path"), py::arg("threads") = py::none(),
          "verify(path, threads=None): decodes and checks every frame; raises qor.Error when "
          "one fails");

    py::class_<CPyBlocks>(m, "_Blocks")
        .def("__iter__", [](py::object self) { return self; })
        .def("__next__", &CPyBlocks::Next);

    py::class_<CPyDecoder>(m, "Decoder",
                           "Decoder(path, threads=None): a compressed file opened for reading "
                           "by frames; a context manager.")
        .def(py::init<const py::object&, const py::object&>(), py::arg("path"),
             py::arg("threads") = py::none())
        .def_property_readonly("samplerate", &CPyDecoder::SampleRate)
        .def_property_readonly("channels", &CPyDecoder::Channels)
        .def_property_readonly("bits", &CPyDecoder::Bits)
        .def_property_readonly("frames", &CPyDecoder::Frames)
        .def_property_readonly("closed", &CPyDecoder::Closed)
        .def("__len__", &CPyDecoder::Frames)
        .def("tell", &CPyDecoder::Tell)
        .def("read", &CPyDecoder::Read, py::arg("n") = -1, py::arg("dtype") = py::none(),
             "read(n=-1, dtype=None): the next n frames (all that are left for n < 0)")
        .def("seek", &CPyDecoder::Seek, py::arg("frame"), py::arg("whence") = 0,
             "seek(frame, whence=0) -> the new position")
        .def(
            "blocks",
            [](py::object self, int64_t blocksize, py::object dtype) {
                if (blocksize < 1) Refuse("blocksize must be at least 1");
                return CPyBlocks(std::move(self), blocksize, std::move(dtype));
            },
            py::arg("blocksize"), py::arg("dtype") = py::none(),
            "blocks(blocksize, dtype=None): iterates over the rest of the file, blocksize "
            "frames at a time")
        .def("close", &CPyDecoder::Close)
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__", [](CPyDecoder& self, py::args) { self.Close(); });
}
