// CWAVInputSource: the chunk walk over tiny WAV images built from bytes, the
// counts it reports, the header and trailer copies and the block reads.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>

#include "io/WAVInputSource.h"
#include "lib/ErrorCodes.h"
#include "support/MemoryIO.h"
#include "support/TestSupport.h"

using namespace qortest;

namespace {

// Only the id and the little-endian size are written, with no body. The table cases use it to
// declare a size such as 0x80000000 that the image cannot hold.
Bytes ChunkHeader(const char* id, uint32_t size) {
    Bytes out;
    AppendText(&out, id);
    AppendLE32(&out, size);
    return out;
}

// The step of 7 is odd, so the byte values repeat only after 256 bytes. Audio copied from a
// slightly wrong offset therefore differs from the original. The first values are 1, 8 and 15, and
// byte 37 wraps from 260 to 4.
Bytes Counting(size_t count) {
    Bytes out(count);
    for (size_t i = 0; i < count; ++i) out[i] = static_cast<unsigned char>(i * 7 + 1);
    return out;
}

// 16-bit stereo, 10 blocks of counting bytes.
WavSpec Plain() {
    // The spec's defaults supply the rest of the format. At 4 bytes a block, 40 bytes make the 10
    // blocks that most of the tables expect.
    WavSpec spec;
    spec.pcm = Counting(40);
    return spec;
}

// Overwrites four bytes in place, lowest byte first, and does not grow the buffer, so at + 3 must
// lie inside it. In a plain image offset 16 is the fmt chunk's size and offset 28 its byte rate.
void Put32(Bytes* bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) (*bytes)[at + i] = static_cast<unsigned char>(value >> (8 * i));
}

// The starting values are ones that the table cases never expect, so an output the constructor
// left alone can be told from one it wrote.
struct Analysis {
    int code = 12345;
    WaveFormat format{};
    int blocks = -7;
    int header = -7;
    int trailer = -7;
};

// Constructing the source does the whole walk, so the outputs are complete once the constructor
// returns. The file object is declared first and so outlives the source that reads through it.
Analysis Analyze(const Bytes& file) {
    CMemoryIO io(file);
    Analysis a;
    CWAVInputSource source(&io, &a.format, &a.blocks, &a.header, &a.trailer, &a.code);
    return a;
}

// A case edits the plain 10-block image before it is built (spec) or after
// (bytes); the counts matter when the code is 0.
struct WalkCase {
    // The edits are plain function pointers, which lambdas convert to as long as they capture
    // nothing. An edit that needs outside data must build it within its own body.
    const char* name;
    void (*spec)(WavSpec*);
    void (*bytes)(Bytes*);
    int code;
    int header, blocks, trailer;
};

// Two overloads share the name, so a table row can write Keep in either column and the type of the
// member picks the right one.
void Keep(WavSpec*) {}
void Keep(Bytes*) {}

}  // namespace

