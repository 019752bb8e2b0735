// The public face of the qor codec library: whole-file operations, the
// factories, the compressor and decompressor interfaces, error codes and the
// numbers of the information fields, and the reading and rewriting of a
// compressed file's tag. Programs include this header only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "format/Info.h"
#include "format/MetaTag.h"
#include "io/IO.h"
#include "io/InputSource.h"
#include "io/WaveFormat.h"
#include "lib/ErrorCodes.h"
#include "lib/Export.h"
#include "qor/version.h"

// The library's version, QOR_VERSION_STRING of the library in use (which may
// be newer than the header a program was built with), and the format version
// that the writer puts into every file it writes (3960).
QOR_API const char* QorVersion();
QOR_API int QorFormatVersion();

// Percent done in units of 1/1000 of a percent (0 ... 100000).
typedef void (*ProgressCallback)(int percentDone);
typedef void (*ProgressContextCallback)(int percentDone, void* context);

enum : int {
    COMPRESSION_LEVEL_FAST = 1000,
    COMPRESSION_LEVEL_NORMAL = 2000,
    COMPRESSION_LEVEL_HIGH = 3000,
    COMPRESSION_LEVEL_EXTRA_HIGH = 4000,
    COMPRESSION_LEVEL_INSANE = 5000,
    COMPRESSION_LEVEL_BRAINDEAD = 6000,
};

// Level names and the level rule: "fast" ... "braindead" for the levels above,
// nullptr (and false) for any other number.
QOR_API const char* QorLevelName(int level);
QOR_API bool QorIsValidLevel(int level);

// Information fields, answered by QueryInfo of the information reader
// (1000 ... 1030) and of the decompressor (all of them, plus 2000 ... 2005).
enum InfoField : int {
    InfoVersion = 1000,
    InfoLevel = 1001,
    InfoFormatFlags = 1002,
    InfoSampleRate = 1003,
    InfoBitsPerSample = 1004,
    InfoBytesPerSample = 1005,
    InfoChannels = 1006,
    InfoBlockAlign = 1007,
    InfoBlocksPerFrame = 1008,
    InfoLastFrameBlocks = 1009,
    InfoFrameCount = 1010,
    InfoWavHeaderBytes = 1011,
    InfoWavTrailerBytes = 1012,
    InfoWavDataBytes = 1013,
    InfoWavTotalBytes = 1014,
    InfoFileBytes = 1015,
    InfoBlockCount = 1016,
    InfoLengthMs = 1017,
    InfoAverageKbps = 1018,
    InfoFrameKbps = 1019,
    InfoPcmKbps = 1020,
    InfoPeakLevel = 1021,
    InfoFrameStartBit = 1022,
    InfoFrameStartByte = 1023,
    InfoWavHeaderData = 1024,
    InfoWavTrailerData = 1025,
    InfoWaveFormat = 1026,
    InfoFileIO = 1027,  // an object: use GetFileIO()
    InfoBytesInFrame = 1028,
    InfoBlocksInFrame = 1029,
    InfoTag = 1030,  // an object: use GetTag()

    DecodePositionBlocks = 2000,
    DecodePositionMs = 2001,
    DecodeTotalBlocks = 2002,
    DecodeLengthMs = 2003,
    DecodeCurrentKbps = 2004,
    DecodeAverageKbps = 2005,
};

// The compression object: started on an output, fed interleaved PCM in any
// portions, finished with the bytes that followed the audio in the WAV file.
class QOR_API IVEQCompress {
public:
    virtual ~IVEQCompress() = default;

    // maxAudioBytes < 0: size not declared. wavHeaderBytes -1: none stored.
    virtual int StartOnFile(const char* outputName, const WaveFormat* format, int maxAudioBytes,
                            int level, const unsigned char* wavHeader, int wavHeaderBytes) = 0;
    virtual int StartOnIO(CIO* output, const WaveFormat* format, int maxAudioBytes, int level,
                          const unsigned char* wavHeader, int wavHeaderBytes) = 0;
    virtual int Append(const unsigned char* pcm, int bytes) = 0;
    virtual int GetFreeBufferBytes() = 0;
    virtual unsigned char* GetWriteBuffer(int* freeBytes) = 0;
    virtual int CommitWriteBuffer(int bytes, bool process) = 0;
    // mostBytes <= 0: no limit.
    virtual int PullFromSource(CInputSource* source, int mostBytes, int* bytesAdded) = 0;
    // Replaces the stored WAV header given at the start by one of the same
    // length, written when the file is completed (for a header whose size
    // fields held placeholders, as WAV written into a pipe has).
    virtual int UpdateWavHeader(const unsigned char* wavHeader, int wavHeaderBytes) = 0;
    // The first `wavTrailerBytes` of the `bytesToStore` are the WAV trailer.
    virtual int Complete(const unsigned char* trailer, int bytesToStore, int wavTrailerBytes) = 0;
    virtual int Abort() = 0;
};

