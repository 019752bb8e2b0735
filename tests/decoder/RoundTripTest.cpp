// Whole files through compress and decompress: every level and sample format,
// the signals that exercise the special frames, frame-boundary lengths, WAV
// files with extra chunks and trailing bytes, and standard streams.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "format/FileLayout.h"
#include "lib/qor.h"
#include "support/TestSupport.h"

using qortest::Bytes;

namespace {

int64_t Silence(int, int, void*) {
    return 0;
}

// Ignores the channel, so left and right are identical in stereo. Values run from -10000 to 9999:
// block 1 gives 7919 - 10000 = -2081, block 3 gives 23757 % 20000 - 10000 = -6243.
int64_t SameBothSides(int block, int, void*) {
    return static_cast<int64_t>((block * 7919) % 20000) - 10000;
}

// Full-scale square wave, 64 blocks per half period; context holds the bits.
int64_t FullScaleSquare(int block, int channel, void* context) {
    const int bits = *static_cast<int*>(context);
    const int64_t top = (int64_t{1} << (bits - 1)) - 1;
    // Adding the channel shifts the second channel by half a period, so stereo sides sit at
    // opposite extremes. In blocks 0 to 63 of a 16-bit signal, left is 32767 and right is -32768,
    // a difference of 65535 that needs more than 16 bits.
    const bool high = ((block / 64) + channel) % 2 == 0;
    return high ? top : -top - 1;
}

// Compresses `wav` at `level`, decompresses it again and checks the bytes.
void ExpectRoundTrip(const Bytes& wav, int level) {
    qortest::TempDir dir;
    const std::string in = dir.File("in.wav");
    const std::string veq = dir.File("in.veq");
    const std::string out = dir.File("out.wav");
    qortest::WriteFile(in, wav);
    int percent = 0;
    int kill = 0;
    // A failed ASSERT returns from this helper only; the loops that call it go on with their next
    // case.
    ASSERT_EQ(0, RunCompress(in.c_str(), veq.c_str(), level, &percent, nullptr, &kill));
    ASSERT_EQ(0, RunVerify(veq.c_str(), &percent, nullptr, &kill));
    ASSERT_EQ(0, RunDecompress(veq.c_str(), out.c_str(), &percent, nullptr, &kill));
    const Bytes back = qortest::ReadFile(out);
    ASSERT_EQ(wav.size(), back.size());
    // Compared as a plain bool, so a mismatch does not print both files in full.
    EXPECT_TRUE(wav == back);
}

Bytes Wav(int channels, int bits, Bytes pcm) {
    qortest::WavSpec spec;
    spec.channels = channels;
    spec.bits = bits;
    spec.pcm = std::move(pcm);
    return qortest::MakeWav(spec);
}

}  // namespace

TEST(RoundTripTest, EveryLevelAndFormat) {
    for (int level = 1000; level <= 6000; level += 1000) {
        for (int bits : {8, 16, 24}) {
            for (int channels : {1, 2}) {
                SCOPED_TRACE("level " + std::to_string(level) + ", " + std::to_string(bits) +
                             " bits, " + std::to_string(channels) + " channels");
                // Loud but below full scale at each depth: 100 of 127, 20000 of 32767, 4000000 of
                // 8388607.
                const int amplitude = bits == 8 ? 100 : bits == 16 ? 20000 : 4000000;
                ExpectRoundTrip(
                    Wav(channels, bits,
                        qortest::NoisePcm(channels, bits, 1500, level + bits, amplitude)),
                    level);
            }
        }
    }
}

TEST(RoundTripTest, SignalsThatMakeSpecialFrames) {
    struct Case {
        const char* name;
        int channels;
        int bits;
        int64_t (*sample)(int, int, void*);
    } cases[] = {
        {"silence, 16-bit stereo", 2, 16, Silence},
        {"silence, 16-bit mono", 1, 16, Silence},
        {"silence, 8-bit stereo", 2, 8, Silence},
        {"silence, 24-bit mono", 1, 24, Silence},
        {"left equals right, 16-bit", 2, 16, SameBothSides},
        {"left equals right, 24-bit", 2, 24, SameBothSides},
        {"full-scale square, 8-bit stereo", 2, 8, FullScaleSquare},
        {"full-scale square, 16-bit stereo", 2, 16, FullScaleSquare},
        {"full-scale square, 16-bit mono", 1, 16, FullScaleSquare},
        {"full-scale square, 24-bit stereo", 2, 24, FullScaleSquare},
    };
    for (int level : {2000, 5000}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(level));
            // MakePcm passes this on as the untyped context, which only FullScaleSquare reads. The
            // case is const, so a mutable copy supplies the pointer.
            int bits = c.bits;
            ExpectRoundTrip(Wav(c.channels, c.bits,
                                qortest::MakePcm(c.channels, c.bits, 3000, c.sample, &bits)),
                            level);
        }
    }
}

// One block, four blocks, exactly one full frame, and one block more than a frame, which leaves a
// single block for the last frame.
TEST(RoundTripTest, LengthsAroundTheFrameSize) {
    struct Case {
        int blocks;
        int channels;
        int bits;
    } cases[] = {
        {1, 2, 16},
        {4, 1, 16},
        {BLOCKS_PER_FRAME, 1, 8},
        {BLOCKS_PER_FRAME + 1, 2, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.blocks) + " blocks");
        ExpectRoundTrip(
            Wav(c.channels, c.bits,
                qortest::NoisePcm(c.channels, c.bits, c.blocks, 11, c.bits == 8 ? 60 : 9000)),
            1000);
    }
}