TEST(WAVInputSource, ChunkWalkTable) {
    // BAD rows hold content that the walk refuses, even when more bytes follow.
    const int BAD = ERROR_INVALID_INPUT_FILE;
    // SHORT rows end before the walk has what it needs. Cutting to 30 bytes leaves 10 of the 16
    // fmt body bytes, since the body starts at offset 20. Taking 8 bytes off an image without
    // audio removes just the data chunk's header.
    const int SHORT = ERROR_IO_READ;
    const WalkCase cases[] = {
        {"canonical", Keep, Keep, 0, 44, 10, 0},
        {"LIST before fmt and fact after it count as header",
         [](WavSpec* s) {
             // Each of the two chunks takes 8 bytes of header and 4 of body, so the audio starts
             // at 44 + 12 + 12 = 68.
             s->chunksBeforeFmt = Chunk("LIST", {'I', 'N', 'F', 'O'});
             s->chunksAfterFmt = Chunk("fact", {10, 0, 0, 0});
         },
         Keep, 0, 68, 10, 0},
        {"odd chunk is followed by no pad byte",
         [](WavSpec* s) {
             // The chunk takes 8 + 3 = 11 bytes and the fmt id follows at once, at an odd offset.
             // The walk may not skip a pad byte blindly, or it would lose the first letter of that
             // id. The header is 44 + 11 = 55 bytes.
             s->chunksBeforeFmt = Chunk("junk", {1, 2, 3});
         },
         Keep, 0, 55, 10, 0},
        {"odd chunk before fmt with its pad byte",
         [](WavSpec* s) {
             // The same chunk as in the row above, now with a zero byte after it that has to be
             // stepped over. That byte counts as header too: 44 + 11 + 1 = 56.
             s->chunksBeforeFmt = Chunk("junk", {1, 2, 3});
             s->chunksBeforeFmt.push_back(0);
         },
         Keep, 0, 56, 10, 0},
        {"odd chunk before data with its pad byte",
         [](WavSpec* s) {
             // Two padded odd chunks in a row: 8 + 5 + 1 = 14 bytes for the first and 8 + 1 + 1 =
             // 10 for the second, so the header is 44 + 14 + 10 = 68 bytes.
             s->chunksAfterFmt = Chunk("fact", {1, 2, 3, 4, 5});
             s->chunksAfterFmt.push_back(0);
             s->chunksAfterFmt.insert(s->chunksAfterFmt.end(),
                                      {'L', 'I', 'S', 'T', 1, 0, 0, 0, 9, 0});
         },
         Keep, 0, 68, 10, 0},
        {"odd fmt chunk with its pad byte",
         [](WavSpec* s) {
             // One extra byte makes the fmt body 17 bytes long. The zero put after it serves as
             // its pad byte, so the header grows by two, to 46.
             s->fmtExtra = {7};
             s->chunksAfterFmt = {0};
         },
         Keep, 0, 46, 10, 0},
        {"odd chunk with its pad byte and no other chunk",
         [](WavSpec* s) {
             // The padded chunk is followed directly by the data chunk: 44 + 8 + 1 + 1 = 54.
             s->chunksAfterFmt = Chunk("fact", {1});
             s->chunksAfterFmt.push_back(0);
         },
         Keep, 0, 54, 10, 0},
        {"18-byte fmt",
         [](WavSpec* s) {
             // The two bytes are an extension size of zero, which leaves the format plain PCM.
             s->fmtExtra = {0, 0};
         },
         Keep, 0, 46, 10, 0},
        {"bytes after the audio are the trailer",
         [](WavSpec* s) {
             // The chunk's own 8-byte header belongs to the trailer as well, hence 8 + 4 = 12
             // bytes.
             s->trailer = Chunk("LIST", {'I', 'N', 'F', 'O'});
         },
         Keep, 0, 44, 10, 12},
        {"data size 0xFFFFFFFF runs to the end",
         [](WavSpec* s) {
             // With no usable size, the 8 trailer bytes are taken as audio: (40 + 8) / 4 = 12
             // blocks and a trailer of 0.
             s->trailer = Bytes(8, 0);
             s->dataSizeField = 0xFFFFFFFF;
         },
         Keep, 0, 44, 12, 0},
        {"data size with bit 31 set runs to the end",
         [](WavSpec* s) { s->dataSizeField = 0x80000000; }, Keep, 0, 44, 10, 0},
        {"no audio at all", [](WavSpec* s) { s->pcm.clear(); }, Keep, 0, 44, 0, 0},
        {"8-bit mono",
         [](WavSpec* s) {
             // One byte makes a block here, so the same 40 bytes count as 40 blocks.
             s->channels = 1;
             s->bits = 8;
         },
         Keep, 0, 44, 40, 0},
        {"24-bit stereo",
         [](WavSpec* s) {
             // A block is 6 bytes. The plain 40 bytes would not divide by that and would be
             // refused, so the audio is made 42 bytes long, which is 7 blocks.
             s->bits = 24;
             s->pcm = Counting(42);
         },
         Keep, 0, 44, 7, 0},
        {"float format tag", [](WavSpec* s) { s->formatTag = 3; }, Keep, BAD, 0, 0, 0},
        {"extensible tag without its extension", [](WavSpec* s) { s->formatTag = 0xFFFE; }, Keep,
         BAD, 0, 0, 0},
        {"data not whole blocks", [](WavSpec* s) { s->pcm = Counting(6); }, Keep, BAD, 0, 0, 0},
        {"fmt chunk below 16 bytes", Keep, [](Bytes* b) { Put32(b, 16, 14); }, BAD, 0, 0, 0},
        {"chunk size 2^31 before fmt",
         [](WavSpec* s) { s->chunksBeforeFmt = ChunkHeader("LIST", 0x80000000u); }, Keep, BAD, 0, 0,
         0},
        {"chunk size 0xFFFFFFFF before data",
         [](WavSpec* s) { s->chunksAfterFmt = ChunkHeader("fact", 0xFFFFFFFFu); }, Keep, BAD, 0, 0,
         0},
        {"4 bits per sample: block align 0", [](WavSpec* s) { s->bits = 4; }, Keep, BAD, 0, 0, 0},
        {"0 channels: block align 0", [](WavSpec* s) { s->channels = 0; }, Keep, BAD, 0, 0, 0},
        {"not RIFF", Keep, [](Bytes* b) { (*b)[0] = 'X'; }, BAD, 0, 0, 0},
        {"not WAVE", Keep, [](Bytes* b) { (*b)[11] = 'X'; }, BAD, 0, 0, 0},
        {"no data chunk", [](WavSpec* s) { s->pcm.clear(); },
         [](Bytes* b) { b->resize(b->size() - 8); }, SHORT, 0, 0, 0},
        {"a chunk that runs past the end",
         [](WavSpec* s) { s->chunksAfterFmt = ChunkHeader("fact", 0x1000); }, Keep, SHORT, 0, 0, 0},
        {"fmt body cut short", Keep, [](Bytes* b) { b->resize(30); }, SHORT, 0, 0, 0},
        {"six bytes", Keep, [](Bytes* b) { b->resize(6); }, SHORT, 0, 0, 0},
        {"empty", Keep, [](Bytes* b) { b->clear(); }, SHORT, 0, 0, 0},
    };
    for (const WalkCase& c : cases) {
        SCOPED_TRACE(c.name);
        WavSpec spec = Plain();
        // The spec is edited before the image is built, so the built sizes follow the edit. The
        // edit of the bytes comes after building and leaves the size fields as they were, which is
        // how an image comes to disagree with its own sizes.
        c.spec(&spec);
        Bytes file = MakeWav(spec);
        c.bytes(&file);
        Analysis a = Analyze(file);
        EXPECT_EQ(c.code, a.code);
        // The zeros in the rows that fail are fillers and are not compared. What is checked is
        // that the block count still holds the -7 it started with.
        if (c.code != 0) {
            EXPECT_EQ(-7, a.blocks) << "counts are written only on success";
            continue;
        }
        EXPECT_EQ(c.header, a.header);
        EXPECT_EQ(c.blocks, a.blocks);
        EXPECT_EQ(c.trailer, a.trailer);
    }
}