// The decompression object: hands out the PCM blocks of a file or of a block
// range of it, and answers the information fields.
class QOR_API IVEQDecompress {
public:
    virtual ~IVEQDecompress() = default;

    virtual int ReadBlocks(unsigned char* buffer, int blocks, int* blocksRetrieved) = 0;
    virtual int SeekToBlock(int block) = 0;
    // The parameters are frame indices, buffer addresses, capacities or
    // record addresses, as the field needs.
    virtual int QueryInfo(int field, intptr_t parameter1 = 0, intptr_t parameter2 = 0) = 0;

    // The objects behind InfoFileIO and InfoTag.
    virtual CIO* GetFileIO() = 0;
    virtual CMetaTag* GetTag() = 0;
};

// A damaged frame, as a decode that goes on past damage reports it: its
// number counted from 1, and its blocks [firstBlock, endBlock) at sampleRate.
struct QorDamage {
    int frame;
    int64_t firstBlock;
    int64_t endBlock;
    int sampleRate;
};
typedef void (*DamageCallback)(const QorDamage& damage, void* context);

// Options shared by the whole-file operations and the factories.
struct QorOptions {
    // Frames coded at once, 1 ... 256; 1 takes the single-threaded path.
    int threads = 1;

    // Damage. Decompression with salvage writes each damaged frame as
    // silence of the frame's length and goes on to the end: the output is
    // kept, with its stored header and trailer, and the result is still 1009.
    // onDamage is called once per damaged frame, in order, by a salvaging
    // decompression and by verification, which with it also goes on to the
    // end instead of stopping at the first damage (still 1009). Without
    // salvage, decompression and conversion stop at the first damage.
    bool salvage = false;
    DamageCallback onDamage = nullptr;
    void* damageContext = nullptr;

    // Progress with a context: called as the operations' ProgressCallback
    // is (at most once per whole percent, and at the end), beside it.
    ProgressContextCallback progress = nullptr;
    void* progressContext = nullptr;
};

enum : int { QOR_MAX_THREADS = 256 };

inline bool IsValidThreadCount(int threads) {
    return threads >= 1 && threads <= QOR_MAX_THREADS;
}
// A thread count written as decimal digits only, 1 ... 256; 0 for anything else.
QOR_API int ParseThreadCount(const char* text);
// The thread count a program uses when its user names none: QOR_THREADS when
// it holds a valid count, otherwise the processors this process may run on.
QOR_API int DefaultThreadCount();

// Factories. The caller owns what they return and deletes it through the
// interface. errorCode may be null except for NewDecompressorForInfo.
// Format versions: for a file older than 3930 every decompressor factory
// (NewDecompressor, NewDecompressorOnIO, NewDecompressorForInfo) returns null
// and leaves the error code at 0, so test the pointer, not only the code (the
// whole-file operations and the C interface report it as 1014); one newer
// than the newest written (3960) gives null with 1002.
// A thread count in the options outside 1 ... 256 gives null with 5000.
QOR_API IVEQCompress* NewCompressor(int* errorCode, const QorOptions& options = QorOptions());
QOR_API IVEQDecompress* NewDecompressor(const char* name, int* errorCode,
                                        const QorOptions& options = QorOptions());
QOR_API IVEQDecompress* NewDecompressorOnIO(CIO* io, int* errorCode,
                                            const QorOptions& options = QorOptions());
// Takes the information reader over in every case.
QOR_API IVEQDecompress* NewDecompressorForInfo(CVEQInfo* info, int firstBlock, int lastBlock,
                                               int* errorCode);

// True for "-" and "/dev/stdin", else only for an existing regular file.
QOR_API bool InputExists(const char* name);

// Whether a name is read as a link file: its extension, from the last
// period, is ".vlk" in any letter case.
QOR_API bool IsLinkFileName(const char* name);
// The bit of InfoFormatFlags that says the WAV header is not stored but
// built from the format when decoding.
enum : int { QOR_FORMAT_SYNTH_WAV_HEADER = 32 };

// Whole-file operations; each returns 0 or an error code. A thread count in
// the options outside 1 ... 256 is refused with ERROR_BAD_PARAMETER.
QOR_API int RunCompress(const char* inputName, const char* outputName, int level, int* percentDone,
                        ProgressCallback callback, int* killFlag,
                        const QorOptions& options = QorOptions());
