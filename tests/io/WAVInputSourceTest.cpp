// CWAVInputSource: the chunk walk over tiny WAV images built from bytes, the
// counts it reports, the header and trailer copies and the block reads.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "io/WAVInputSource.h"
#include "lib/ErrorCodes.h"
#include "support/MemoryIO.h"
#include "support/TestSupport.h"

using namespace qortest;

namespace {

Bytes Chunk(const char* id, const Bytes& body) {
    Bytes out;
    AppendText(&out, id);
    AppendLE32(&out, static_cast<uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

Bytes ChunkHeader(const char* id, uint32_t size) {
    Bytes out;
    AppendText(&out, id);
    AppendLE32(&out, size);
    return out;
}

Bytes Counting(size_t count) {
    Bytes out(count);
    for (size_t i = 0; i < count; ++i) out[i] = static_cast<unsigned char>(i * 7 + 1);
    return out;
}

// 16-bit stereo, 10 blocks of counting bytes.
WavSpec Plain() {
    WavSpec spec;
    spec.pcm = Counting(40);
    return spec;
}

void Put32(Bytes* bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) (*bytes)[at + i] = static_cast<unsigned char>(value >> (8 * i));
}

struct Analysis {
    int code = 12345;
    WaveFormat format{};
    int blocks = -7;
    int header = -7;
    int trailer = -7;
};

Analysis Analyze(const Bytes& file) {
    CMemoryIO io(file);
    Analysis a;
    CWAVInputSource source(&io, &a.format, &a.blocks, &a.header, &a.trailer, &a.code);
    return a;
}

// A case edits the plain 10-block image before it is built (spec) or after
// (bytes); the counts matter when the code is 0.
struct WalkCase {
    const char* name;
    void (*spec)(WavSpec*);
    void (*bytes)(Bytes*);
    int code;
    int header, blocks, trailer;
};

void Keep(WavSpec*) {}
void Keep(Bytes*) {}

}  // namespace

TEST(WAVInputSource, ChunkWalkTable) {
    const int BAD = ERROR_INVALID_INPUT_FILE;
    const int SHORT = ERROR_IO_READ;
    const WalkCase cases[] = {
        {"canonical", Keep, Keep, 0, 44, 10, 0},
        {"LIST before fmt and fact after it count as header",
         [](WavSpec* s) {
             s->chunksBeforeFmt = Chunk("LIST", {'I', 'N', 'F', 'O'});
             s->chunksAfterFmt = Chunk("fact", {10, 0, 0, 0});
         },
         Keep, 0, 68, 10, 0},
        {"odd chunk is followed by no pad byte",
         [](WavSpec* s) {
             s->chunksBeforeFmt = Chunk("junk", {1, 2, 3});
         },
         Keep, 0, 55, 10, 0},
        {"18-byte fmt",
         [](WavSpec* s) {
             s->fmtExtra = {0, 0};
         },
         Keep, 0, 46, 10, 0},
        {"bytes after the audio are the trailer",
         [](WavSpec* s) {
             s->trailer = Chunk("LIST", {'I', 'N', 'F', 'O'});
         },
         Keep, 0, 44, 10, 12},
        {"data size 0xFFFFFFFF runs to the end",
         [](WavSpec* s) {
             s->trailer = Bytes(8, 0);
             s->dataSizeField = 0xFFFFFFFF;
         },
         Keep, 0, 44, 12, 0},
        {"data size with bit 31 set runs to the end",
         [](WavSpec* s) { s->dataSizeField = 0x80000000; }, Keep, 0, 44, 10, 0},
        {"no audio at all", [](WavSpec* s) { s->pcm.clear(); }, Keep, 0, 44, 0, 0},
        {"8-bit mono",
         [](WavSpec* s) {
             s->channels = 1;
             s->bits = 8;
         },
         Keep, 0, 44, 40, 0},
        {"24-bit stereo",
         [](WavSpec* s) {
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
        c.spec(&spec);
        Bytes file = MakeWav(spec);
        c.bytes(&file);
        Analysis a = Analyze(file);
        EXPECT_EQ(c.code, a.code);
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
        Bytes extension;
        int code;
    };
    Bytes pcmInBigChunk = Extension(24, 4);
    pcmInBigChunk.insert(pcmInBigChunk.end(), {9, 9, 9, 9});  // cbSize still 22
    Bytes longerExtension = Extension(16, 3, 1, 26);
    longerExtension.insert(longerExtension.end(), {1, 2, 3, 4});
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
        spec.pcm = Counting(static_cast<size_t>(c.channels * (c.bits / 8) * 5));
        spec.trailer = {7, 7};
        Analysis a = Analyze(MakeWav(spec));
        EXPECT_EQ(c.code, a.code);
        if (c.code != 0) continue;
        EXPECT_EQ(static_cast<int>(44 + c.extension.size()), a.header);
        EXPECT_EQ(5, a.blocks);
        EXPECT_EQ(2, a.trailer);
        EXPECT_EQ(WAVE_FORMAT_PCM, a.format.formatTag) << "read as plain PCM";
        EXPECT_EQ(c.channels, a.format.channels);
        EXPECT_EQ(c.bits, a.format.bitsPerSample);
        EXPECT_EQ(c.channels * c.bits / 8, a.format.blockAlign);
        EXPECT_EQ(0, a.format.extraSize);
    }
}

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
    EXPECT_EQ(192000u, a.format.avgBytesPerSec);
    EXPECT_EQ(4, a.format.blockAlign);
    EXPECT_EQ(16, a.format.bitsPerSample);
    EXPECT_EQ(0, a.format.extraSize);
    EXPECT_EQ(10, a.blocks);
}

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
    auto pull = [&](int wanted) {
        Bytes buffer(static_cast<size_t>(wanted) * 4, 0xEE);
        int got = -1;
        EXPECT_EQ(0, source->GetSamples(buffer.data(), wanted, &got));
        pcm.insert(pcm.end(), buffer.begin(), buffer.begin() + got * 4);
        return got;
    };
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
    EXPECT_EQ(0, source.GetSamples(buffer.data(), 1, nullptr));

