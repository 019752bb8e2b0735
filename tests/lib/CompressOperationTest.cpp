// RunCompress on WAV files in a temporary folder: the file it writes, the
// round trip through decompression, and every way it can fail.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "format/FileLayout.h"
#include "lib/qor.h"
#include "support/TestSupport.h"

using qortest::Bytes;
using qortest::TempDir;
using qortest::WavSpec;

namespace {

// The progress callback is handed nothing but the percentage, so its calls are collected in a
// global. A test that looks at them has to clear the list before its run.
std::vector<int> g_calls;
void Record(int percent) {
    g_calls.push_back(percent);
}

// Same reason as above: the callback has no way to receive the flag, so a test points this at its
// own kill variable before the run and takes it away afterwards.
int* g_killFlag = nullptr;
// Writes through the pointer without testing it, so g_killFlag must be set before this is passed
// to a run.
void StopOnFirstReport(int) {
    *g_killFlag = 9;
}

// A block is one sample for each channel, so Spec(2, 16, 1000) holds 1000 * 2 * 2 = 4000 bytes of
// audio.
WavSpec Spec(int channels, int bits, int blocks, uint32_t seed = 1, int amplitude = 1000) {
    WavSpec spec;
    spec.channels = channels;
    spec.bits = bits;
    spec.pcm = qortest::NoisePcm(channels, bits, blocks, seed, amplitude);
    return spec;
}

// A file too short for a header gives an all-zero one, so checks on its fields fail instead of
// reading past the end.
FileHeader HeaderOf(const Bytes& file) {
    FileHeader h{};
    if (file.size() >= FILE_HEADER_BYTES) UnpackFileHeader(file.data(), &h);
    return h;
}

// What a reader would accept: the magic and at least one frame.
bool LooksCompressed(const std::string& path) {
    // A failed run may leave no file at all or an unfinished one. Both count as not compressed,
    // the second as long as its magic is absent or its frame count is still zero.
    if (!qortest::FileExists(path)) return false;
    Bytes file = qortest::ReadFile(path);
    return file.size() >= FILE_HEADER_BYTES && std::memcmp(file.data(), "QOR ", 4) == 0 &&
           HeaderOf(file).frameCount != 0;
}

TEST(CompressOperation, StoresHeaderFramesAndTrailer) {
    TempDir dir;
    WavSpec spec = Spec(2, 16, 1000, 4, 3000);
    spec.chunksBeforeFmt = qortest::Chunk("LIST", {'I', 'N', 'F', 'O'});
    spec.chunksAfterFmt = qortest::Chunk("fact", {0xE8, 0x03, 0, 0});
    spec.trailer = {'t', 'a', 'i', 'l', '!', '!'};
    // Samples are little-endian and a block takes 4 bytes, so the right channel sits at offset 2.
    // The bytes 01 86 make 0x8601 = 34305, which is 34305 - 65536 = -31231 as a signed value. It
    // lies far outside the noise amplitude of 3000, so it alone decides the peak.
    spec.pcm[4 * 321 + 2] = 0x01;  // block 321, right: -31231
    spec.pcm[4 * 321 + 3] = 0x86;
    const Bytes wav = qortest::MakeWav(spec);
    // Whatever is neither audio nor trailer comes before the audio: the RIFF header, the extra
    // chunks, fmt and the data chunk's own header.
    const size_t wavHeader = wav.size() - spec.pcm.size() - spec.trailer.size();
    qortest::WriteFile(dir.File("in.wav"), wav);

    g_calls.clear();
    // The odd start value shows that the percentage checked below was really written by the run.
    int percent = -7, kill = 0;
    ASSERT_EQ(0, RunCompress(dir.File("in.wav").c_str(), dir.File("out.veq").c_str(), 2000,
                             &percent, Record, &kill));
    // Progress counts in thousandths of a percent: 3999.5 / 4000 * 100000 = 99987.5, cut to 99987.
    // A successful run therefore does not end on 100000 here, and the last callback reports the
    // same value.
    EXPECT_EQ(99987, percent);  // 3999.5 / 4000 bytes
    ASSERT_FALSE(g_calls.empty());
    EXPECT_EQ(99987, g_calls.back());

    const Bytes file = qortest::ReadFile(dir.File("out.veq"));
    FileHeader h = HeaderOf(file);
    EXPECT_EQ(0, std::memcmp(h.magic, "QOR ", 4));
    EXPECT_EQ(3960, h.version);
    EXPECT_EQ(2000, h.level);
    EXPECT_EQ(22, h.flags);
    EXPECT_EQ(2, h.channels);
    EXPECT_EQ(44100u, h.sampleRate);
    EXPECT_EQ(wavHeader, h.wavHeaderBytes);
    EXPECT_EQ(6u, h.wavTrailerBytes);
    EXPECT_EQ(1u, h.frameCount);
    EXPECT_EQ(1000u, h.lastFrameBlocks);
    // The peak is stored as a magnitude, so the sample -31231 appears as 31231.
    EXPECT_EQ(31231u, GetLE32(&file[32]));  // peak
    EXPECT_EQ(1u, GetLE32(&file[36]));      // seek entries reserved from the data size
    EXPECT_TRUE(std::equal(wav.begin(), wav.begin() + long(wavHeader), file.begin() + 40));
    // The seek table follows the stored WAV header, which starts at 40. Its single 4-byte entry
    // holds the offset of the first frame from the start of the file, which is right behind the
    // table.
    EXPECT_EQ(40 + wavHeader + 4, GetLE32(&file[40 + wavHeader]));
    EXPECT_TRUE(std::equal(spec.trailer.begin(), spec.trailer.end(), file.end() - 6));
    // From the first frame up to the trailer the file consists of whole 4-byte words, while the
    // trailer keeps its odd length of 6.
    EXPECT_EQ(0u, (file.size() - 6 - (40 + wavHeader + 4)) % 4);
}

TEST(CompressOperation, DecompressionGivesTheInputBack) {
    TempDir dir;
    // The cases cover mono and stereo, three sample widths, and the shortest possible audio, a
    // single block.
    struct Case {
        int channels, bits, blocks;
    } cases[] = {{2, 16, 3000}, {1, 8, 2500}, {2, 24, 1500}, {1, 16, 1}};
    for (const Case& c : cases) {
        // 8-bit samples reach only about 128 to either side of their middle, so they get a smaller
        // amplitude than the wider ones.
        WavSpec spec = Spec(c.channels, c.bits, c.blocks, 8, c.bits == 8 ? 100 : 20000);
        spec.chunksBeforeFmt = qortest::Chunk("JUNK", {0, 0, 0, 0, 0, 0});
        spec.trailer = {'L', 'I', 'S', 'T', 0, 0, 0, 0};
        const Bytes wav = qortest::MakeWav(spec);
        qortest::WriteFile(dir.File("in.wav"), wav);
        for (int level = 1000; level <= 6000; level += 1000) {
            SCOPED_TRACE(testing::Message() << c.channels << " ch " << c.bits << " bit, "
                                            << c.blocks << " blocks, level " << level);
            // No percent, callback or kill flag: compression runs all the same.
            ASSERT_EQ(0, RunCompress(dir.File("in.wav").c_str(), dir.File("out.veq").c_str(), level,
                                     nullptr, nullptr, nullptr));
            int percent = 0, kill = 0;
            ASSERT_EQ(0, RunDecompress(dir.File("out.veq").c_str(), dir.File("back.wav").c_str(),
                                       &percent, nullptr, &kill));
            // Compares the whole file, so the JUNK chunk before fmt and the trailer must survive
            // as well as the audio.
            EXPECT_TRUE(wav == qortest::ReadFile(dir.File("back.wav")));
        }
    }
}

// The same audio under an extensible and under a plain fmt chunk: the frames
// are the same bytes; only the stored header and what its length moves differ.
TEST(CompressOperation, ExtensibleHeaderChangesNothingButTheStoredHeader) {
    TempDir dir;
    // The 700 blocks beyond 294912 spill into a second frame, which gives the seek table two
    // entries to compare.
    WavSpec plain = Spec(2, 24, 294912 + 700, 3, 400000);
    plain.trailer = {'e', 'n', 'd'};
    WavSpec extensible = plain;
    extensible.formatTag = 0xFFFE;
    extensible.fmtExtra = qortest::Extension(20, 3);
    const Bytes files[2] = {qortest::MakeWav(plain), qortest::MakeWav(extensible)};
    Bytes packed[2];
    for (int i = 0; i < 2; ++i) {
        qortest::WriteFile(dir.File("in.wav"), files[i]);
        ASSERT_EQ(0, RunCompress(dir.File("in.wav").c_str(), dir.File("out.veq").c_str(), 1000,
                                 nullptr, nullptr, nullptr));
        packed[i] = qortest::ReadFile(dir.File("out.veq"));
    }
    const FileHeader h[2] = {HeaderOf(packed[0]), HeaderOf(packed[1])};
    ASSERT_EQ(44u, h[0].wavHeaderBytes);
    // A plain fmt chunk has a 16-byte body and an extensible one 40, so the header grows by 24
    // bytes, from 44 to 68.
    ASSERT_EQ(68u, h[1].wavHeaderBytes);
    EXPECT_EQ(h[0].flags, h[1].flags);
    EXPECT_EQ(2u, h[1].frameCount);
    EXPECT_EQ(h[0].frameCount, h[1].frameCount);
    EXPECT_EQ(h[0].lastFrameBlocks, h[1].lastFrameBlocks);
    EXPECT_EQ(h[0].wavTrailerBytes, h[1].wavTrailerBytes);
    EXPECT_TRUE(std::equal(packed[0].begin() + 32, packed[0].begin() + 40, packed[1].begin() + 32))
        << "peak level and seek entry count";
    EXPECT_TRUE(std::equal(files[1].begin(), files[1].begin() + 68, packed[1].begin() + 40))
        << "the extensible fmt chunk is stored verbatim";
    // Each seek table begins where its stored header ends: at 84 for the plain file and 108 for
    // the extensible one.
    const size_t tables[2] = {40 + 44, 40 + 68};
    for (int entry = 0; entry < 2; ++entry) {
        // Entries count from the start of the file, so the 24 extra header bytes move both of them
        // by 24.
        EXPECT_EQ(GetLE32(&packed[0][tables[0] + 4 * entry]) + 24,
                  GetLE32(&packed[1][tables[1] + 4 * entry]));
    }
    // Skips the two 4-byte seek entries, which differ by design. Everything after them has to
    // match byte for byte.
    EXPECT_TRUE(Bytes(packed[0].begin() + long(tables[0]) + 8, packed[0].end()) ==
                Bytes(packed[1].begin() + long(tables[1]) + 8, packed[1].end()))
        << "frames and trailer";
}

TEST(CompressOperation, OddChunksRoundTripWithAndWithoutTheirPadByte) {
    TempDir dir;
    for (bool padded : {true, false}) {
        SCOPED_TRACE(padded ? "padded" : "unpadded");
        // 8-bit mono with an odd block count: the data chunk is odd as well,
        // and its pad byte, when there, is the first trailer byte.
        WavSpec spec = Spec(1, 8, 1001, 3, 100);
        // Bodies of 3 and 5 bytes are both odd. RIFF asks for a pad byte after such a chunk
        // without counting it in the chunk's size, so the parser has to find the next chunk
        // whether the pad is there or not.
        spec.chunksBeforeFmt = qortest::Chunk("junk", {1, 2, 3});
        spec.chunksAfterFmt = qortest::Chunk("LIST", {'I', 'N', 'F', 'O', 'x'});
        if (padded) {
            spec.chunksBeforeFmt.push_back(0);
            spec.chunksAfterFmt.push_back(0);
            spec.trailer.push_back(0);
        }
        // An empty chunk follows the audio. In the unpadded pass it starts directly behind the odd
        // data, so nothing may be skipped or added there.
        qortest::AppendText(&spec.trailer, "id3 ");
        qortest::AppendLE32(&spec.trailer, 0);
        const Bytes wav = qortest::MakeWav(spec);
        qortest::WriteFile(dir.File("in.wav"), wav);
        int percent = 0, kill = 0;
        ASSERT_EQ(0, RunCompress(dir.File("in.wav").c_str(), dir.File("out.veq").c_str(), 2000,
                                 &percent, nullptr, &kill));
        // The stored header is the file's, pad bytes included.
        const size_t headerBytes = wav.size() - spec.pcm.size() - spec.trailer.size();
        EXPECT_EQ(headerBytes, HeaderOf(qortest::ReadFile(dir.File("out.veq"))).wavHeaderBytes);
        ASSERT_EQ(0, RunDecompress(dir.File("out.veq").c_str(), dir.File("back.wav").c_str(),
                                   &percent, nullptr, &kill));
        EXPECT_TRUE(wav == qortest::ReadFile(dir.File("back.wav")));
    }
}

TEST(CompressOperation, AWavOf2GiBOrMoreIsTooLargeBeforeAnyOutputExists) {
    TempDir dir;
    // No audio is written: the file is just a header, which truncate below stretches to the wanted
    // size.
    WavSpec spec = Spec(2, 16, 0);
    spec.dataSizeField = 0xFFFFFFFF;  // audio to the end of the file
    qortest::WriteFile(dir.File("big.wav"), qortest::MakeWav(spec));
    const Bytes old = {'o', 'l', 'd'};
    // An output that already exists must keep its contents, which shows that the size is checked
    // before the output is opened for writing.
    qortest::WriteFile(dir.File("old.veq"), old);
    // Sparse: the sizes matter, not the bytes.
    for (off_t size : {off_t{1} << 31, (off_t{1} << 31) + 4, off_t{5} << 30}) {
        SCOPED_TRACE(size);
        // Here truncate lengthens the file, as the sizes ascend. 2 GiB is the first size a signed
        // 32-bit number cannot hold. 5 GiB cut to 32 bits would look like 1 GiB, so that case
        // catches a size narrowed before it is compared.
        ASSERT_EQ(0, truncate(dir.File("big.wav").c_str(), size));
        EXPECT_EQ(ERROR_INPUT_FILE_TOO_LARGE,
                  RunCompress(dir.File("big.wav").c_str(), dir.File("new.veq").c_str(), 2000,
                              nullptr, nullptr, nullptr));
        EXPECT_FALSE(qortest::FileExists(dir.File("new.veq")));
        EXPECT_EQ(ERROR_INPUT_FILE_TOO_LARGE,
                  RunCompress(dir.File("big.wav").c_str(), dir.File("old.veq").c_str(), 2000,
                              nullptr, nullptr, nullptr));
        EXPECT_EQ(old, qortest::ReadFile(dir.File("old.veq")));
    }
    EXPECT_STREQ("input file file too large", GetErrorText(ERROR_INPUT_FILE_TOO_LARGE));
}

TEST(CompressOperation, FailuresLeaveNoValidOutput) {
    TempDir dir;
    WavSpec truncated = Spec(2, 16, 100);
    // The header promises 400 + 20000 = 20400 bytes but only 400 are there, so this failure shows
    // up while reading audio and not while parsing the header.
    truncated.dataSizeField = 4 * 100 + 4 * 5000;  // declares more audio than there is
    struct Case {
        const char* name;
        WavSpec spec;
        int level;
        const char* output;
        int expected;
    } cases[] = {
        {"32-bit samples", Spec(2, 32, 10), 2000, "out.veq",
         ERROR_INPUT_FILE_UNSUPPORTED_BIT_DEPTH},
        {"six channels", Spec(6, 16, 10), 2000, "out.veq",
         ERROR_INPUT_FILE_UNSUPPORTED_CHANNEL_COUNT},
        {"no audio block", Spec(2, 16, 0), 2000, "out.veq", ERROR_BAD_PARAMETER},
        {"data chunk longer than the file", truncated, 2000, "out.veq", ERROR_IO_READ},
        {"output cannot be created", Spec(2, 16, 10), 2000, "no/such/dir/out.veq",
         ERROR_INVALID_OUTPUT_FILE},
        {"unsupported level", Spec(2, 16, 10), 2500, "out.veq", ERROR_BAD_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes what the previous case left, so that each check sees the output of its own run.
        std::remove(dir.File("out.veq").c_str());
        qortest::WriteFile(dir.File("in.wav"), qortest::MakeWav(c.spec));
        g_calls.clear();
        int percent = 0, kill = 0;
        EXPECT_EQ(c.expected, RunCompress(dir.File("in.wav").c_str(), dir.File(c.output).c_str(),
                                          c.level, &percent, Record, &kill));
        // Deliberately weaker than asking for no file: a run that fails late may leave a partial
        // one, provided a reader would not accept it.
        EXPECT_FALSE(LooksCompressed(dir.File(c.output)));
    }
    EXPECT_EQ(ERROR_INVALID_INPUT_FILE,
              RunCompress(dir.File("missing.wav").c_str(), dir.File("out.veq").c_str(), 2000,
                          nullptr, nullptr, nullptr));
}

TEST(CompressOperation, KillFlagStopsAfterThePull) {
    TempDir dir;
    qortest::WriteFile(dir.File("in.wav"), qortest::MakeWav(Spec(1, 16, 500)));
    int kill = 0;
    // Must be set before the run, since the callback writes through it during the run.
    g_killFlag = &kill;
    EXPECT_EQ(ERROR_USER_STOPPED_PROCESSING,
              RunCompress(dir.File("in.wav").c_str(), dir.File("out.veq").c_str(), 2000, nullptr,
                          StopOnFirstReport, &kill));
    // The run reacts to the flag but leaves its value alone, so the caller can still see what was
    // requested.
    EXPECT_EQ(9, kill);
    EXPECT_FALSE(LooksCompressed(dir.File("out.veq")));
    // The flag is a local variable, so the global pointer would dangle once this test returns.
    g_killFlag = nullptr;
}

TEST(CompressOperation, OutputThatIsTheInputIsRefusedBeforeTruncating) {
    TempDir dir;
    // The folder has to exist, or the path sub/../in.wav below would not resolve.
    ASSERT_EQ(0, ::mkdir(dir.File("sub").c_str(), 0700));
    const Bytes wav = qortest::MakeWav(Spec(2, 16, 200));
    const std::string input = dir.File("in.wav");
    qortest::WriteFile(input, wav);
    // A hard link is a second name for the same file. No comparison of path names, even resolved
    // ones, can reveal that it is the input.
    ASSERT_EQ(0, ::link(input.c_str(), dir.File("hard.wav").c_str()));
    const std::string outputs[] = {input, dir.path() + "/./in.wav", dir.File("sub/../in.wav"),
                                   dir.File("hard.wav")};
    for (const std::string& output : outputs) {
        SCOPED_TRACE(output);
        EXPECT_EQ(ERROR_INVALID_OUTPUT_FILE,
                  RunCompress(input.c_str(), output.c_str(), 2000, nullptr, nullptr, nullptr));
        // Opening the output with truncation would already have emptied the input, so the error
        // code alone is not enough.
        EXPECT_TRUE(wav == qortest::ReadFile(input));
    }
    // Relative to the working folder, as the console passes names.
    char saved[4096];
    ASSERT_NE(nullptr, ::getcwd(saved, sizeof saved));
    ASSERT_EQ(0, ::chdir(dir.path().c_str()));
    int result = RunCompress("in.wav", "./in.wav", 2000, nullptr, nullptr, nullptr);
    // The working folder belongs to the whole process, so it is restored before the result is
    // checked. A fatal assertion placed earlier would leave the test with the folder still
    // changed.
    ASSERT_EQ(0, ::chdir(saved));
    EXPECT_EQ(ERROR_INVALID_OUTPUT_FILE, result);
    EXPECT_TRUE(wav == qortest::ReadFile(input));
}

// RunCompress of `input` to "-" in a child whose standard output is `fd`:
// what the child's standard output got when it is a pipe, and the result.
int CompressToStandardOutput(const std::string& input, int fd, bool isPipe, Bytes* piped) {
    int pipeEnds[2] = {-1, -1};
    if (isPipe && ::pipe(pipeEnds) != 0) return -1;
    // fork copies stdio buffers that are not yet written. Text pending from the test runner could
    // otherwise come out of the child and mix with the compressed bytes.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
        ::dup2(isPipe ? pipeEnds[1] : fd, STDOUT_FILENO);
        // Standard output is already a duplicate of the write end, so the child needs neither
        // original descriptor.
        if (isPipe) {
            ::close(pipeEnds[0]);
            ::close(pipeEnds[1]);
        }
        // An exit status carries only 8 bits, so the result is reduced to 0, 1 or 2 and translated
        // back by the parent. _exit ends the child without running the test runner's exit
        // handlers.
        const int result = RunCompress(input.c_str(), "-", 2000, nullptr, nullptr, nullptr);
        ::_exit(result == ERROR_SUCCESS ? 0 : result == ERROR_IO_READ ? 1 : 2);
    }
    // The parent must close its own write end first, or read would never report the end of the
    // pipe and the loop would hang.
    if (isPipe) {
        ::close(pipeEnds[1]);
        unsigned char chunk[4096];
        ssize_t n;
        // The pipe is drained before waiting for the child. Once a pipe is full its writer blocks,
        // and waiting first would leave both processes stuck.
        while ((n = ::read(pipeEnds[0], chunk, sizeof chunk)) > 0)
            piped->insert(piped->end(), chunk, chunk + n);
        ::close(pipeEnds[0]);
    }
    int status = 0;
    // A child killed by a signal has no exit status to translate, so it counts as a failure of the
    // helper, like a failed pipe or fork.
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    const int codes[] = {ERROR_SUCCESS, ERROR_IO_READ, ERROR_UNDEFINED};
    return codes[WEXITSTATUS(status) < 3 ? WEXITSTATUS(status) : 2];
}

// Compressed output to standard output is sought and read back. Whatever
// standard output is (a pipe, an empty file opened write-only as a redirect
// opens it, a file already holding bytes or opened for appending), it gets
// exactly the bytes compressing to a file gives, after what it held, and its
// offset ends after them; a run that fails writes nothing to it.
TEST(CompressOperation, StandardOutputGetsTheBytesOfTheFile) {
    TempDir dir;
    WavSpec spec = Spec(2, 16, 294912 + 700, 5, 2000);
    spec.trailer = {'e', 'n', 'd'};
    const Bytes wav = qortest::MakeWav(spec);
    qortest::WriteFile(dir.File("in.wav"), wav);
    // Cut in the audio: the read fails after the output was started.
    qortest::WriteFile(dir.File("cut.wav"), Bytes(wav.begin(), wav.begin() + wav.size() / 2));
    // The ordinary file output serves as the reference for all the standard output cases.
    ASSERT_EQ(0, RunCompress(dir.File("in.wav").c_str(), dir.File("file.veq").c_str(), 2000,
                             nullptr, nullptr, nullptr));
    const Bytes file = qortest::ReadFile(dir.File("file.veq"));

    struct Case {
        const char* name;
        bool isPipe;
        int flags;
        const char* before;
    };
    const Case cases[] = {
        {"pipe", true, 0, ""},
        {"empty file", false, O_WRONLY | O_CREAT | O_TRUNC, ""},
        {"file after bytes", false, O_WRONLY | O_CREAT | O_TRUNC, "held\n"},
        {"file for appending", false, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, "held\n"},
    };
    for (const Case& c : cases) {
        for (bool fails : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (fails ? ", failing" : ""));
            const std::string out = dir.File("stdout.veq");
            int fd = -1;
            if (!c.isPipe) {
                // O_TRUNC clears what the previous pass left under the same name. The descriptor
                // is write-only, so the run cannot read its output back through it.
                fd = ::open(out.c_str(), c.flags, 0600);
                ASSERT_GE(fd, 0);
                ASSERT_EQ(ssize_t(std::strlen(c.before)),
                          ::write(fd, c.before, std::strlen(c.before)));
            }
            Bytes got;
            const int result = CompressToStandardOutput(dir.File(fails ? "cut.wav" : "in.wav"), fd,
                                                        c.isPipe, &got);
            // A failing run must add nothing, so only the bytes written beforehand are expected
            // then.
            Bytes expected(c.before, c.before + std::strlen(c.before));
            if (!fails) expected.insert(expected.end(), file.begin(), file.end());
            if (!c.isPipe) {
                // The child's standard output is a duplicate of fd and shares its file offset, so
                // the parent can see here where the child left it. With "held\n" that is 5 plus
                // the compressed size.
                EXPECT_EQ(off_t(expected.size()), ::lseek(fd, 0, SEEK_CUR));
                ::close(fd);
                got = qortest::ReadFile(out);
            }
            EXPECT_EQ(fails ? ERROR_IO_READ : ERROR_SUCCESS, result);
            EXPECT_TRUE(expected == got) << got.size() << " bytes, not " << expected.size();
        }
    }
}

TEST(CompressOperation, NewCompressor) {
    std::unique_ptr<IVEQCompress> withoutCode(NewCompressor(nullptr));
    EXPECT_NE(nullptr, withoutCode);
    // The error pointer is optional. When given, it is written on success too, so 77 has to become
    // 0.
    int error = 77;
    std::unique_ptr<IVEQCompress> withCode(NewCompressor(&error));
    EXPECT_NE(nullptr, withCode);
    EXPECT_EQ(0, error);
}

}  // namespace
