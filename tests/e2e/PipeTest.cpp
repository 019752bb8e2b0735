// The built qor program on real pipes: WAV compressed from a producer's
// pipe, as tools write it into one, gives the file that compressing the same
// bytes from disk gives, or a valid WAV of exactly the audio that came.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/TestSupport.h"

using namespace qortest;

namespace {

const std::string kQor = QOR_BINARY;

// `producer | qor arguments`: qor's exit status.
int QorAfter(const std::string& producer, const std::string& arguments) {
    return RunShell(producer + " | " + kQor + " " + arguments + " 2>/dev/null");
}

int Qor(const std::string& arguments) {
    return RunShell(kQor + " " + arguments + " >/dev/null 2>&1");
}

bool HaveSox() {
    return RunShell("command -v sox >/dev/null 2>&1") == 0;
}

uint32_t Get32(const Bytes& bytes, size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(bytes[at + i]) << (8 * i);
    return v;
}

}  // namespace

// Chunks before the data, a trailer after it, more than one frame: from a
// pipe the same file as from disk, at one thread and at several.
TEST(Pipes, DeclaredSizeCompressesToTheFileTheDiskGives) {
    TempDir dir;
    WavSpec spec;
    spec.chunksBeforeFmt = Chunk("LIST", Bytes(70000, 'i'));
    spec.chunksAfterFmt = Chunk("fact", {1, 2, 3, 4});
    spec.pcm = NoisePcm(2, 16, 294912 + 5000, 21, 3000);
    spec.trailer = Chunk("id3 ", Bytes(1001, 't'));
    const Bytes wav = MakeWav(spec);
    const std::string in = dir.File("in.wav");
    WriteFile(in, wav);
    ASSERT_EQ(0, Qor(Quote(in) + " " + Quote(dir.File("disk.veq")) + " -c1000 -t1"));
    const Bytes fromDisk = ReadFile(dir.File("disk.veq"));
    for (const char* threads : {"-t1", "-t3"}) {
        SCOPED_TRACE(threads);
        const std::string out = dir.File("pipe.veq");
        ASSERT_EQ(0, QorAfter("cat " + Quote(in), "- " + Quote(out) + " -c1000 " + threads));
        EXPECT_TRUE(ReadFile(out) == fromDisk);
    }
    ASSERT_EQ(0, Qor(Quote(dir.File("pipe.veq")) + " " + Quote(dir.File("back.wav")) + " -d"));
    EXPECT_TRUE(ReadFile(dir.File("back.wav")) == wav);
}

// Placeholder sizes as writers into pipes leave them: the audio runs to the
// end of the stream, and the stored header gets the true sizes.
TEST(Pipes, PlaceholderSizesBecomeTheTrueSizes) {
    TempDir dir;
    for (uint32_t placeholder : {0x7FFFF000u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        SCOPED_TRACE(placeholder);
        WavSpec spec;
        spec.channels = 1;
        spec.pcm = NoisePcm(1, 16, 10000, placeholder, 500);
        spec.dataSizeField = placeholder;
        Bytes wav = MakeWav(spec);
        for (int i = 0; i < 4; ++i) wav[4 + i] = static_cast<unsigned char>(placeholder >> (8 * i));
        WriteFile(dir.File("in.wav"), wav);
        ASSERT_EQ(0, QorAfter("cat " + Quote(dir.File("in.wav")),
                              "- " + Quote(dir.File("x.veq")) + " -c2000"));
        ASSERT_EQ(0, Qor(Quote(dir.File("x.veq")) + " " + Quote(dir.File("x.wav")) + " -d"));
        spec.dataSizeField = -1;
        EXPECT_TRUE(ReadFile(dir.File("x.wav")) == MakeWav(spec));
    }
}

// sox writing into a pipe cannot know the length of what it reads from one:
// its placeholder header becomes a WAV of the true sizes and the same audio.
TEST(Pipes, SoxPipeOutputDecodesToTheTrueSizes) {
    if (!HaveSox()) GTEST_SKIP() << "sox is not installed";
    TempDir dir;
    const Bytes raw = NoisePcm(2, 16, 30011, 5, 9000);
    WriteFile(dir.File("in.raw"), raw);
    const std::string sox = "cat " + Quote(dir.File("in.raw")) +
                            " | sox -V1 -t raw -r 48000 -e signed-integer -b 16 -c 2 - -t wav "
                            "-b 16 -e signed-integer -";
    ASSERT_EQ(0, RunShell(sox + " | cat > " + Quote(dir.File("sox.bin"))));
    const Bytes soxWav = ReadFile(dir.File("sox.bin"));
    ASSERT_GT(soxWav.size(), raw.size());
    const size_t header = soxWav.size() - raw.size();
    ASSERT_NE(raw.size(), Get32(soxWav, header - 4)) << "sox wrote its true size: no placeholder";

    ASSERT_EQ(0, QorAfter(sox, "- " + Quote(dir.File("x.veq")) + " -c2000"));
    ASSERT_EQ(0, Qor(Quote(dir.File("x.veq")) + " " + Quote(dir.File("x.wav")) + " -d"));
    const Bytes back = ReadFile(dir.File("x.wav"));
    ASSERT_EQ(soxWav.size(), back.size());
    EXPECT_EQ(back.size() - 8, Get32(back, 4)) << "RIFF size";
    EXPECT_EQ(raw.size(), Get32(back, header - 4)) << "data size";
    EXPECT_TRUE(Bytes(back.begin() + long(header), back.end()) == raw) << "the audio sox wrote";
    Bytes expected = soxWav;
    for (int i = 0; i < 4; ++i) {
        expected[4 + i] = back[4 + i];
        expected[header - 4 + i] = back[header - 4 + i];
    }
    EXPECT_TRUE(back == expected) << "nothing else of the header changed";
}

// A trailer is held in memory on a pipe; one over the bound is refused, and
// neither a new nor an existing output is left changed.
TEST(Pipes, TrailerOverTheBoundIsRefusedAndNothingIsLeft) {
    TempDir dir;
    WavSpec spec;
    spec.pcm = NoisePcm(2, 16, 1000, 8, 100);
    spec.trailer = Bytes(16 * 1024 * 1024 + 1, 'x');
    WriteFile(dir.File("in.wav"), MakeWav(spec));
    const std::string producer = "cat " + Quote(dir.File("in.wav"));
    EXPECT_EQ(1004 & 0xFF, QorAfter(producer, "- " + Quote(dir.File("new.veq")) + " -c2000"));
    EXPECT_FALSE(FileExists(dir.File("new.veq")));
    const Bytes old = {'o', 'l', 'd'};
    WriteFile(dir.File("old.veq"), old);
    EXPECT_EQ(1004 & 0xFF, QorAfter(producer, "- " + Quote(dir.File("old.veq")) + " -c2000"));
    EXPECT_TRUE(ReadFile(dir.File("old.veq")) == old);

    // At the bound exactly it is kept, and comes back.
    spec.trailer.pop_back();
    const Bytes wav = MakeWav(spec);
    WriteFile(dir.File("in.wav"), wav);
    ASSERT_EQ(0, QorAfter(producer, "- " + Quote(dir.File("new.veq")) + " -c2000"));
    ASSERT_EQ(0, Qor(Quote(dir.File("new.veq")) + " " + Quote(dir.File("back.wav")) + " -d"));
    EXPECT_TRUE(ReadFile(dir.File("back.wav")) == wav);
}