TEST(RoundTripTest, KeepsChunksBeforeAndBytesAfterTheData) {
    qortest::WavSpec spec;
    spec.channels = 2;
    spec.bits = 16;
    qortest::AppendText(&spec.chunksBeforeFmt, "JUNK");
    // Both chunk sizes here are even, so no RIFF pad byte is needed after the contents.
    qortest::AppendLE32(&spec.chunksBeforeFmt, 6);
    qortest::AppendText(&spec.chunksBeforeFmt, "abcdef");
    qortest::AppendText(&spec.chunksAfterFmt, "LIST");
    qortest::AppendLE32(&spec.chunksAfterFmt, 4);
    qortest::AppendText(&spec.chunksAfterFmt, "INFO");
    spec.pcm = qortest::NoisePcm(2, 16, 5000, 3, 12000);
    // Plain text without a chunk header, so it can only come back if the bytes after the data are
    // kept as they are.
    qortest::AppendText(&spec.trailer, "cue and other trailing bytes");
    ExpectRoundTrip(qortest::MakeWav(spec), 3000);
}

namespace {

// Runs `job` in a child process with descriptor `fd` of the child replaced
// by `replacement`; returns the child's result.
template <class Job>
int InChild(int fd, int replacement, Job job) {
    // Text still buffered at the fork would be copied into the child and could be written twice.
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(replacement, fd);
        // _exit ends the child without the exit handlers and stream flushes it inherited from the
        // test process. An exit status holds 8 bits, so a result of 1000 would arrive as 232.
        _exit(job() & 0xFF);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // -1 marks a child that did not exit normally, for example one ended by a signal; it cannot
    // clash with an exit status of 0 to 255.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(RoundTripTest, DecompressesToStandardOutputThroughAPipe) {
    qortest::TempDir dir;
    // 40000 blocks of 4 bytes make 160000 bytes of samples, more than a pipe usually buffers, so
    // the child depends on the parent reading while it writes.
    const Bytes wav = Wav(2, 16, qortest::NoisePcm(2, 16, 40000, 5, 8000));
    qortest::WriteFile(dir.File("in.wav"), wav);
    const std::string veq = dir.File("in.veq");
    int percent = 0, kill = 0;
    ASSERT_EQ(0,
              RunCompress(dir.File("in.wav").c_str(), veq.c_str(), 2000, &percent, nullptr, &kill));

    int pipeFds[2];
    ASSERT_EQ(0, pipe(pipeFds));
    // Buffered test output must go out first, since standard output becomes the pipe in the child
    // and stray text there would mix with the WAV bytes.
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipeFds[0]);
        dup2(pipeFds[1], STDOUT_FILENO);
        close(pipeFds[1]);
        int p = 0, k = 0;
        _exit(RunDecompress(veq.c_str(), "-", &p, nullptr, &k) == 0 ? 0 : 1);
    }
    // While the parent holds a write end, read never reports the end of the data and the loop
    // below would hang.
    close(pipeFds[1]);
    Bytes received;
    unsigned char chunk[65536];
    ssize_t n;
    // The pipe is drained before waitpid; in the other order, a child blocked on a full pipe would
    // never exit.
    while ((n = read(pipeFds[0], chunk, sizeof chunk)) > 0)
        received.insert(received.end(), chunk, chunk + n);
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
    EXPECT_TRUE(wav == received);
}

TEST(RoundTripTest, CompressedStandardInputFromAFileOrAPipe) {
    qortest::TempDir dir;
    qortest::WriteFile(dir.File("in.wav"), Wav(1, 16, qortest::NoisePcm(1, 16, 2000, 9, 500)));
    const std::string veq = dir.File("in.veq");
    int percent = 0, kill = 0;
    ASSERT_EQ(0,
              RunCompress(dir.File("in.wav").c_str(), veq.c_str(), 1000, &percent, nullptr, &kill));
    const Bytes file = qortest::ReadFile(veq);
    ASSERT_LT(file.size(), 60000u);  // fits into the pipe before the child reads

    auto verifyStdin = [] {
        int p = 0, k = 0;
        return RunVerify("-", &p, nullptr, &k);
    };
    // Redirected from the file itself: seekable, decodes.
    const int fileFd = open(veq.c_str(), O_RDONLY);
    ASSERT_GE(fileFd, 0);
    EXPECT_EQ(0, InChild(STDIN_FILENO, fileFd, verifyStdin));
    close(fileFd);

    // From a pipe: read front to back, decodes all the same.
    int pipeFds[2];
    ASSERT_EQ(0, pipe(pipeFds));
    ASSERT_EQ(static_cast<ssize_t>(file.size()), write(pipeFds[1], file.data(), file.size()));
    // Closed before InChild forks, so the child inherits no write end and sees the end of input
    // after the last byte.
    close(pipeFds[1]);
    EXPECT_EQ(0, InChild(STDIN_FILENO, pipeFds[0], verifyStdin));
    close(pipeFds[0]);
}