    // A partial block at the very end is not counted.
    CMemoryIO odd(MakeWav(Plain()));
    odd.bytes().insert(odd.bytes().end(), {1, 2, 3});
    CWAVInputSource oddSource(&odd, &format, nullptr, nullptr, nullptr, &code);
    ASSERT_EQ(0, code);
    EXPECT_EQ(0, oddSource.GetSamples(buffer.data(), 9, &got));
    EXPECT_EQ(9, got);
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
    CWAVInputSource noFile(static_cast<CIO*>(nullptr), &format, nullptr, nullptr, nullptr, &code);
    EXPECT_EQ(ERROR_BAD_PARAMETER, code);

    EXPECT_EQ(nullptr, NewInputSource(nullptr, &format, nullptr, nullptr, nullptr, &code));
    EXPECT_EQ(ERROR_BAD_PARAMETER, code);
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
    int got = 5;
    EXPECT_EQ(-1, missing->GetSamples(buffer, 1, &got));
    EXPECT_EQ(0, got);
    EXPECT_EQ(-1, missing->GetHeaderBytes(buffer));
    EXPECT_EQ(-1, missing->GetTrailerBytes(buffer));

    // Copies that fall short report -1.
    WavSpec spec = Plain();
    spec.trailer = Bytes(8, 3);
    CMemoryIO shrinking(MakeWav(spec));
    CWAVInputSource source(&shrinking, &format, nullptr, nullptr, nullptr, &code);
    ASSERT_EQ(0, code);
    shrinking.bytes().resize(20);
    EXPECT_EQ(-1, source.GetHeaderBytes(buffer));
    shrinking.bytes().resize(4);
    EXPECT_EQ(-1, source.GetTrailerBytes(buffer));
}

namespace {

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

class CUnseekableIO : public CMemoryIO {
public:
    using CMemoryIO::CMemoryIO;
    int Seek(int, int) override { return -1; }
    int Tell() override { return -1; }
};

}  // namespace

TEST(WAVInputSource, ReadErrorsAndUnseekableInput) {
    WaveFormat format;
    int code = 0;
    CFailingReadIO failing(MakeWav(Plain()));
    CWAVInputSource source(&failing, &format, nullptr, nullptr, nullptr, &code);
    ASSERT_EQ(0, code);
    failing.m_fail = true;
    unsigned char buffer[16];
    EXPECT_EQ(ERROR_IO_READ, source.GetSamples(buffer, 4, nullptr));

    CUnseekableIO unseekable(MakeWav(Plain()));
    CWAVInputSource refused(&unseekable, &format, nullptr, nullptr, nullptr, &code);
    EXPECT_EQ(ERROR_INVALID_INPUT_FILE, code);
}

TEST(WAVInputSource, PipeOnStandardInputIsRefusedBeforeAnyAudioIsRead) {
    Bytes wav = MakeWav(Plain());
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    ASSERT_EQ(static_cast<ssize_t>(wav.size()), write(fds[1], wav.data(), wav.size()));
    close(fds[1]);
    std::fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        dup2(fds[0], 0);
        WaveFormat format;
        int code = 0;
        CWAVInputSource source("-", &format, nullptr, nullptr, nullptr, &code);
        if (code != ERROR_INVALID_INPUT_FILE) _exit(1);
        // Everything written into the pipe must still be there.
        size_t left = 0;
        unsigned char byte;
        while (read(fds[0], &byte, 1) == 1) ++left;
        _exit(left == wav.size() ? 0 : 2);
    }
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status)) << "1: wrong code, 2: bytes were consumed";
}
