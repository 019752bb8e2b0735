// The built qor program end to end: compress, verify, decompress and convert
// generated WAV files through the command line, and compare bytes.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/TestSupport.h"

using namespace qortest;

namespace {

int RunQor(const std::string& arguments) {
    return RunShell(std::string(QOR_BINARY) + " " + arguments + " >/dev/null 2>&1");
}

struct Layout {
    int channels;
    int bits;
};

Bytes SignalPcm(const Layout& layout, int blocks, uint32_t seed) {
    // Noise over a slow square wave: predictable and unpredictable parts.
    Bytes pcm = NoisePcm(layout.channels, layout.bits, blocks, seed, 200);
    int bytesPerSample = layout.bits / 8;
    int peak = layout.bits == 8 ? 100 : (layout.bits == 16 ? 20000 : 5000000);
    for (int b = 0; b < blocks; ++b) {
        int level = (b / 300) % 2 ? peak : -peak;
        for (int c = 0; c < layout.channels; ++c) {
            size_t at = (static_cast<size_t>(b) * layout.channels + c) * bytesPerSample;
            int64_t v = 0;
            for (int i = 0; i < bytesPerSample; ++i)
                v |= static_cast<int64_t>(pcm[at + i]) << (8 * i);
            if (layout.bits == 8) {
                v -= 128;
            } else if (v & (int64_t(1) << (layout.bits - 1))) {
                v -= int64_t(1) << layout.bits;
            }
            v += level;
            if (layout.bits == 8) v += 128;
            for (int i = 0; i < bytesPerSample; ++i)
                pcm[at + i] = static_cast<unsigned char>(v >> (8 * i));
        }
    }
    return pcm;
}

}  // namespace

TEST(CommandLine, EveryLevelAndLayoutRestoresTheWavByteForByte) {
    TempDir dir;
    const Layout layouts[] = {{1, 8}, {2, 8}, {1, 16}, {2, 16}, {1, 24}, {2, 24}};
    for (const Layout& layout : layouts) {
        WavSpec spec;
        spec.channels = layout.channels;
        spec.bits = layout.bits;
        spec.pcm = SignalPcm(layout, 5000, 7u + layout.bits + layout.channels);
        AppendText(&spec.chunksBeforeFmt, "LIST");
        AppendLE32(&spec.chunksBeforeFmt, 4);
        AppendText(&spec.chunksBeforeFmt, "INFO");
        AppendText(&spec.trailer, "trailing bytes after the audio");
        Bytes wav = MakeWav(spec);
        std::string input = dir.File("in.wav");
        WriteFile(input, wav);
        for (int level = 1000; level <= 6000; level += 1000) {
            SCOPED_TRACE(std::to_string(layout.channels) + " ch " + std::to_string(layout.bits) +
                         " bit, level " + std::to_string(level));
            std::string packed = dir.File("out.veq");
            std::string restored = dir.File("back.wav");
            ASSERT_EQ(0,
                      RunQor(Quote(input) + " " + Quote(packed) + " -c" + std::to_string(level)));
            EXPECT_EQ(0, RunQor(Quote(packed) + " -v"));
            ASSERT_EQ(0, RunQor(Quote(packed) + " " + Quote(restored) + " -d"));
            EXPECT_TRUE(ReadFile(restored) == wav);
        }
    }
}

TEST(CommandLine, DecompressesIntoAPipe) {
    TempDir dir;
    WavSpec spec;
    spec.pcm = NoisePcm(2, 16, 20000, 99, 3000);
    Bytes wav = MakeWav(spec);
    WriteFile(dir.File("in.wav"), wav);
    ASSERT_EQ(0, RunQor(Quote(dir.File("in.wav")) + " " + Quote(dir.File("x.veq")) + " -c3000"));
    std::string command = std::string(QOR_BINARY) + " " + Quote(dir.File("x.veq")) +
                          " - -d | cat > " + Quote(dir.File("piped.wav"));
    ASSERT_EQ(0, std::system(command.c_str()));
    EXPECT_TRUE(ReadFile(dir.File("piped.wav")) == wav);
}