QOR_API int RunDecompress(const char* inputName, const char* outputName, int* percentDone,
                          ProgressCallback callback, int* killFlag,
                          const QorOptions& options = QorOptions());
QOR_API int RunVerify(const char* inputName, int* percentDone, ProgressCallback callback,
                      int* killFlag, const QorOptions& options = QorOptions());
QOR_API int RunConvert(const char* inputName, const char* outputName, int level, int* percentDone,
                       ProgressCallback callback, int* killFlag,
                       const QorOptions& options = QorOptions());

// Existing outputs. The operations replace an existing output only when it
// already holds what they write: a compressed file (its magic, after an
// optional ID3v2 tag) for compress and convert, a RIFF/WAVE file for
// decompress, or an empty file for any. Standard output, devices and FIFOs
// are written, not replaced, and always pass. 0, or 1003 for a file that
// may not be replaced (one that cannot be read included).
enum QorOutputKind : int { QOR_OUTPUT_COMPRESSED = 1, QOR_OUTPUT_WAV = 2 };
QOR_API int CheckExistingOutput(const char* outputName, int kind);

// Batch runs: one operation over many files, on a total thread count. Files
// run side by side, one thread each, while more are left than threads are
// free; a file started when fewer are left gets a share of the free
// threads. Every output is what the one-file operation writes.
enum QorBatchMode : int {
    QOR_BATCH_COMPRESS = 1,    // NAME.wav -> NAME.veq
    QOR_BATCH_DECOMPRESS = 2,  // NAME.veq -> NAME.wav
    QOR_BATCH_VERIFY = 3,      // nothing written
    QOR_BATCH_CONVERT = 4,     // each file replaced in place
};

struct QorBatchOptions {
    int mode = QOR_BATCH_VERIFY;
    int level = COMPRESSION_LEVEL_NORMAL;  // compress and convert
    int threads = 1;                       // in all, 1 ... 256
    bool replaceExisting = false;          // else an existing output is skipped
    // Decompress: write damaged frames as silence and keep the output, as
    // QorOptions::salvage does.
    bool salvage = false;
};

struct QorBatchFile {
    std::string input;
    std::string output;  // set by RunBatch; empty for verify
    // 0; ERROR_SKIPPED (an existing output, or convert at that level
    // already); or the failure's code. Files a stop left unstarted keep 4000
    // with `started` false.
    int result = ERROR_SUCCESS;
    bool started = false;
    int threads = 0;  // the threads its frames were coded on, once started
    bool outputExisted = false;  // skipped because the output exists
    // For files that succeeded: the WAV file's size, the compressed file's
    // size and the audio's length.
    int64_t wavBytes = 0;
    int64_t compressedBytes = 0;
    int64_t audioMilliseconds = 0;
    // The damaged frames, in order, for verify and salvaging decompress.
    std::vector<QorDamage> damage;
};

// What a batch run tells its caller, always on the thread that called
// RunBatch: each file as it is finished, skipped or failed, and the
// progress of the whole batch (in 1/1000 percent) a few times a second.
class QOR_API IQorBatchReport {
public:
    virtual ~IQorBatchReport() = default;
    virtual void FileDone(const QorBatchFile& file) = 0;
    virtual void Progress(int percentDone) = 0;
};

// The output a batch run writes for `input`: a final ".wav" (".veq" when
// decompressing) in any letter case is replaced, any other name gets the
// extension appended; convert names the input; verify nothing.
QOR_API std::string QorBatchOutputName(const std::string& input, int mode);

// Runs the batch. The kill flag (which may be null) is read on the calling
// thread between its waits; anything but 0 and -1 stops every file: those
// running remove their unfinished outputs, those not started are not.
// 0 when every file succeeded or was skipped; 4000 when stopped; otherwise
// the code of the first failure in the files' order. 5000 for bad options.
QOR_API int RunBatch(std::vector<QorBatchFile>* files, const QorBatchOptions& options,
                     int* killFlag, IQorBatchReport* report);

// Tags. A compressed file may end with the own tag or an ID3v1 tag; the
// information reader takes the ID3v1 tag when one ends the file.
enum QorTagKind : int { QOR_TAG_NONE = 0, QOR_TAG_OWN = 1, QOR_TAG_ID3V1 = 2 };

// What an own tag may hold so that the reader keeps every field of it.
enum : int {
    QOR_TAG_MAX_FIELDS = 256,
    QOR_TAG_MAX_BYTES = 16777216,  // items and the 32-byte footer
    QOR_TAG_MAX_NAME_BYTES = 255,
};

