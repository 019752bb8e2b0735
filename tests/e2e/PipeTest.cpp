// The built qor program on real pipes: WAV compressed from a producer's
// pipe, as tools write it into one, gives the file that compressing the same
// bytes from disk gives, or a valid WAV of exactly the audio that came.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "format/FileLayout.h"
#include "format/MetaTag.h"
#include "lib/ErrorCodes.h"
#include "support/TagTailWriter.h"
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
        // From a regular file, also on standard input, the header stays as
        // it is (a size with bit 31 set runs to the end of the file there).
        if (placeholder & 0x80000000u) {
            ASSERT_EQ(0, RunShell(kQor + " - " + Quote(dir.File("f.veq")) + " -c2000 < " +
                                  Quote(dir.File("in.wav")) + " 2>/dev/null"));
            ASSERT_EQ(0, Qor(Quote(dir.File("f.veq")) + " " + Quote(dir.File("f.wav")) + " -d"));
            EXPECT_TRUE(ReadFile(dir.File("f.wav")) == wav);
        }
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
    const Bytes old = {'Q', 'O', 'R', ' ', 'o', 'l', 'd'};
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

namespace {

// `bytes` cut at `stopAt` from a producer process that then ends (or is
// killed) into `qor - <output> -c2000 <threads>`; qor's standard error goes
// to `errors`. qor's wait status.
int QorAfterProducerStops(const Bytes& bytes, size_t stopAt, bool killed,
                          const std::string& output, const char* threads,
                          const std::string& errors) {
    int channel[2];
    if (pipe(channel) != 0) return -1;
    std::fflush(nullptr);
    const pid_t producer = fork();
    if (producer == 0) {
        close(channel[0]);
        size_t done = 0;
        while (done < stopAt) {
            const ssize_t n = write(channel[1], bytes.data() + done, stopAt - done);
            if (n <= 0) _exit(1);
            done += static_cast<size_t>(n);
        }
        if (killed) raise(SIGKILL);
        _exit(0);
    }
    const pid_t qor = fork();
    if (qor == 0) {
        dup2(channel[0], 0);
        close(channel[0]);
        close(channel[1]);
        const int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(err, 2);
        execl(QOR_BINARY, "qor", "-", output.c_str(), "-c2000", threads,
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(channel[0]);
    close(channel[1]);
    int status = 0;
    waitpid(producer, &status, 0);
    if (waitpid(qor, &status, 0) != qor) return -1;
    return status;
}

}  // namespace

// A producer that stops or dies halfway: with the true size in its header
// that is a truncated input, refused as a cut file is (1000) with no output
// made and an existing one kept; with a placeholder the audio is what came.
TEST(Pipes, AStreamCutShortOfItsDeclaredSizeIsRefused) {
    TempDir dir;
    WavSpec spec;
    spec.pcm = NoisePcm(2, 16, 2 * 294912 + 3000, 41, 3000);
    const size_t half = WavHeaderOf(spec).size() + spec.pcm.size() / 2;
    const std::string errors = dir.File("errors.txt");
    const std::string output = dir.File("out") + "/x.veq";
    ASSERT_EQ(0, mkdir(dir.File("out").c_str(), 0755));
    const Bytes old = {'Q', 'O', 'R', ' ', 'o', 'l', 'd'};

    // Cut and killed, at one thread and at several, into a new and an old output.
    const Bytes wav = MakeWav(spec);
    for (bool killed : {false, true}) {
        for (const char* threads : {"-t1", "-t3"}) {
            for (bool existing : {false, true}) {
                SCOPED_TRACE(testing::Message() << (killed ? "killed " : "stopped ") << threads
                                                << (existing ? " over an old output" : ""));
                if (existing) WriteFile(output, old);
                const int status = QorAfterProducerStops(wav, half, killed, output, threads, errors);
                ASSERT_TRUE(WIFEXITED(status));
                EXPECT_EQ(ERROR_IO_READ & 0xFF, WEXITSTATUS(status));
                const Bytes said = ReadFile(errors);
                EXPECT_EQ("\nError: 1000: I/O read error\n\n", std::string(said.begin(), said.end()));
                if (existing) {
                    EXPECT_TRUE(ReadFile(output) == old);
                    EXPECT_EQ(std::vector<std::string>{"x.veq"}, FolderEntries(dir.File("out")));
                    std::remove(output.c_str());
                } else {
                    EXPECT_TRUE(FolderEntries(dir.File("out")).empty());
                }
            }
        }
    }

    // Placeholders: a valid file of the half that came, with its true sizes.
    const size_t halfAudio = half - WavHeaderOf(spec).size();
    WavSpec cut = spec;
    cut.pcm.resize(halfAudio);
    const Bytes expected = MakeWav(cut);
    for (uint32_t placeholder : {0x7FFFF000u, 0x7FFFFFFFu, 0xFFFFFFFFu, 0x80000000u, 0u}) {
        SCOPED_TRACE(placeholder);
        WavSpec streamed = spec;
        streamed.dataSizeField = placeholder;
        ASSERT_EQ(0, QorAfterProducerStops(MakeWav(streamed), half, false, output, "-t3", errors));
        ASSERT_EQ(0, Qor(Quote(output) + " " + Quote(dir.File("back.wav")) + " -d"));
        EXPECT_TRUE(ReadFile(dir.File("back.wav")) == expected);
    }
}

namespace {

// Three frames of 16-bit mono with a trailer, compressed once for all cases.
const Bytes& ThreeFrameWav() {
    static const Bytes wav = [] {
        WavSpec spec;
        spec.channels = 1;
        spec.pcm = NoisePcm(1, 16, 2 * 294912 + 4000, 77, 2000);
        spec.trailer = Chunk("LIST", Bytes(50, 'l'));
        return MakeWav(spec);
    }();
    return wav;
}

void Tag(const std::string& path, bool asId3v1) {
    CTagTailWriter tag(path.c_str(), true);
    ASSERT_EQ(0, tag.SetField("Title", "Through a pipe"));
    ASSERT_EQ(0, tag.Save(asId3v1));
}

// An ID3v2 tag of 300 bytes and 7 zero bytes of padding in front of the file.
void PrefixId3v2(const std::string& path) {
    Bytes prefix = {'I', 'D', '3', 4, 0, 0, 0, 0, 2, 300 - 256};
    prefix.resize(10 + 300, 'p');
    prefix.resize(prefix.size() + 7, 0);
    Bytes file = ReadFile(path);
    prefix.insert(prefix.end(), file.begin(), file.end());
    WriteFile(path, prefix);
}

// The middle frame's first coded bytes.
void DamageMiddleFrame(const std::string& path) {
    Bytes file = ReadFile(path);
    const size_t table = 40 + GetLE32(&file[16]);
    file[GetLE32(&file[table + 4]) + 40] ^= 0x20;
    WriteFile(path, file);
}

// Bytes after the trailer that no tag explains: the parts do not fit.
void AppendStray(const std::string& path) {
    Bytes file = ReadFile(path);
    file.insert(file.end(), {1, 2, 3, 4, 5});
    WriteFile(path, file);
}

}  // namespace

// Every mode reads a compressed file from a pipe as it reads it from disk:
// the same code and the same output, damage included, at every thread count.
TEST(Pipes, DecodeVerifyAndConvertFromAPipeMatchTheFile) {
    TempDir dir;
    WriteFile(dir.File("in.wav"), ThreeFrameWav());
    const std::string plain = dir.File("plain.veq");
    ASSERT_EQ(0, Qor(Quote(dir.File("in.wav")) + " " + Quote(plain) + " -c1000"));
    struct Case {
        const char* name;
        void (*edit)(const std::string&);
        int code;  // of decompression and verification
        // Found from the end of the file: a file refuses it before any output,
        // a pipe only once its end comes, after the audio before it went out.
        bool foundAtTheEnd;
    };
    const Case cases[] = {
        {"three frames", [](const std::string&) {}, 0, false},
        {"own tag", [](const std::string& p) { Tag(p, false); }, 0, false},
        {"ID3v1 tag", [](const std::string& p) { Tag(p, true); }, 0, false},
        {"ID3v2 prefix", PrefixId3v2, 0, false},
        {"damaged middle frame", DamageMiddleFrame, 1009, false},
        {"stray bytes after the trailer", AppendStray, 1002, true},
    };
    for (const Case& c : cases) {
        const std::string veq = dir.File("case.veq");
        WriteFile(veq, ReadFile(plain));
        c.edit(veq);
        const std::string cat = "cat " + Quote(veq);
        for (const char* threads : {"-t1", "-t4"}) {
            SCOPED_TRACE(std::string(c.name) + " " + threads);
            const std::string t = std::string(" ") + threads;
            EXPECT_EQ(c.code & 0xFF, Qor(Quote(veq) + " -v" + t));
            EXPECT_EQ(c.code & 0xFF, QorAfter(cat, "- -v" + t));

            const std::string fromFile = dir.File("file.wav"), fromPipe = dir.File("pipe.wav");
            EXPECT_EQ(c.code & 0xFF, RunShell(kQor + " " + Quote(veq) + " - -d" + t + " >" +
                                              Quote(fromFile) + " 2>/dev/null"));
            EXPECT_EQ(c.code & 0xFF, QorAfter(cat, "- - -d" + t + " >" + Quote(fromPipe)));
            if (!c.foundAtTheEnd) {
                EXPECT_TRUE(ReadFile(fromFile) == ReadFile(fromPipe)) << "the same output";
            }
            if (c.code == 0) {
                EXPECT_TRUE(ReadFile(fromPipe) == ThreeFrameWav());
            }

            std::remove(fromFile.c_str());
            std::remove(fromPipe.c_str());
            const int converted = Qor(Quote(veq) + " " + Quote(fromFile) + " -n2000" + t);
            EXPECT_EQ(converted, QorAfter(cat, "- " + Quote(fromPipe) + " -n2000" + t));
            EXPECT_EQ(FileExists(fromFile), FileExists(fromPipe));
            if (converted == 0) {
                EXPECT_TRUE(ReadFile(fromFile) == ReadFile(fromPipe));
            }
        }
    }
}

// The end of a compressed stream is held in memory: more than the last frame
// and 16 MiB after it is refused with 1004, where the file, which can look at
// its end at once, finds bytes that do not belong there.
TEST(Pipes, AnEndOverTheBoundIsRefused) {
    TempDir dir;
    WavSpec spec;
    spec.pcm = NoisePcm(2, 16, 3000, 4, 500);
    WriteFile(dir.File("in.wav"), MakeWav(spec));
    const std::string veq = dir.File("x.veq");
    ASSERT_EQ(0, Qor(Quote(dir.File("in.wav")) + " " + Quote(veq) + " -c2000"));
    Bytes file = ReadFile(veq);
    file.resize(file.size() + 17 * 1024 * 1024, 'z');
    WriteFile(veq, file);
    EXPECT_EQ(1004 & 0xFF, QorAfter("cat " + Quote(veq), "- -v"));
    EXPECT_EQ(1004 & 0xFF, QorAfter("cat " + Quote(veq), "- " + Quote(dir.File("x.wav")) + " -d"));
    EXPECT_FALSE(FileExists(dir.File("x.wav")));
    EXPECT_NE(0, Qor(Quote(veq) + " -v"));
}

// sox writes every 24-bit WAV with the extensible format: from a file and
// from its pipe output, those compress and come back as sox wrote them.
TEST(Pipes, SoxExtensibleFilesComeBackByteForByte) {
    if (!HaveSox()) GTEST_SKIP() << "sox is not installed";
    TempDir dir;
    const Bytes raw = NoisePcm(2, 24, 20000, 9, 3000000);
    WriteFile(dir.File("in.raw"), raw);
    for (const char* channels : {"1", "2"}) {
        SCOPED_TRACE(std::string(channels) + " channels");
        const std::string sox = "sox -V1 -t raw -r 96000 -e signed-integer -b 24 -c 2 " +
                                Quote(dir.File("in.raw")) + " -b 24 -c " + channels;
        ASSERT_EQ(0, RunShell(sox + " " + Quote(dir.File("sox.wav"))));
        const Bytes wav = ReadFile(dir.File("sox.wav"));
        ASSERT_GT(wav.size(), 22u);
        ASSERT_EQ(0xFFFE, wav[20] | (wav[21] << 8)) << "sox wrote an extensible fmt chunk";
        ASSERT_EQ(0, Qor(Quote(dir.File("sox.wav")) + " " + Quote(dir.File("x.veq")) + " -c2000"));
        ASSERT_EQ(0, Qor(Quote(dir.File("x.veq")) + " " + Quote(dir.File("x.wav")) + " -d"));
        EXPECT_TRUE(ReadFile(dir.File("x.wav")) == wav);

        // Into a pipe sox cannot fix its sizes; the audio still comes back.
        ASSERT_EQ(0, QorAfter(sox + " -t wav -", "- " + Quote(dir.File("p.veq")) + " -c2000"));
        ASSERT_EQ(0, Qor(Quote(dir.File("p.veq")) + " " + Quote(dir.File("p.wav")) + " -d"));
        // The same file but for the fact chunk's sample count, which sox left
        // as its placeholder (bytes 68 to 71, after the 40-byte fmt chunk).
        Bytes back = ReadFile(dir.File("p.wav"));
        ASSERT_EQ(wav.size(), back.size());
        ASSERT_EQ(0, std::memcmp(&back[60], "fact", 4));
        std::copy(wav.begin() + 68, wav.begin() + 72, back.begin() + 68);
        EXPECT_TRUE(back == wav);
    }
}

namespace {

// Offsets in a compressed file without an ID3v2 prefix, whose header has the
// peak level and the seek entry count: the header's flags and trailer
// length, and the seek table after the stored WAV header.
const size_t kFlagsAt = 8;
const size_t kTrailerLengthAt = 20;

size_t SeekTableAt(const Bytes& file) {
    return 40 + GetLE32(&file[16]);
}

size_t FrameStartOf(const Bytes& file, int frame) {
    return GetLE32(&file[SeekTableAt(file) + 4 * frame]);
}

}  // namespace

// The same damaged bytes give the same code from a pipe as from a file,
// though a file finds parts that do not fit before it decodes and a pipe
// only at its end: decoding that fails first on a pipe reads on to the end
// and reports what the file reports, for verify, decompress and convert. A
// failing run leaves no output file.
TEST(Pipes, DamageGivesTheCodeTheFileGivesAtEveryThreadCount) {
    TempDir dir;
    WriteFile(dir.File("in.wav"), ThreeFrameWav());
    const std::string plain = dir.File("plain.veq");
    ASSERT_EQ(0, Qor(Quote(dir.File("in.wav")) + " " + Quote(plain) + " -c1000"));
    const Bytes good = ReadFile(plain);
    ASSERT_EQ(3u, GetLE32(&good[24])) << "frames";
    const size_t frame1 = FrameStartOf(good, 1);
    const size_t last = FrameStartOf(good, 2);
    auto tagged = [&](bool asId3v1) {
        WriteFile(dir.File("tagged.veq"), good);
        Tag(dir.File("tagged.veq"), asId3v1);
        return ReadFile(dir.File("tagged.veq"));
    };
    const Bytes ownTag = tagged(false);
    const Bytes id3v1 = tagged(true);

    struct Case {
        const char* name;
        std::function<void(Bytes&)> damage;
        int code;
    };
    auto cut = [](size_t size) { return [size](Bytes& b) { b.resize(size); }; };
    auto flip = [](size_t at, unsigned char bits) {
        return [at, bits](Bytes& b) { b[at] ^= bits; };
    };
    const size_t entry = SeekTableAt(good);
    const size_t end = good.size();
    const Case cases[] = {
        {"undamaged", [](Bytes&) {}, 0},
        {"own tag", [&](Bytes& b) { b = ownTag; }, 0},
        {"ID3v1 tag", [&](Bytes& b) { b = id3v1; }, 0},
        {"own tag cut by 31 bytes", [&](Bytes& b) { b.assign(ownTag.begin(), ownTag.end() - 31); },
         1002},
        {"ID3v1 tag cut by 1 byte", [&](Bytes& b) { b.assign(id3v1.begin(), id3v1.end() - 1); },
         1002},
        {"cut in frame 0", cut(FrameStartOf(good, 0) + 5000), 1002},
        {"cut in the middle frame", cut((frame1 + last) / 2), 1002},
        {"cut just before the last frame", cut(last - 1), 1002},
        {"cut at the last frame's start", cut(last), 1002},
        {"cut in the last frame, off a word", cut(last + 1001), 1002},
        {"cut in the last frame, on a word", cut(last + 1000 + (end - last) % 4), 1009},
        {"cut in the trailer, off a word", cut(end - 5), 1002},
        {"cut in the trailer, on a word", cut(end - 4), 1009},
        {"seek entry of frame 0 one off", flip(entry, 0x01), 1002},
        {"seek entry of frame 1 four off", flip(entry + 4, 0x04), 1009},
        {"seek entry of the last frame far out", flip(entry + 11, 0x40), 1002},
        {"seek entry of the last frame one off", flip(entry + 8, 0x01), 1009},
        {"flags: 8-bit", flip(kFlagsAt, HEADER_FLAG_8BIT), 1002},
        {"flags: peak level", flip(kFlagsAt, HEADER_FLAG_PEAK), 1002},
        {"flags: 24-bit", flip(kFlagsAt, HEADER_FLAG_24BIT), 1002},
        {"flags: seek entry count", flip(kFlagsAt, HEADER_FLAG_SEEK_COUNT), 1002},
        {"flags: synthesized WAV header", flip(kFlagsAt, HEADER_FLAG_SYNTH_WAV_HEADER), 1002},
        {"damaged middle frame", flip(frame1 + 40, 0x20), 1009},
        {"trailer length one more", flip(kTrailerLengthAt, 0x01), 1002},
        {"trailer length four more", flip(kTrailerLengthAt, 0x04), 1009},
        {"stray bytes after the trailer",
         [](Bytes& b) {
             b.insert(b.end(), {1, 2, 3, 4, 5});
         },
         1002},
    };
    for (const Case& c : cases) {
        Bytes bytes = good;
        c.damage(bytes);
        const std::string veq = dir.File("case.veq");
        WriteFile(veq, bytes);
        const std::string cat = "cat " + Quote(veq);
        const std::string wav = dir.File("out.wav");
        for (const char* threads : {" -t1", " -t8"}) {
            SCOPED_TRACE(std::string(c.name) + threads);
            EXPECT_EQ(c.code & 0xFF, Qor(Quote(veq) + " -v" + threads)) << "file";
            EXPECT_EQ(c.code & 0xFF, QorAfter(cat, "- -v" + std::string(threads))) << "pipe";
            EXPECT_EQ(c.code & 0xFF, Qor(Quote(veq) + " " + Quote(wav) + " -d" + threads))
                << "file";
            EXPECT_EQ(c.code == 0, FileExists(wav));
            std::remove(wav.c_str());
            EXPECT_EQ(c.code & 0xFF, QorAfter(cat, "- " + Quote(wav) + " -d" + threads)) << "pipe";
            EXPECT_EQ(c.code == 0, FileExists(wav));
            if (c.code == 0) {
                EXPECT_TRUE(ReadFile(wav) == ThreeFrameWav());
            }
            std::remove(wav.c_str());

            const std::string converted = dir.File("out.veq");
            const int code = Qor(Quote(veq) + " " + Quote(converted) + " -n2000" + threads);
            EXPECT_EQ(c.code & 0xFF, code) << "file";
            EXPECT_EQ(code == 0, FileExists(converted));
            std::remove(converted.c_str());
            EXPECT_EQ(code, QorAfter(cat, "- " + Quote(converted) + " -n2000" + threads)) << "pipe";
            EXPECT_EQ(code == 0, FileExists(converted));
            std::remove(converted.c_str());
        }
    }
}

// Compress and convert into a real pipe: the reader gets the bytes the same
// run gives into a file, at one thread and at several; a run that fails
// writes nothing into the pipe.
TEST(Pipes, CompressedOutputIntoAPipeIsTheFilesBytes) {
    TempDir dir;
    const std::string wav = dir.File("in.wav");
    WriteFile(wav, ThreeFrameWav());
    const std::string veq = dir.File("in.veq");
    ASSERT_EQ(0, Qor(Quote(wav) + " " + Quote(veq) + " -c1000"));
    // Cut in the audio: the read fails once the output has been started.
    const Bytes whole = ReadFile(wav);
    WriteFile(dir.File("cut.wav"), Bytes(whole.begin(), whole.begin() + whole.size() / 2));

    struct Case {
        const char* name;
        std::string input;
        const char* mode;
        int code;
    };
    const Case cases[] = {
        {"compress", wav, " -c2000", 0},
        {"convert", veq, " -n3000", 0},
        {"compress of a cut WAV", dir.File("cut.wav"), " -c2000", 1000},
    };
    for (const Case& c : cases) {
        for (const char* threads : {" -t1", " -t4"}) {
            SCOPED_TRACE(std::string(c.name) + threads);
            const std::string file = dir.File("file.veq"), piped = dir.File("piped.veq");
            std::remove(file.c_str());
            EXPECT_EQ(c.code & 0xFF, Qor(Quote(c.input) + " " + Quote(file) + c.mode + threads));
            const std::string code = dir.File("code");
            ASSERT_EQ(
                0, RunShell("(" + kQor + " " + Quote(c.input) + " -" + c.mode + threads +
                            " 2>/dev/null; echo $? >" + Quote(code) + ") | cat >" + Quote(piped)));
            const Bytes status = ReadFile(code);
            EXPECT_EQ(std::to_string(c.code & 0xFF) + "\n",
                      std::string(status.begin(), status.end()));
            if (c.code == 0) {
                EXPECT_TRUE(ReadFile(file) == ReadFile(piped)) << "the same bytes";
            } else {
                EXPECT_EQ(0u, ReadFile(piped).size());
            }
        }
    }
}