TEST(CommandLine, ConvertKeepsTheAudioAndVerifyCatchesDamage) {
    TempDir dir;
    WavSpec spec;
    spec.channels = 1;
    spec.pcm = NoisePcm(1, 16, 30000, 5, 8000);
    Bytes wav = MakeWav(spec);
    WriteFile(dir.File("in.wav"), wav);
    ASSERT_EQ(0, RunQor(Quote(dir.File("in.wav")) + " " + Quote(dir.File("a.veq")) + " -c2000"));
    ASSERT_EQ(0, RunQor(Quote(dir.File("a.veq")) + " " + Quote(dir.File("b.veq")) + " -n4000"));
    ASSERT_EQ(0, RunQor(Quote(dir.File("b.veq")) + " " + Quote(dir.File("b.wav")) + " -d"));
    EXPECT_TRUE(ReadFile(dir.File("b.wav")) == wav);
    // 4001 "skipped...": already at that level.
    EXPECT_EQ(4001 & 0xFF,
              RunQor(Quote(dir.File("b.veq")) + " " + Quote(dir.File("c.veq")) + " -n4000"));
    EXPECT_FALSE(FileExists(dir.File("c.veq")));

    // Flip one bit in the middle of the (only, short) frame: verify must fail.
    Bytes packed = ReadFile(dir.File("a.veq"));
    packed[packed.size() / 2] ^= 0x10;
    WriteFile(dir.File("bad.veq"), packed);
    EXPECT_EQ(1009 & 0xFF, RunQor(Quote(dir.File("bad.veq")) + " -v"));
}

TEST(CommandLine, NeverOverwritesItsInput) {
    TempDir dir;
    WavSpec spec;
    spec.pcm = NoisePcm(2, 16, 1000, 3, 1000);
    Bytes wav = MakeWav(spec);
    WriteFile(dir.File("in.wav"), wav);
    std::filesystem::create_hard_link(dir.File("in.wav"), dir.File("link.wav"));
    EXPECT_EQ(1003 & 0xFF,
              RunQor(Quote(dir.File("in.wav")) + " " + Quote(dir.File("in.wav")) + " -c2000"));
    EXPECT_EQ(1003 & 0xFF,
              RunQor(Quote(dir.File("in.wav")) + " " + Quote(dir.File("link.wav")) + " -c2000"));
    // Standard input redirected from the output, under its name or a link's.
    for (const char* output : {"in.wav", "link.wav"}) {
        SCOPED_TRACE(output);
        EXPECT_EQ(1003 & 0xFF, RunShell(std::string(QOR_BINARY) + " - " + Quote(dir.File(output)) +
                                        " -c2000 < " + Quote(dir.File("in.wav")) +
                                        " >/dev/null 2>&1"));
    }
    EXPECT_TRUE(ReadFile(dir.File("in.wav")) == wav);

    ASSERT_EQ(0, RunQor(Quote(dir.File("in.wav")) + " " + Quote(dir.File("x.veq")) + " -c2000"));
    Bytes packed = ReadFile(dir.File("x.veq"));
    std::string sameThroughDot = dir.path() + "/./x.veq";
    EXPECT_EQ(1003 & 0xFF, RunQor(Quote(dir.File("x.veq")) + " " + Quote(sameThroughDot) + " -d"));
    EXPECT_EQ(1003 & 0xFF,
              RunQor(Quote(dir.File("x.veq")) + " " + Quote(dir.File("x.veq")) + " -n3000"));
    EXPECT_TRUE(ReadFile(dir.File("x.veq")) == packed);
}