// Extensible fmt chunks that name PCM are read as the plain PCM they carry;
// the 40-byte fmt chunk counts in the header.
TEST(WAVInputSource, ExtensibleFormatTable) {
    const int BAD = ERROR_INVALID_INPUT_FILE;
    struct Case {
        const char* name;
        int channels, bits;
        // The bytes that follow the 16-byte fmt body, beginning with the two of cbSize. A full
        // extension has 24 bytes, 2 for cbSize and the 22 that it counts.
        Bytes extension;
        int code;
    };
    // The fmt chunk is longer than its extension says: 28 bytes follow the body while cbSize still
    // accounts for 24. The surplus has to be skipped and counted in the header, which makes it 72
    // bytes.
    Bytes pcmInBigChunk = Extension(24, 4);
    pcmInBigChunk.insert(pcmInBigChunk.end(), {9, 9, 9, 9});  // cbSize still 22
    // Here cbSize agrees with the surplus: 2 + 26 = 28 bytes. A cbSize above 22 is accepted if the
    // chunk really holds that much, while the row with 24 claims more than its chunk has.
    Bytes longerExtension = Extension(16, 3, 1, 26);
    longerExtension.insert(longerExtension.end(), {1, 2, 3, 4});
    // The end of the extension is dropped while cbSize still says 22, so the chunk is too short
    // for what it declares.
    Bytes cut = Extension(16, 3);
    cut.resize(20);
    const Case cases[] = {
        {"16-bit stereo", 2, 16, Extension(16, 3), 0},
        {"24-bit mono", 1, 24, Extension(24, 4), 0},
        {"24-bit stereo", 2, 24, Extension(24, 3), 0},
        {"20 valid bits in 24", 2, 24, Extension(20, 3), 0},
        {"valid bits 0", 2, 24, Extension(0, 3), 0},
        {"8-bit mono", 1, 8, Extension(8, 4), 0},
        {"any channel mask", 2, 16, Extension(16, 0xFFFFFFFFu), 0},
        {"4 channels pass here; the writer refuses them", 4, 16, Extension(16, 0x33), 0},
        {"fmt chunk longer than the extension", 1, 24, pcmInBigChunk, 0},
        {"cbSize 26", 2, 16, longerExtension, 0},
        {"float subformat", 2, 24, Extension(24, 3, 3), BAD},
        {"unknown subformat", 2, 16, Extension(16, 3, 0x55), BAD},
        {"cbSize 20", 2, 16, Extension(16, 3, 1, 20), BAD},
        {"cbSize beyond the chunk", 2, 16, Extension(16, 3, 1, 24), BAD},
        {"extension cut to 20 bytes", 2, 16, cut, BAD},
        {"more valid bits than the container", 2, 16, Extension(24, 3), BAD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WavSpec spec;
        spec.channels = c.channels;
        spec.bits = c.bits;
        spec.formatTag = 0xFFFE;
        spec.fmtExtra = c.extension;
        // Five whole blocks in any layout, for example 2 * 3 * 5 = 30 bytes for 24-bit stereo. The
        // audio thus passes the whole-block check, and a refusal has to come from the extension.
        spec.pcm = Counting(static_cast<size_t>(c.channels * (c.bits / 8) * 5));
        // Two bytes after the audio show that the data size is still honoured after a longer fmt
        // chunk.
        spec.trailer = {7, 7};
        Analysis a = Analyze(MakeWav(spec));
        EXPECT_EQ(c.code, a.code);
        if (c.code != 0) continue;
        // The 44 bytes already include the 16-byte fmt body, so just the extension is added: 44 +
        // 24 = 68 for the usual one.
        EXPECT_EQ(static_cast<int>(44 + c.extension.size()), a.header);
        EXPECT_EQ(5, a.blocks);
        EXPECT_EQ(2, a.trailer);
        EXPECT_EQ(WAVE_FORMAT_PCM, a.format.formatTag) << "read as plain PCM";
        EXPECT_EQ(c.channels, a.format.channels);
        // The size of the container is reported, not the valid bits: the row with 20 valid bits in
        // 24 expects 24.
        EXPECT_EQ(c.bits, a.format.bitsPerSample);
        EXPECT_EQ(c.channels * c.bits / 8, a.format.blockAlign);
        EXPECT_EQ(0, a.format.extraSize);
    }
}

// The byte rate and block align stored in the file are overwritten with wrong values, and the
// format must still come out right, because both are derived from the rate, channels and bits.
TEST(WAVInputSource, FormatIsRebuiltNotCopied) {
    WavSpec spec = Plain();
    spec.sampleRate = 48000;
    Bytes wav = MakeWav(spec);
    Put32(&wav, 28, 12345);  // byte rate
    wav[32] = 99;            // block align
    Analysis a = Analyze(wav);
    ASSERT_EQ(0, a.code);
    EXPECT_EQ(1, a.format.formatTag);
    EXPECT_EQ(2, a.format.channels);
    EXPECT_EQ(48000u, a.format.sampleRate);
    // 48000 blocks of 4 bytes each, not the 12345 that the file claims.
    EXPECT_EQ(192000u, a.format.avgBytesPerSec);
    EXPECT_EQ(4, a.format.blockAlign);
    EXPECT_EQ(16, a.format.bitsPerSample);
    EXPECT_EQ(0, a.format.extraSize);
    // The count rests on the derived block align: 40 / 4 = 10. The stored 99 would not divide the
    // audio.
    EXPECT_EQ(10, a.blocks);
}

// Opens the image by path and mixes the header and trailer copies with the block reads. The
// expected sizes are 44 + 12 = 56 for the header and 8 + 3 = 11 for the trailer.
TEST(WAVInputSource, BlocksHeaderAndTrailerFromANamedFile) {
    TempDir dir;
    WavSpec spec = Plain();
    spec.chunksBeforeFmt = Chunk("LIST", {'I', 'N', 'F', 'O'});
    spec.trailer = Chunk("id3 ", {'t', 'a', 'g'});
    Bytes wav = MakeWav(spec);
    std::string path = dir.File("in.wav");
    WriteFile(path, wav);

    WaveFormat format;
    int blocks = 0, header = 0, trailer = 0, code = -5;
    std::unique_ptr<CInputSource> source(
        NewInputSource(path.c_str(), &format, &blocks, &header, &trailer, &code));
    ASSERT_TRUE(source);
    ASSERT_EQ(0, code);
    ASSERT_EQ(56, header);
    ASSERT_EQ(11, trailer);

    Bytes pcm;
    // Appends just the blocks reported as read, 4 bytes each. The buffer starts as 0xEE, so blocks
    // that are counted but never filled spoil the comparison with the original audio at the end.
    auto pull = [&](int wanted) {
        Bytes buffer(static_cast<size_t>(wanted) * 4, 0xEE);
        int got = -1;
        EXPECT_EQ(0, source->GetSamples(buffer.data(), wanted, &got));
        pcm.insert(pcm.end(), buffer.begin(), buffer.begin() + got * 4);
        return got;
    };
    // The pulls of 4, 4 and 2 blocks add up to the 10 in the file. A copy is made in each gap
    // between them, so a read position that a copy moved would show in the next pull.
    EXPECT_EQ(4, pull(4));
    // Copies in between leave the block reads where they were.
    Bytes headerCopy(header);
    EXPECT_EQ(0, source->GetHeaderBytes(headerCopy.data()));
    EXPECT_EQ(Bytes(wav.begin(), wav.begin() + header), headerCopy);
    EXPECT_EQ(4, pull(4));
    Bytes trailerCopy(trailer);
    EXPECT_EQ(0, source->GetTrailerBytes(trailerCopy.data()));
    EXPECT_EQ(spec.trailer, trailerCopy);
    EXPECT_EQ(2, pull(2));
    EXPECT_EQ(spec.pcm, pcm);
}

TEST(WAVInputSource, GetSamplesCountsOnlyWholeBlocks) {
    CMemoryIO io(MakeWav(Plain()));
    WaveFormat format;
    int code = -5;
    // The three count outputs may be null when a caller has no use for them.
    CWAVInputSource source(&io, &format, nullptr, nullptr, nullptr, &code);
    ASSERT_EQ(0, code);
    Bytes buffer(100 * 4);
    int got = -1;
    EXPECT_EQ(0, source.GetSamples(buffer.data(), 3, &got));
    EXPECT_EQ(3, got);
    EXPECT_EQ(0, source.GetSamples(buffer.data(), 100, &got));
    EXPECT_EQ(7, got) << "more than remain gives what remains";
    EXPECT_EQ(0, source.GetSamples(buffer.data(), 100, &got));
    EXPECT_EQ(0, got);
    // The count output may be null too, and a read at the end of the audio is still a success.
    EXPECT_EQ(0, source.GetSamples(buffer.data(), 1, nullptr));

    // A partial block at the very end is not counted.
    CMemoryIO odd(MakeWav(Plain()));
    // The bytes are added after the image was built, so the data size still says 40 and the block
    // count stays at 10.
    odd.bytes().insert(odd.bytes().end(), {1, 2, 3});
    CWAVInputSource oddSource(&odd, &format, nullptr, nullptr, nullptr, &code);
    ASSERT_EQ(0, code);
    EXPECT_EQ(0, oddSource.GetSamples(buffer.data(), 9, &got));
    EXPECT_EQ(9, got);
    // Nine blocks are gone, which leaves 4 + 3 = 7 bytes. The 8 bytes asked for cannot be met, and
    // 7 / 4 gives one whole block.
    EXPECT_EQ(0, oddSource.GetSamples(buffer.data(), 2, &got));
    EXPECT_EQ(1, got) << "one block and three trailer bytes";
}

TEST(WAVInputSource, FailuresOfTheSourceAndItsCopies) {
    WaveFormat format;
    int code = 0;
    // No name, no format record, no file object.
    CWAVInputSource noName(static_cast<const char*>(nullptr), &format, nullptr, nullptr, nullptr,
                           &code);
    EXPECT_EQ(ERROR_BAD_PARAMETER, code);
    CMemoryIO io(MakeWav(Plain()));
    CWAVInputSource noFormat(&io, nullptr, nullptr, nullptr, nullptr, &code);
    EXPECT_EQ(ERROR_BAD_PARAMETER, code);
    // The cast chooses the constructor that takes a file object. A bare nullptr would fit the one
    // that takes a name just as well and would not compile.
    CWAVInputSource noFile(static_cast<CIO*>(nullptr), &format, nullptr, nullptr, nullptr, &code);
    EXPECT_EQ(ERROR_BAD_PARAMETER, code);

    // A null or empty name gives no source at all, unlike a file that cannot be opened, so callers
    // have to check the pointer before they use it.
    EXPECT_EQ(nullptr, NewInputSource(nullptr, &format, nullptr, nullptr, nullptr, &code));
    EXPECT_EQ(ERROR_BAD_PARAMETER, code);
    // Cleared so that the next call has to set the error itself and cannot pass on the value left
    // by the previous one.
    code = 0;
    EXPECT_EQ(nullptr, NewInputSource("", &format, nullptr, nullptr, nullptr, &code));
    EXPECT_EQ(ERROR_BAD_PARAMETER, code);

    // A missing file still yields a source, which refuses every operation.
    TempDir dir;
    std::unique_ptr<CInputSource> missing(
        NewInputSource(dir.File("absent.wav").c_str(), &format, nullptr, nullptr, nullptr, &code));
    ASSERT_TRUE(missing);
    EXPECT_EQ(ERROR_INVALID_INPUT_FILE, code);
    unsigned char buffer[64];
    // Starts at 5 to show that a refused read also sets the count to 0.
    int got = 5;
    EXPECT_EQ(-1, missing->GetSamples(buffer, 1, &got));
    EXPECT_EQ(0, got);
    EXPECT_EQ(-1, missing->GetHeaderBytes(buffer));
    EXPECT_EQ(-1, missing->GetTrailerBytes(buffer));

    // Copies that fall short report -1.
    WavSpec spec = Plain();
    // The image is 44 + 40 + 8 = 92 bytes, and the source has accepted those sizes before the file
    // shrinks underneath it.
    spec.trailer = Bytes(8, 3);
    CMemoryIO shrinking(MakeWav(spec));
    CWAVInputSource source(&shrinking, &format, nullptr, nullptr, nullptr, &code);
    ASSERT_EQ(0, code);
    // 20 bytes are fewer than the 44 of the header, so the copy cannot be completed.
    shrinking.bytes().resize(20);
    EXPECT_EQ(-1, source.GetHeaderBytes(buffer));
    // 4 bytes are fewer than the 8 of the trailer, wherever the copy starts to read.
    shrinking.bytes().resize(4);
    EXPECT_EQ(-1, source.GetTrailerBytes(buffer));
}

namespace {

// Behaves as the memory file until m_fail is set, then fails each read with nothing delivered. The
// switch lets a source open normally first, so the error meets a later read.
class CFailingReadIO : public CMemoryIO {
public:
    using CMemoryIO::CMemoryIO;
    int Read(void* buffer, unsigned bytes, unsigned* got) override {
        if (m_fail) {
            if (got) *got = 0;
            return ERROR_IO_READ;
        }
        return CMemoryIO::Read(buffer, bytes, got);
    }
    bool m_fail = false;
};

}  // namespace

TEST(WAVInputSource, ReadErrors) {
    WaveFormat format;
    int code = 0;
    CFailingReadIO failing(MakeWav(Plain()));
    CWAVInputSource source(&failing, &format, nullptr, nullptr, nullptr, &code);
    ASSERT_EQ(0, code);
    // Set only after the constructor is done, since the constructor reads through the same object.
    failing.m_fail = true;
    unsigned char buffer[16];
    // The error code of the file object comes through unchanged, not as the -1 that a source
    // without a file gives.
    EXPECT_EQ(ERROR_IO_READ, source.GetSamples(buffer, 4, nullptr));
}

namespace {

// Everything a compression takes from a source, pulled as the compress
// operation pulls: bounded by the declared audio, until a pull gives none.
struct Drained {
    // Stays 0 only if every step succeeded. After a failure the members filled by the later steps
    // keep their starting values.
    int code = 12345;  // the first failing step's code
    int blocks = -7;   // as reported at the start
    Bytes header, pcm, trailer;
    bool headerUpdated = false;
};

// The order of calls matters on a pipe, which cannot go back: header, all of the audio, EndAudio,
// then the trailer. With the default of 7 blocks a pull, 10 blocks arrive as 7 and 3, so the last
// pull is a short one.
Drained Drain(CIO* io, int pullBlocks = 7) {
    Drained d;
    WaveFormat format{};
    int headerBytes = 0, trailerBytes = 0;
    CWAVInputSource source(io, &format, &d.blocks, &headerBytes, &trailerBytes, &d.code);
    if (d.code != 0) return d;
    d.header.resize(static_cast<size_t>(headerBytes));
    if ((d.code = source.GetHeaderBytes(d.header.data()))) return d;
    // A negative count means that the length is not known in advance. The bound is then so high
    // that the end of the stream stops the loop.
    int64_t left = d.blocks >= 0 ? d.blocks : INT32_MAX;
    while (left > 0) {
        Bytes buffer(static_cast<size_t>(pullBlocks) * format.blockAlign);
        int got = 0;
        // Capped by what is left, so that no pull asks for bytes beyond the declared audio, where
        // the trailer begins.
        const int wanted = static_cast<int>(std::min<int64_t>(pullBlocks, left));
        if ((d.code = source.GetSamples(buffer.data(), wanted, &got))) return d;
        // Audio that ends early is not an error at this point. EndAudio, called next, decides
        // whether the length was acceptable.
        if (got == 0) break;
        d.pcm.insert(d.pcm.end(), buffer.begin(), buffer.begin() + got * format.blockAlign);
        left -= got;
    }
    // The trailer size is passed in again because a pipe cannot know it before the audio has been
    // read. The trailer buffer must therefore be sized after this call.
    if ((d.code = source.EndAudio(&trailerBytes, &d.headerUpdated))) return d;
    // The header taken at the start still carries the placeholder sizes. It is fetched again into
    // the same buffer, as its length does not change.
    if (d.headerUpdated) {
        if ((d.code = source.GetHeaderBytes(d.header.data()))) return d;
    }
    d.trailer.resize(static_cast<size_t>(trailerBytes));
    d.code = source.GetTrailerBytes(d.trailer.data());
    return d;
}

// Reads what Put32 writes. Each byte is widened to unsigned before the shift, so that one of 0x80
// or more shifted by 24 does not run into the sign bit of an int.
uint32_t Get32(const Bytes& bytes, size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(bytes[at + i]) << (8 * i);
    return v;
}

}  // namespace

// A pipe is read front to back, yet a WAV whose declared audio the stream
// reaches gives the very header, audio and trailer that the file gives.
TEST(WAVInputSource, PipeGivesWhatTheFileGives) {
    struct Case {
        const char* name;
        void (*edit)(WavSpec*);
    };
    const Case cases[] = {
        {"canonical", Keep},
        {"LIST before fmt, fact after it, trailer",
         [](WavSpec* s) {
             s->chunksBeforeFmt = Chunk("LIST", {'I', 'N', 'F', 'O'});
             s->chunksAfterFmt = Chunk("fact", {10, 0, 0, 0});
             s->trailer = Chunk("id3 ", Counting(300));
         }},
        {"odd chunk without pad byte",
         [](WavSpec* s) {
             s->chunksBeforeFmt = Chunk("junk", {1, 2, 3});
         }},
        {"chunk larger than a read piece",
         [](WavSpec* s) { s->chunksAfterFmt = Chunk("LIST", Counting(200000)); }},
        {"extensible 24-bit",
         [](WavSpec* s) {
             s->bits = 24;
             // 60 bytes are 10 blocks of 6, as the plain 40 bytes would not be whole 24-bit stereo
             // blocks.
             s->pcm = Counting(60);
             s->formatTag = 0xFFFE;
             s->fmtExtra = Extension(24, 3);
         }},
        {"trailer of one byte", [](WavSpec* s) { s->trailer = {9}; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WavSpec spec = Plain();
        c.edit(&spec);
        const Bytes wav = MakeWav(spec);
        // The same bytes are offered twice, once as a file that can be read at any position and
        // once as a stream.
        CMemoryIO file(wav);
        CMemoryPipeIO pipe(wav);
        const Drained fromFile = Drain(&file);
        const Drained fromPipe = Drain(&pipe);
        ASSERT_EQ(0, fromFile.code);
        ASSERT_EQ(0, fromPipe.code);
        EXPECT_EQ(fromFile.blocks, fromPipe.blocks);
        // The declared sizes turned out to be true, so the header copied at the start stays valid.
        EXPECT_FALSE(fromPipe.headerUpdated);
        EXPECT_TRUE(fromFile.header == fromPipe.header);
        // Audio and trailer are also compared with the spec, so a mistake that the file and the
        // pipe share does not pass as agreement.
        EXPECT_TRUE(spec.pcm == fromPipe.pcm);
        EXPECT_TRUE(spec.trailer == fromPipe.trailer);
        EXPECT_TRUE(fromFile.trailer == fromPipe.trailer);
    }
}

// What only a pipe can be: sizes that are placeholders, audio that ends
// before its declared size (a truncated input, as a cut file is), and a
// trailer too long to keep.
TEST(WAVInputSource, PipeSizeTable) {
    const int BAD = ERROR_INVALID_INPUT_FILE;
    const int CUT = ERROR_IO_READ;
    const int NONE = -7;  // refused when opened: no count reported
    struct Case {
        const char* name;
        int64_t dataSizeField;
        int bits;      // 16-bit stereo or 24-bit stereo
        int pcmBytes;  // what the stream carries after the data chunk header
        size_t trailerBytes;
        int code;
        // The count known on opening: -1 when the size is a placeholder, the declared size in
        // blocks otherwise, even if the stream later falls short of it. A declared 400 bytes
        // reports 100 blocks although 40 bytes arrive.
        int reportedBlocks;
        bool placeholder;  // the audio runs to the end, the sizes are set
    };
    const int tail = STREAM_TAIL_LIMIT_BYTES;
    // The rows fix where placeholders begin. 0x7FFFF000 is one, while 0x7FFFEFFC, a single 4-byte
    // block less, is taken at its word, reports 536869887 blocks and ends as cut short. A size of
    // 0 with audio behind it is a placeholder as well. A placeholder whose audio ends inside a
    // block is refused only after reading, but a declared size of 42 for 4-byte blocks is refused
    // on opening.
    const Case cases[] = {
        {"0xFFFFFFFF", 0xFFFFFFFF, 16, 40, 0, 0, -1, true},
        {"sox's 0x7FFFF000", 0x7FFFF000, 16, 40, 0, 0, -1, true},
        {"0x7FFFFFFF", 0x7FFFFFFF, 16, 40, 0, 0, -1, true},
        {"0x80000000", 0x80000000, 16, 40, 0, 0, -1, true},
        {"0", 0, 16, 40, 0, 0, -1, true},
        {"sox's placeholder for 24-bit stereo (not whole blocks)", 0x7FFFF000, 24, 42, 0, 0, -1,
         true},
        {"stream ends inside the last block", 0xFFFFFFFF, 16, 42, 0, BAD, -1, false},
        {"declared size not reached", 400, 16, 40, 0, CUT, 100, false},
        {"declared size one block short of reached", 44, 16, 40, 0, CUT, 11, false},
        {"0x7FFFEFFC, the size below sox's, not reached", 0x7FFFEFFC, 16, 40, 0, CUT,
         0x7FFFEFFC / 4, false},
        {"stream ends inside a block before the declared size", 400, 16, 42, 0, CUT, 100, false},
        {"declared size not whole blocks, reached", 42, 16, 42, 8, BAD, NONE, false},
        {"declared size not whole blocks, the stream ends in it", 42, 16, 41, 0, BAD, NONE, false},
        {"declared size not whole blocks, the stream ends before it", 42, 16, 40, 0, BAD, NONE,
         false},
        {"trailer of exactly the bound", 40, 16, 40, size_t(tail), 0, 10, false},
        {"trailer one byte over the bound", 40, 16, 40, size_t(tail) + 1,
         ERROR_INPUT_FILE_TOO_LARGE, 10, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WavSpec spec = Plain();
        spec.bits = c.bits;
        spec.dataSizeField = c.dataSizeField;
        spec.pcm = Counting(static_cast<size_t>(c.pcmBytes));
        spec.trailer = Counting(c.trailerBytes);
        CMemoryPipeIO pipe(MakeWav(spec));
        const Drained d = Drain(&pipe);
        EXPECT_EQ(c.code, d.code);
        EXPECT_EQ(c.reportedBlocks, d.blocks);
        if (c.code != 0) continue;
        EXPECT_EQ(c.placeholder, d.headerUpdated);
        const int blockAlign = 2 * c.bits / 8;
        // In the rows that succeed this equals pcmBytes, as 40 divides by 4 and 42 by 6.
        const int audio = c.pcmBytes - c.pcmBytes % blockAlign;
        EXPECT_TRUE(Bytes(spec.pcm.begin(), spec.pcm.begin() + audio) == d.pcm);
        if (c.placeholder) {
            // With no real size to mark the end, all that follows the data chunk's header is audio
            // and nothing is left for a trailer.
            EXPECT_TRUE(d.trailer.empty());
            // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36, plus 40 bytes of audio
            // gives 76. The fixed offsets 4 and 40 hold because these specs add no chunks and keep
            // the 16-byte fmt body.
            EXPECT_EQ(uint32_t(36 + audio), Get32(d.header, 4)) << "RIFF size";
            EXPECT_EQ(uint32_t(audio), Get32(d.header, 40)) << "data size";
        } else {
            EXPECT_EQ(spec.trailer.size(), d.trailer.size());
            EXPECT_TRUE(spec.trailer == d.trailer);
        }
    }
}

// Standard input on a real pipe, fed by a writer that trickles the bytes. The
// reader runs in a child, since closing the source closes standard input.
TEST(WAVInputSource, StandardInputOnARealPipe) {
    WavSpec spec = Plain();
    spec.chunksBeforeFmt = Chunk("LIST", Counting(5000));
    // 3000 blocks, the count the child checks for. The whole stream is 44 + 5008 + 12000 + 12 =
    // 17064 bytes.
    spec.pcm = Counting(4 * 3000);
    spec.trailer = Chunk("tail", {1, 2, 3, 4});
    const Bytes wav = MakeWav(spec);
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    // Output still buffered here would be copied into the child by fork and could then be printed
    // twice.
    std::fflush(nullptr);
    pid_t reader = fork();
    if (reader == 0) {
        // While the child held a write end of its own, it would never see the end of the stream.
        close(fds[1]);
        // The name "-" stands for standard input, so the pipe has to sit on descriptor 0 before
        // the source is made.
        dup2(fds[0], 0);
        close(fds[0]);
        Drained d;
        WaveFormat format{};
        int headerBytes = 0, trailerBytes = 0;
        std::unique_ptr<CInputSource> source(
            NewInputSource("-", &format, &d.blocks, &headerBytes, &trailerBytes, &d.code));
        // The child reports through its exit status, since its test results do not reach the
        // parent. _exit also keeps it from running the test program's own shutdown.
        if (d.code != 0 || d.blocks != 3000) _exit(1);
        d.header.resize(static_cast<size_t>(headerBytes));
        source->GetHeaderBytes(d.header.data());
        Bytes buffer(4 * 1000);
        int got = 0;
        // A pull may give fewer blocks than asked for, so the loop counts those received. An error
        // or an empty pull ends it early, and the missing audio then shows up as status 4.
        for (int left = d.blocks; left > 0; left -= got) {
            if (source->GetSamples(buffer.data(), std::min(1000, left), &got) || !got) break;
            d.pcm.insert(d.pcm.end(), buffer.begin(), buffer.begin() + got * 4);
        }
        if (source->EndAudio(&trailerBytes, &d.headerUpdated) != 0) _exit(2);
        d.trailer.resize(static_cast<size_t>(trailerBytes));
        source->GetTrailerBytes(d.trailer.data());
        if (d.header != Bytes(wav.begin(), wav.begin() + long(d.header.size()))) _exit(3);
        _exit(d.pcm == spec.pcm && d.trailer == spec.trailer ? 0 : 4);
    }
    // The child must hold the only read end. If it dies, the writes below then fail instead of
    // waiting on a full pipe that nobody empties.
    close(fds[0]);
    // 333 is not a multiple of 4, so the pieces split blocks and headers. The last of the 52
    // pieces has 81 bytes.
    for (size_t at = 0; at < wav.size(); at += 333) {
        const size_t n = std::min<size_t>(333, wav.size() - at);
        // A blocking write this small goes into a pipe whole, so a shorter count is a real failure
        // and needs no retry.
        ASSERT_EQ(static_cast<ssize_t>(n), write(fds[1], wav.data() + at, n));
    }
    // The reader learns where the trailer ends only from the end of the stream. Closing after
    // waitpid would leave parent and child waiting for each other.
    close(fds[1]);
    int status = 0;
    waitpid(reader, &status, 0);
    // The exit status has a meaning only if the child ended by itself and was not killed by a
    // signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status))
        << "1: analysis, 2: end of audio, 3: header, 4: audio or trailer differ";
}