// Item flags of an own tag's field, stored and kept as they are read: bit 0
// marks the field read-only, bits 1 and 2 say what the value holds.
enum : uint32_t {
    QOR_TAG_ITEM_TEXT = 0,  // UTF-8 text, ended by a zero byte
    QOR_TAG_ITEM_READ_ONLY = 1,
    QOR_TAG_ITEM_BINARY = 2,     // bytes of any kind (a picture)
    QOR_TAG_ITEM_LOCATOR = 4,    // text naming where the data lies
    QOR_TAG_ITEM_KIND_MASK = 6,  // the bits of the value's kind
};

struct QorTagField {
    std::string name;
    std::string value;  // the stored bytes: a text keeps its terminating zero
    uint32_t flags = 0;
};

// A text field as readers expect it: the text with its terminating zero, so
// that it lists as text and not as binary bytes.
inline QorTagField MakeTextTagField(const std::string& name, const std::string& text) {
    QorTagField field;
    field.name = name;
    field.value = text;
    field.value.push_back('\0');
    field.flags = QOR_TAG_ITEM_TEXT;
    return field;
}

struct QorFileTag {
    QorTagKind kind = QOR_TAG_NONE;
    int bytes = 0;                    // what the tag takes at the end of the file
    std::vector<QorTagField> fields;  // in the order of the tag
    // An own tag in front of the closing ID3v1 tag, which readers take for
    // WAV trailer bytes: its size (0 when there is none) and its fields.
    int hiddenOwnTagBytes = 0;
    std::vector<QorTagField> hiddenOwnFields;
    // What reads as a tag is the end of the WAV trailer (a WAV file that
    // carried a tag after its audio): the file has no tag of its own.
    bool trailerEndsLikeTag = false;
    // Bytes after the audio and WAV trailer that are neither a tag nor the
    // trailer, left by an edit that was cut off: the file is damaged until
    // an edit (WriteFileTag) cuts them, which it does.
    int tornBytes = 0;
};

// 0, or 1002 when the file is not a compressed file. Whether what reads as a
// tag is one is told by decoding the last frame: it ends where the trailer
// starts.
QOR_API int ReadFileTag(const char* name, QorFileTag* tag);
// The bytes of an own tag holding `fields`, footer included.
QOR_API int64_t OwnTagBytes(const std::vector<QorTagField>& fields);
// Replaces the tag at the end of a compressed file by an own tag holding
// `fields`, or by no tag when there are none. Only the bytes after the audio
// and WAV trailer change, and the file decodes as before. The new file is
// written beside the old one and renamed over it once it reads back right,
// so that a failure or a kill at any moment leaves the old file or the new
// one. A hidden own tag goes with the ID3v1 tag behind it, torn bytes
// (tornBytes) go too. No exception leaves it.
// 0; 1002 not a compressed file; 1003 the file or its folder cannot be
// written; 5000 fields the reader would refuse (too many, too large, a bad
// name); 1000/1001 a failed read or write; 2000 out of memory; -1 a tag that
// does not read back as written; 1009 the last frame does not decode, before
// the edit (so the end of the audio is not certain) or after it.
QOR_API int WriteFileTag(const char* name, const std::vector<QorTagField>& fields);

// Tag edits: the rules qortag applies, for every front end. Names match
// ignoring ASCII letter case; a field keeps the case its name was first
// given. The values of one text field are stored in one item, each ended by
// a zero byte; a binary field's item flags hold QOR_TAG_ITEM_BINARY (the
// item flags are named above QorTagField).

enum QorTagEditKind : int {
    QOR_TAG_SET = 0,         // the field holds this text alone
    QOR_TAG_ADD = 1,         // one more text value of the field
    QOR_TAG_REMOVE = 2,      // the field goes, with every value
    QOR_TAG_SET_BINARY = 3,  // the field holds these bytes, flagged binary
};

struct QorTagEdit {
    QorTagEditKind kind = QOR_TAG_SET;
    std::string name;
    std::string value;  // a text without terminator, or a binary field's bytes
};