// "qor *.wav -c2000" in a folder of two WAV files names the second as the
// output: it is refused, by name, and both keep their bytes.
TEST(CommandLine, NeverReplacesAFileOfAnotherKind) {
    TempDir dir;
    WavSpec spec;
    spec.pcm = NoisePcm(2, 16, 1000, 3, 1000);
    const Bytes a = MakeWav(spec);
    spec.pcm = NoisePcm(2, 16, 1200, 4, 1000);
    const Bytes b = MakeWav(spec);
    WriteFile(dir.File("a.wav"), a);
    WriteFile(dir.File("b.wav"), b);
    for (const char* threads : {"-t1", "-t4"}) {
        SCOPED_TRACE(threads);
        const std::string log = dir.File("log");
        EXPECT_EQ(1003 & 0xFF, RunShell("cd " + Quote(dir.path()) + " && " + QOR_BINARY +
                                        " *.wav -c2000 " + threads + " 2>" + Quote(log)));
        const Bytes said = ReadFile(log);
        EXPECT_EQ("\nError: 1003: invalid output file\n"
                  "b.wav: exists and is not a compressed file; it is left untouched\n\n",
                  std::string(said.begin(), said.end()));
        std::remove(log.c_str());
        EXPECT_TRUE(ReadFile(dir.File("a.wav")) == a);
        EXPECT_TRUE(ReadFile(dir.File("b.wav")) == b);
    }
    // A compressed file named as the output of decompress is refused too; an
    // empty file is anybody's.
    ASSERT_EQ(0, RunQor(Quote(dir.File("a.wav")) + " " + Quote(dir.File("a.veq")) + " -c2000"));
    ASSERT_EQ(0, RunQor(Quote(dir.File("b.wav")) + " " + Quote(dir.File("b.veq")) + " -c2000"));
    const Bytes packed = ReadFile(dir.File("a.veq"));
    EXPECT_EQ(1003 & 0xFF, RunQor(Quote(dir.File("b.veq")) + " " + Quote(dir.File("a.veq")) + " -d"));
    EXPECT_EQ(1003 & 0xFF,
              RunQor(Quote(dir.File("a.veq")) + " " + Quote(dir.File("b.wav")) + " -n3000"));
    EXPECT_TRUE(ReadFile(dir.File("a.veq")) == packed);
    EXPECT_TRUE(ReadFile(dir.File("b.wav")) == b);
    WriteFile(dir.File("empty.wav"), Bytes());
    EXPECT_EQ(0, RunQor(Quote(dir.File("a.veq")) + " " + Quote(dir.File("empty.wav")) + " -d"));
    EXPECT_TRUE(ReadFile(dir.File("empty.wav")) == a);
}

// Versions the decoder does not know are refused with a code of their own and
// its message, before any output exists.
TEST(CommandLine, UnknownVersionsAreRefusedWithAMessage) {
    TempDir dir;
    WavSpec spec;
    spec.pcm = NoisePcm(2, 16, 1000, 3, 1000);
    WriteFile(dir.File("in.wav"), MakeWav(spec));
    ASSERT_EQ(0, RunQor(Quote(dir.File("in.wav")) + " " + Quote(dir.File("x.veq")) + " -c2000"));
    const Bytes packed = ReadFile(dir.File("x.veq"));
    struct Case {
        int version;
        int code;
        const char* message;
    } cases[] = {
        {3929, 1014, "Error: 1014: unsuported file version"},
        {3961, 1002, "Error: 1002: invalid input file"},
        {65535, 1002, "Error: 1002: invalid input file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        Bytes file = packed;
        file[4] = static_cast<unsigned char>(c.version & 0xFF);
        file[5] = static_cast<unsigned char>(c.version >> 8);
        WriteFile(dir.File("v.veq"), file);
        for (const char* mode : {"-d", "-v"}) {
            SCOPED_TRACE(mode);
            const std::string output = mode[1] == 'd' ? Quote(dir.File("v.wav")) + " " : "";
            EXPECT_EQ(c.code & 0xFF,
                      RunShell(std::string(QOR_BINARY) + " " + Quote(dir.File("v.veq")) + " " +
                               output + mode + " >/dev/null 2>" + Quote(dir.File("err.txt"))));
            const Bytes errors = ReadFile(dir.File("err.txt"));
            EXPECT_NE(std::string::npos,
                      std::string(errors.begin(), errors.end()).find(c.message));
            EXPECT_FALSE(FileExists(dir.File("v.wav")));
        }
    }
}

// Real recordings, when a corpus folder is named in QOR_CORPUS (made by
// make-corpus.sh); every file must verify and come back byte for byte at level 2000.
TEST(CommandLine, CorpusRoundTrip) {
    const char* corpus = std::getenv("QOR_CORPUS");
    if (!corpus || !std::filesystem::is_directory(corpus)) GTEST_SKIP() << "QOR_CORPUS not set";
    TempDir dir;
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        if (entry.path().extension() != ".wav") continue;
        SCOPED_TRACE(entry.path().string());
        ++files;
        ASSERT_EQ(
            0, RunQor(Quote(entry.path().string()) + " " + Quote(dir.File("c.veq")) + " -c2000"));
        ASSERT_EQ(0, RunQor(Quote(dir.File("c.veq")) + " -v"));
        ASSERT_EQ(0, RunQor(Quote(dir.File("c.veq")) + " " + Quote(dir.File("c.wav")) + " -d"));
        EXPECT_TRUE(ReadFile(dir.File("c.wav")) == ReadFile(entry.path().string()));
    }
    EXPECT_GT(files, 0);
}

