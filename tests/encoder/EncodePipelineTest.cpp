// Frames coded on several threads: the compressed bytes are the same for
// every thread count, whichever way the PCM is fed; errors come back as the
// first one in frame order; no more threads than frames, none left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "codec/WorkerPool.h"
#include "encoder/Compressor.h"
#include "io/InputSource.h"
#include "lib/qor.h"
#include "support/MemoryIO.h"
#include "support/TestSupport.h"

using namespace qortest;

namespace {

// The input sizes below are multiples of this with a small offset, which decides whether the last
// frame is full, one block short or just a few blocks long.
const int FRAME_BLOCKS = 294912;
// 1 repeats the reference run, so two single-threaded runs must agree as well. 8 and 16 exceed the
// frame count of every input except the one with 40 frames.
const int THREAD_COUNTS[] = {1, 2, 3, 8, 16};

// The threads besides the test's own. A sanitizer's runtime starts a helper
// thread of its own with the first thread; one is started first so that the
// baseline holds it.
int BaselineThreads();

// The inner braces matter: the pool is destroyed before the count is taken, so its own worker must
// be gone by then and what stays is the steady state. Call this before the run to be measured.
int BaselineThreads() {
    { CWorkerPool warmUp(1); }
    return ThreadsInProcess();
}

// Ignores the channel argument, which is what makes left and right equal. The unsigned product
// wraps modulo 2^32, and the shift keeps its top 12 bits, 0 to 4095, so samples run from -2048 to
// 2047. Block 0 gives -2048; block 1 gives 2531 - 2048 = 483.
int64_t SameOnBothChannels(int block, int, void*) {
    return static_cast<int64_t>((static_cast<uint32_t>(block) * 2654435761u) >> 20) - 2048;
}

// Noise with frame `silentFrame` (if any) all zeros.
Bytes NoiseWithSilentFrame(int channels, int bits, int blocks, int silentFrame) {
    Bytes pcm = NoisePcm(channels, bits, blocks, 7, bits == 8 ? 60 : 3000);
    if (silentFrame >= 0) {
        const size_t blockBytes = size_t(channels) * size_t(bits / 8);
        // For 16-bit stereo a block is 4 bytes, so silent frame 1 covers bytes 1179648 up to
        // 2359296. The end is clamped to the PCM size because the chosen frame may be a short last
        // one.
        const size_t from = size_t(silentFrame) * FRAME_BLOCKS * blockBytes;
        const size_t to = std::min(pcm.size(), from + FRAME_BLOCKS * blockBytes);
        // 8-bit PCM is unsigned: silence is 128.
        std::fill(pcm.begin() + from, pcm.begin() + to, bits == 8 ? 128 : 0);
    }
    return pcm;
}

enum Feed { APPEND, WRITE_BUFFER, PULL };

// Hands out PCM in whole blocks, as a WAV source would.
class CPcmSource : public CInputSource {
public:
    // The PCM is held by reference, not copied, so it must outlive the source.
    CPcmSource(const Bytes& pcm, int blockAlign) : m_pcm(pcm), m_blockAlign(blockAlign) {}
    // Running out of data is not an error: the last call hands out what is left, later ones report
    // 0 blocks, and the return code stays 0.
    int GetSamples(unsigned char* buffer, int blocks, int* blocksRetrieved) override {
        const int left = static_cast<int>((m_pcm.size() - m_at) / size_t(m_blockAlign));
        const int n = std::min(blocks, left);
        std::memcpy(buffer, m_pcm.data() + m_at, size_t(n) * size_t(m_blockAlign));
        m_at += size_t(n) * size_t(m_blockAlign);
        *blocksRetrieved = n;
        return 0;
    }
    int GetHeaderBytes(unsigned char*) override { return 0; }
    int GetTrailerBytes(unsigned char*) override { return 0; }

private:
    const Bytes& m_pcm;
    size_t m_at = 0;
    int m_blockAlign;
};

struct Outcome {
    // Filled after Complete succeeds; a run that stops earlier leaves it empty.
    Bytes file;
    int firstError = 0;  // the first nonzero code of any call
};

// Compresses `pcm` through the streaming calls, in portions that do not
// line up with frames. declaredBytes < 0: the PCM's own size; INT64_MAX:
// no size declared.
Outcome Compress(const Bytes& pcm, const WaveFormat& format, int level, int threads, Feed feed,
                 CMemoryIO* io = nullptr, int64_t declaredBytes = -1) {
    CMemoryIO ownIO;
    if (!io) io = &ownIO;
    Outcome run;
    // Later codes never replace the first nonzero one. The result is true on success, so a caller
    // can leave at the first failure.
    auto note = [&run](int code) {
        if (run.firstError == 0) run.firstError = code;
        return code == 0;
    };
    // Declared after ownIO, so it is destroyed first and the IO object is still there while the
    // compressor shuts down.
    CVEQCompress compressor(threads);
    // INT64_MAX does not fit an int; the next line replaces whatever this cast yields with -1, the
    // value passed for an undeclared length.
    int declared = static_cast<int>(declaredBytes < 0 ? int64_t(pcm.size()) : declaredBytes);
    if (declaredBytes == INT64_MAX) declared = -1;
    if (!note(compressor.StartOnIO(io, &format, declared, level, nullptr, -1))) return run;
    // Rounded down to whole blocks: 300004 bytes for a block of 4, 300006 for a block of 6. A
    // 16-bit stereo frame has 1179648 bytes, so the fourth portion straddles its end. For 8-bit
    // mono a portion is longer than a whole frame of 294912 bytes.
    const size_t portion = 300007 - 300007 % size_t(format.blockAlign);
    CPcmSource source(pcm, format.blockAlign);
    for (size_t at = 0; at < pcm.size();) {
        const size_t n = std::min(portion, pcm.size() - at);
        int taken = static_cast<int>(n);
        if (feed == APPEND) {
            if (!note(compressor.Append(pcm.data() + at, static_cast<int>(n)))) return run;
        } else if (feed == WRITE_BUFFER) {
            int freeBytes = 0;
            unsigned char* target = compressor.GetWriteBuffer(&freeBytes);
            // No code is recorded here, but the file stays empty, so the comparison with the
            // single-threaded file still fails.
            if (!target) return run;
            // The buffer may have less room than a portion; the rest is offered in the next round
            // because the loop advances by what was taken.
            taken = std::min(taken, freeBytes);
            std::memcpy(target, pcm.data() + at, size_t(taken));
            if (!note(compressor.CommitWriteBuffer(taken, true))) return run;
        } else {
            // The source keeps its own read position. `taken` comes back from the call and moves
            // `at` along with it, which is what ends the loop.
            if (!note(compressor.PullFromSource(&source, static_cast<int>(n), &taken))) return run;
        }
        at += size_t(taken);
    }
    if (note(compressor.Complete(nullptr, 0, 0))) run.file = io->bytes();
    return run;
}

struct Input {
    const char* name;
    int channels;
    int bits;
    int blocks;
    int silentFrame;  // -1: none
    bool leftEqualsRight;
    int level;
};

// leftEqualsRight takes precedence: silentFrame has no effect when it is set.
Bytes PcmOf(const Input& input) {
    if (input.leftEqualsRight)
        return MakePcm(input.channels, input.bits, input.blocks, SameOnBothChannels);
    return NoiseWithSilentFrame(input.channels, input.bits, input.blocks, input.silentFrame);
}

TEST(EncodePipeline, EveryThreadCountWritesTheSameFile) {
    // Levels are spread over the inputs instead of crossing every level with every shape. Frames
    // count from 0, so silent frame 1 of three is the middle one.
    const Input inputs[] = {
        {"one short frame", 2, 16, 4000, -1, false, 2000},
        {"one full frame", 1, 16, FRAME_BLOCKS, -1, false, 2000},
        {"two frames", 2, 16, 2 * FRAME_BLOCKS, -1, false, 2000},
        {"a short last frame", 2, 16, 2 * FRAME_BLOCKS + 12345, -1, false, 3000},
        {"8-bit mono", 1, 8, 3 * FRAME_BLOCKS + 77, -1, false, 2000},
        {"8-bit stereo", 2, 8, 2 * FRAME_BLOCKS + 5, -1, false, 1000},
        {"16-bit mono", 1, 16, 3 * FRAME_BLOCKS + 1, -1, false, 4000},
        {"24-bit stereo", 2, 24, 2 * FRAME_BLOCKS + 999, -1, false, 2000},
        {"24-bit mono", 1, 24, 2 * FRAME_BLOCKS + 3, -1, false, 5000},
        {"a silent middle frame", 2, 16, 3 * FRAME_BLOCKS - 100, 1, false, 2000},
        {"left equals right", 2, 16, 2 * FRAME_BLOCKS + 10, -1, true, 2000},
        {"about 40 frames", 1, 8, 39 * FRAME_BLOCKS + 4321, 20, false, 1000},
    };
    for (const Input& input : inputs) {
        SCOPED_TRACE(input.name);
        const Bytes pcm = PcmOf(input);
        const WaveFormat format = qortest::PcmFormat(input.channels, input.bits);
        const Outcome single = Compress(pcm, format, input.level, 1, APPEND);
        ASSERT_EQ(0, single.firstError);
        // Two empty files would compare equal, so an empty reference must stop the test.
        ASSERT_FALSE(single.file.empty());
        for (int threads : THREAD_COUNTS) {
            SCOPED_TRACE(threads);
            const Outcome run = Compress(pcm, format, input.level, threads, APPEND);
            EXPECT_EQ(0, run.firstError);
            EXPECT_TRUE(run.file == single.file) << "files differ";
        }
    }
}

TEST(EncodePipeline, EveryWayOfFeedingGivesTheSameFile) {
    // Four full frames and one of 31 blocks: five frames, more than the four threads, so frames
    // have to share threads.
    const Bytes pcm = NoisePcm(2, 16, 4 * FRAME_BLOCKS + 31, 11, 5000);
    const WaveFormat format = qortest::PcmFormat(2, 16);
    const Outcome single = Compress(pcm, format, 2000, 1, APPEND);
    ASSERT_EQ(0, single.firstError);
    for (Feed feed : {APPEND, WRITE_BUFFER, PULL}) {
        for (int threads : {1, 4}) {
            SCOPED_TRACE(testing::Message() << "feed " << feed << ", threads " << threads);
            const Outcome run = Compress(pcm, format, 2000, threads, feed);
            EXPECT_EQ(0, run.firstError);
            EXPECT_TRUE(run.file == single.file) << "files differ";
        }
    }
}

TEST(EncodePipeline, AStreamOfUndeclaredLengthGivesTheSameFile) {
    const WaveFormat format = qortest::PcmFormat(2, 16);
    // Less than one frame, exactly one, and three full frames plus 17 blocks. The reference is
    // itself a run without a declared size, so no equality with a declared run is claimed.
    for (int blocks : {5000, FRAME_BLOCKS, 3 * FRAME_BLOCKS + 17}) {
        SCOPED_TRACE(blocks);
        const Bytes pcm = NoisePcm(2, 16, blocks, 21, 2500);
        CMemoryIO singleIO, threadedIO;
        const Outcome single = Compress(pcm, format, 2000, 1, APPEND, &singleIO, INT64_MAX);
        ASSERT_EQ(0, single.firstError);
        const Outcome threaded = Compress(pcm, format, 2000, 8, APPEND, &threadedIO, INT64_MAX);
        EXPECT_EQ(0, threaded.firstError);
        EXPECT_TRUE(threaded.file == single.file) << "files differ";
    }
}

TEST(EncodePipeline, TheFirstErrorInFrameOrderReachesTheCaller) {
    const WaveFormat format = qortest::PcmFormat(1, 16);
    // Five frames at 2 bytes a block. The first case declares 1179648 bytes, which is two frames,
    // so the third meets the limit while later ones may already be in work.
    const Bytes pcm = NoisePcm(1, 16, 5 * FRAME_BLOCKS, 3, 2000);
    struct Case {
        const char* name;
        int64_t declaredBytes;
        bool failWrites;
    } const cases[] = {
        // The seek table holds two frames; the third is refused.
        {"more frames than declared", 2 * FRAME_BLOCKS * 2, false},
        {"no frame reaches the output", -1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set by the pass with one thread, which therefore has to come first in the list.
        int expected = 0;
        for (int threads : {1, 8}) {
            SCOPED_TRACE(threads);
            CMemoryIO io;
            Outcome run;
            if (c.failWrites) {
                CVEQCompress compressor(threads);
                ASSERT_EQ(0,
                          compressor.StartOnIO(&io, &format, int(pcm.size()), 2000, nullptr, -1));
                // Switched on after StartOnIO has succeeded, so the failure falls on the frames
                // and not on the start. Compress() offers no place to do this between its calls.
                io.FailWrites(true);
                int code = compressor.Append(pcm.data(), int(pcm.size()));
                // Either call may be the one that reports the failure, so the first nonzero code
                // counts.
                if (code == 0) code = compressor.Complete(nullptr, 0, 0);
                run.firstError = code;
            } else {
                run = Compress(pcm, format, 2000, threads, APPEND, &io, c.declaredBytes);
            }
            // Without this, two runs that both wrongly succeed would match each other.
            EXPECT_NE(0, run.firstError);
            if (threads == 1) expected = run.firstError;
            EXPECT_EQ(expected, run.firstError);
        }
    }
}

// The console's way in: a WAV file, a progress callback and the kill flag.
int* g_killFlag = nullptr;
// The callback receives nothing but the progress value, so its settings and findings are kept in
// globals that each test sets before a run.
int g_raiseAt = 0;
int g_mostThreadsSeen = 0;

// Samples the thread count at each progress call, so the maximum covers those moments. The
// threshold is tested with >= because progress may jump past the exact value. A null flag means
// count without stopping.
void WatchProgress(int percentDone) {
    g_mostThreadsSeen = std::max(g_mostThreadsSeen, ThreadsInProcess());
    if (g_killFlag && percentDone >= g_raiseAt) *g_killFlag = 1;
}

TEST(EncodePipeline, NeverMoreThreadsThanFramesAndNoneLeftAfterwards) {
    struct Case {
        int blocks;
        int extraThreads;  // most worker threads while the file is coded
    } const cases[] = {
        {FRAME_BLOCKS, 0},
        {FRAME_BLOCKS - 1, 0},
        {3 * FRAME_BLOCKS - 7, 3},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.blocks);
        WavSpec spec;
        spec.channels = 1;
        spec.pcm = NoisePcm(1, 16, c.blocks, 5, 1000);
        WriteFile(dir.File("in.wav"), MakeWav(spec));
        // Taken anew for each case, before the run, so both checks below compare with the state
        // just ahead of it.
        const int before = BaselineThreads();
        g_killFlag = nullptr;
        g_mostThreadsSeen = 0;
        int percent = 0, kill = 0;
        QorOptions options;
        options.threads = 8;
        ASSERT_EQ(0, RunCompress(dir.File("in.wav").c_str(), dir.File("out.veq").c_str(), 1000,
                                 &percent, WatchProgress, &kill, options));
        // Where the count cannot be relied on, the run itself is still checked and the thread
        // checks are skipped.
        if (!ThreadCountsAreExact()) continue;
        EXPECT_LE(g_mostThreadsSeen, before + c.extraThreads);
        EXPECT_EQ(before, ThreadsInProcess());
    }
}

TEST(EncodePipeline, TheKillFlagStopsEveryThreadWith4000) {
    TempDir dir;
    WavSpec spec;
    // Twelve frames for eight threads, so frames can still be waiting when the flag goes up early.
    spec.pcm = NoisePcm(2, 16, 12 * FRAME_BLOCKS, 9, 4000);
    WriteFile(dir.File("in.wav"), MakeWav(spec));
    const int before = BaselineThreads();
    for (int raiseAt : {1, 40000, 90000}) {
        SCOPED_TRACE(raiseAt);
        int percent = 0, kill = 0;
        g_killFlag = &kill;
        g_raiseAt = raiseAt;
        g_mostThreadsSeen = 0;
        QorOptions options;
        options.threads = 8;
        EXPECT_EQ(ERROR_USER_STOPPED_PROCESSING,
                  RunCompress(dir.File("in.wav").c_str(), dir.File("out.veq").c_str(), 2000,
                              &percent, WatchProgress, &kill, options));
        if (ThreadCountsAreExact()) {
            // Shows that workers really existed; otherwise the check that none remain would pass
            // trivially.
            EXPECT_GT(g_mostThreadsSeen, before) << "the frames were coded on worker threads";
            EXPECT_EQ(before, ThreadsInProcess());
        }
        // The flag lives in this round of the loop, so the global must not keep pointing at it.
        g_killFlag = nullptr;
    }
}

TEST(EncodePipeline, CompressAndConvertWriteTheSameFileAtEightThreads) {
    TempDir dir;
    WavSpec spec;
    spec.pcm = NoisePcm(2, 16, 3 * FRAME_BLOCKS + 999, 13, 3000);
    // A LIST chunk with a little-endian length of 4 and four data bytes. With the trailer below,
    // it puts bytes other than PCM on both sides of the audio.
    spec.chunksAfterFmt = {'L', 'I', 'S', 'T', 4, 0, 0, 0, 'a', 'b', 'c', 'd'};
    spec.trailer = {'t', 'r', 'a', 'i', 'l'};
    WriteFile(dir.File("in.wav"), MakeWav(spec));
    Bytes compressed, converted;
    for (int threads : {1, 8}) {
        SCOPED_TRACE(threads);
        QorOptions options;
        options.threads = threads;
        int percent = 0, kill = 0;
        ASSERT_EQ(0, RunCompress(dir.File("in.wav").c_str(), dir.File("a.veq").c_str(), 1000,
                                 &percent, nullptr, &kill, options));
        // Converts the file this same pass has just written. The compressed files are compared
        // first, so a difference there is seen apart from one that arises in converting.
        ASSERT_EQ(0, RunConvert(dir.File("a.veq").c_str(), dir.File("b.veq").c_str(), 2000,
                                &percent, nullptr, &kill, options));
        if (threads == 1) {
            // Kept in memory because the pass with eight threads overwrites both files.
            compressed = ReadFile(dir.File("a.veq"));
            converted = ReadFile(dir.File("b.veq"));
        } else {
            EXPECT_TRUE(ReadFile(dir.File("a.veq")) == compressed) << "compressed files differ";
            EXPECT_TRUE(ReadFile(dir.File("b.veq")) == converted) << "converted files differ";
        }
    }
}

TEST(EncodePipeline, ThreadCountsOutsideTheRangeAreRefused) {
    TempDir dir;
    WavSpec spec;
    spec.pcm = NoisePcm(2, 16, 100, 1, 100);
    WriteFile(dir.File("in.wav"), MakeWav(spec));
    for (int threads : {0, -1, 257}) {
        SCOPED_TRACE(threads);
        QorOptions options;
        options.threads = threads;
        // error is cleared in each round, so the code checked below must come from that round's
        // NewCompressor call.
        int percent = 0, kill = 0, error = 0;
        EXPECT_EQ(ERROR_BAD_PARAMETER,
                  RunCompress(dir.File("in.wav").c_str(), dir.File("out.veq").c_str(), 2000,
                              &percent, nullptr, &kill, options));
        // Nothing else in this test creates the output, so its absence shows that the refusal
        // comes without leaving a file behind.
        EXPECT_FALSE(FileExists(dir.File("out.veq")));
        EXPECT_EQ(nullptr, NewCompressor(&error, options));
        EXPECT_EQ(ERROR_BAD_PARAMETER, error);
    }
}

}  // namespace