QOR_API bool IsUtf8Text(const std::string& text);
// Whether two field names name the same field.
QOR_API bool SameTagFieldName(const std::string& a, const std::string& b);
// The values of a text field as UTF-8 (a value that is not UTF-8 is read as
// Latin-1, as ID3v1 texts are); false for a binary field (or out of memory).
QOR_API bool TagFieldTexts(const QorTagField& field, std::vector<std::string>* texts);
// The fields an edit of a file starts from: those of a hidden own tag, then
// those of the tag it lacks (ID3v1 texts become UTF-8 text fields, without
// the "Track" and "Genre" its reader fills in for a record that has none).
// 0, or 2000 out of memory.
QOR_API int EditableTagFields(const QorFileTag& tag, std::vector<QorTagField>* fields);
// Applies the edits in order. 0, or 5000 when the result would not fit into
// a tag (too many fields or bytes); the fields hold the result either way.
QOR_API int ApplyTagEdits(std::vector<QorTagField>* fields, const std::vector<QorTagEdit>& edits);
// Reads the file's tag, applies the edits to its fields (to none with
// `clear`) and writes the result when the file does not already hold it;
// *result (may be null) receives the fields. The codes of ReadFileTag and
// WriteFileTag; 5000 for a result past the limits, with nothing written.
QOR_API int EditFileTag(const char* name, bool clear, const std::vector<QorTagEdit>& edits,
                        std::vector<QorTagField>* result);
// Writes `bytes` as the file `name` through a temporary file renamed over
// it, so that a failure leaves an existing file as it was. 0, 1003 when it
// cannot be created, 1001 when the write fails.
QOR_API int ReplaceFileWith(const char* name, const std::string& bytes);

// ReplayGain 2.0: each file's integrated loudness (EBU R128) and sample
// peak, and the album's, taken together, written as the fields
// REPLAYGAIN_TRACK_GAIN ("-7.45 dB": -18 LUFS minus the loudness),
// REPLAYGAIN_TRACK_PEAK ("0.988831" of full scale), REPLAYGAIN_ALBUM_GAIN,
// REPLAYGAIN_ALBUM_PEAK and REPLAYGAIN_REFERENCE_LOUDNESS ("-18.00 LUFS").
// Silence has no loudness, so no gain: such a file gets no fields.
// Offered when the library was built with libebur128.
struct QorLoudness {
    bool silent = true;  // nothing above the gate: no loudness, no gain
    double lufs = 0;     // the integrated loudness when not silent
    double peak = 0;     // the largest sample as a fraction of full scale
};
QOR_API bool QorHasReplayGain();
// Decodes and measures each file, one thread per file up to
// options.threads; the album is all of them together. The results are the
// same for every thread count. 0, or the first failing file's code with
// its index in *failed (may be null); -1 without ReplayGain.
QOR_API int MeasureLoudness(const std::vector<std::string>& files, const QorOptions& options,
                            std::vector<QorLoudness>* tracks, QorLoudness* album, int* failed);
// Measures every file, then, only when all of them decoded, writes the
// fields (the album's too unless trackOnly). 0, or the code of the file
// that failed (its index in *failed): a measurement that fails writes
// nothing, a write that fails leaves the files after it unchanged.
QOR_API int AddReplayGain(const std::vector<std::string>& files, bool trackOnly,
                          const QorOptions& options, std::vector<QorLoudness>* tracks,
                          QorLoudness* album, int* failed);
// The writing half of AddReplayGain, for measurements MeasureLoudness made
// of the same files: 0, or the code of the file that failed (its index in
// *failed), the files after it unchanged.
QOR_API int WriteReplayGain(const std::vector<std::string>& files,
                            const std::vector<QorLoudness>& tracks, const QorLoudness& album,
                            bool trackOnly, int* failed);
// Removes the five fields; the codes of EditFileTag.
QOR_API int RemoveReplayGain(const char* name);

// Pictures: a JPEG or PNG stored as the binary field "Cover Art (Front)",
// "Cover Art (Back)" or "Cover Art (Artist)", whose value is the picture
// file's base name, a zero byte, then the image's bytes.
enum QorPictureType : int { QOR_PICTURE_FRONT = 0, QOR_PICTURE_BACK = 1, QOR_PICTURE_ARTIST = 2 };

struct QorPictureInfo {
    std::string description;  // the name in front of the image
    const char* imageType = "";  // "JPEG", "PNG", or "" when the magic is neither
    int width = 0;               // 0 when the image's header does not tell
    int height = 0;
    size_t imageBytes = 0;
};

QOR_API const char* QorPictureFieldName(QorPictureType type);
// What a binary field holds when it is a picture; false for any other field.
QOR_API bool DescribePicture(const QorTagField& field, QorPictureInfo* info);
// The edit that stores the picture file as the field of `type`. 0; 1000 it
// cannot be read; 1013 not a JPEG or PNG; 5000 larger than a tag holds
// (told before it is read).
QOR_API int MakePictureEdit(const char* pictureFile, QorPictureType type, QorTagEdit* edit);
// Writes the image of the file's picture field to `pictureFile` through a
// temporary file renamed over it. 0; 5000 the file has no such picture; the
// codes of ReadFileTag and ReplaceFileWith.
QOR_API int ExportPicture(const char* name, QorPictureType type, const char* pictureFile);