// Extensible fmt chunks as recorders and editors write them: those naming PCM
// come back byte for byte, from a file and from a pipe alike; the rest are
// refused with no output left behind.
TEST(CommandLine, ExtensibleWavTable) {
    TempDir dir;
    struct Case {
        const char* name;
        int channels, bits;
        Bytes extension;
        int code;
    };
    const Case cases[] = {
        {"16-bit stereo", 2, 16, Extension(16, 3), 0},
        {"24-bit mono", 1, 24, Extension(24, 4), 0},
        {"24-bit stereo", 2, 24, Extension(24, 3), 0},
        {"20 valid bits in 24", 2, 24, Extension(20, 3), 0},
        {"8-bit mono", 1, 8, Extension(8, 4), 0},
        {"float", 2, 24, Extension(24, 3, 3), 1002},
        {"unknown subformat", 2, 16, Extension(16, 3, 0x1234), 1002},
        {"cbSize below 22", 2, 16, Extension(16, 3, 1, 20), 1002},
        {"4 channels", 4, 16, Extension(16, 0x33), 1007},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WavSpec spec;
        spec.channels = c.channels;
        spec.bits = c.bits;
        spec.formatTag = 0xFFFE;
        spec.fmtExtra = c.extension;
        spec.pcm = c.channels <= 2 ? SignalPcm({c.channels, c.bits}, 4000, 11)
                                   : NoisePcm(c.channels, c.bits, 4000, 11, 100);
        AppendText(&spec.trailer, "LIST");
        AppendLE32(&spec.trailer, 0);
        const Bytes wav = MakeWav(spec);
        const std::string input = dir.File("in.wav");
        const std::string packed = dir.File("out.veq");
        const std::string restored = dir.File("back.wav");
        WriteFile(input, wav);
        std::remove(packed.c_str());
        const std::string piped = dir.File("piped.veq");
        std::remove(piped.c_str());
        ASSERT_EQ(c.code & 0xFF, RunQor(Quote(input) + " " + Quote(packed) + " -c2000"));
        ASSERT_EQ(c.code & 0xFF, RunShell("cat " + Quote(input) + " | " + QOR_BINARY + " - " +
                                          Quote(piped) + " -c2000 2>/dev/null"));
        if (c.code != 0) {
            EXPECT_FALSE(FileExists(packed)) << "nothing left behind";
            EXPECT_FALSE(FileExists(piped)) << "nothing left behind";
            continue;
        }
        EXPECT_TRUE(ReadFile(piped) == ReadFile(packed)) << "from a pipe as from the file";
        ASSERT_EQ(0, RunQor(Quote(packed) + " " + Quote(restored) + " -d"));
        EXPECT_TRUE(ReadFile(restored) == wav);
    }
}

TEST(CommandLine, ThreadCountsWriteTheSameFile) {
    TempDir dir;
    WavSpec spec;
    spec.pcm = SignalPcm({2, 16}, 3 * 294912 + 1000, 5);
    WriteFile(dir.File("in.wav"), MakeWav(spec));
    const std::string in = Quote(dir.File("in.wav"));
    const std::string out = Quote(dir.File("out.veq"));
    ASSERT_EQ(0, RunQor(in + " " + Quote(dir.File("one.veq")) + " -c1000 -t1"));
    const Bytes single = ReadFile(dir.File("one.veq"));
    // The thread count comes from -tN, else QOR_THREADS, else the processors.
    const std::string runs[] = {
        "",
        "env QOR_THREADS=3 ",
        "env QOR_THREADS=0 ",
        "taskset -c 0 ",
        "env QOR_THREADS=4 taskset -c 0 ",
    };
    for (const std::string& prefix : runs) {
        for (const char* threads : {"", " -t2", " -t8"}) {
            SCOPED_TRACE(prefix + "qor -c1000" + threads);
            std::remove(dir.File("out.veq").c_str());
            ASSERT_EQ(0, RunShell(prefix + QOR_BINARY + " " + in + " " + out + " -c1000" + threads +
                                  " >/dev/null 2>&1"));
            EXPECT_TRUE(ReadFile(dir.File("out.veq")) == single) << "files differ";
        }
    }
    // A bad count is a usage error before anything is written.
    std::remove(dir.File("out.veq").c_str());
    EXPECT_EQ(255, RunQor(in + " " + out + " -c1000 -t0"));
    EXPECT_FALSE(FileExists(dir.File("out.veq")));
}
