// Running out of memory anywhere: every allocation of an operation is made to
// fail in turn (the Nth, N rising until a run sees no failure). No exception
// may leave the library, no step may hang, the code must be one of the error
// table's, and an existing output keeps its bytes; a run that still succeeds
// must give the same output as one without any failure. The replaced
// allocation functions (support/alloc) are why this is a test program of its
// own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "codec/KernelCheck.h"
#include "lib/qor.h"
#include "support/TestSupport.h"
#include "support/alloc/FailingAllocation.h"

namespace {

using qortest::Bytes;

// A generous bound for one run on a loaded machine or under a sanitizer; a
// run that waits on a job that never ran waits for ever.
const std::chrono::seconds STEP_LIMIT(120);

// What one step reports: the code, and whether an exception left it.
struct Outcome {
    int code = 0;
    bool escaped = false;
    bool failed = false;  // the chosen allocation was reached and failed
};

// Runs `body` with the Nth allocation from now failing (0: none), on a
// thread of its own so that a hang ends the test program instead of the
// suite's patience.
Outcome RunFailingAt(long n, const std::function<int()>& body) {
    Outcome outcome;
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::thread runner([&] {
        qortest::FailNthAllocation(n);
        try {
            outcome.code = body();
        } catch (...) {
            outcome.escaped = true;
        }
        outcome.failed = qortest::ArmedAllocationFailed();
        qortest::FailNthAllocation(0);
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
        finished.notify_one();
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (!finished.wait_for(lock, STEP_LIMIT, [&] { return done; })) {
            std::fprintf(stderr, "allocation %ld failing: the run did not end\n", n);
            std::abort();
        }
    }
    runner.join();
    return outcome;
}

// The allocations a run makes without a failure.
long AllocationsOf(const std::function<int()>& body) {
    long made = 0;
    RunFailingAt(0, [&] {
        const int code = body();
        made = qortest::AllocationsSinceArmed();
        return code;
    });
    return made;
}

// Every allocation in turn where a run makes few; where it makes many (the
// check build's kernel comparisons allocate on every slice), every stride-th,
// so that a loop stays within about RUNS runs.
long StrideFor(long allocations) {
    const long RUNS = 150;
    return allocations <= RUNS ? 1 : (allocations + RUNS - 1) / RUNS;
}

bool IsPublicFailure(int code) {
    return code != ERROR_SUCCESS && IsErrorCode(code);
}

// Two full frames and a few blocks of 8-bit mono: the least audio that
// gives a pipeline more than one frame.
const int BLOCKS = 2 * 294912 + 1000;

enum Operation { COMPRESS, DECOMPRESS, CONVERT };

// A short WAV file, the existing output a decompression replaces.
Bytes OtherWav() {
    qortest::WavSpec spec;
    spec.pcm = qortest::NoisePcm(2, 16, 100, 9, 1000);
    return qortest::MakeWav(spec);
}

QorOptions Threads(int threads) {
    QorOptions options;
    options.threads = threads;
    return options;
}

class FailingAllocation : public testing::Test {
protected:
    static void SetUpTestSuite() {
        s_dir = new qortest::TempDir;
        qortest::WavSpec spec;
        spec.channels = 1;
        spec.bits = 8;
        spec.pcm = qortest::NoisePcm(1, 8, BLOCKS, 5, 60);
        *s_pcm = spec.pcm;
        *s_wav = qortest::MakeWav(spec);
        qortest::WriteFile(s_dir->File("in.wav"), *s_wav);
        int percent = 0, kill = 0;
        ASSERT_EQ(0, RunCompress(s_dir->File("in.wav").c_str(), s_dir->File("in.veq").c_str(), 1000,
                                 &percent, nullptr, &kill));
        *s_veq = qortest::ReadFile(s_dir->File("in.veq"));
        ASSERT_EQ(0, RunConvert(s_dir->File("in.veq").c_str(), s_dir->File("conv.veq").c_str(),
                                2000, &percent, nullptr, &kill));
        *s_converted = qortest::ReadFile(s_dir->File("conv.veq"));
    }
    static void TearDownTestSuite() {
        delete s_dir;
        s_dir = nullptr;
    }

    // Fails each allocation of `run` in turn, over an existing output of the
    // kind it writes (`old`), and checks every outcome. `expected` is the
    // output a run without failure writes. Returns the number of runs.
    static long EveryAllocation(const std::function<int(const char*)>& run, const Bytes& expected,
                                const Bytes& old) {
        const std::string output = s_dir->File("out");
        qortest::WriteFile(output, old);
        const long allocations = AllocationsOf([&] { return run(output.c_str()); });
        // Else the replaced functions would not be the ones the library calls.
        EXPECT_GT(allocations, 10);
        const long stride = StrideFor(allocations);
        long n = 1;
        for (;; n += stride) {
            qortest::WriteFile(output, old);
            const Outcome outcome = RunFailingAt(n, [&] { return run(output.c_str()); });
            SCOPED_TRACE("allocation " + std::to_string(n) + " failing");
            EXPECT_FALSE(outcome.escaped);
            const Bytes now = qortest::ReadFile(output);
            if (outcome.code == ERROR_SUCCESS) {
                EXPECT_TRUE(now == expected) << "a run that succeeded wrote another file";
            } else {
                EXPECT_TRUE(outcome.failed) << "failed with " << outcome.code << " on its own";
                EXPECT_TRUE(IsPublicFailure(outcome.code)) << outcome.code;
                EXPECT_NE(ERROR_UNDEFINED, outcome.code);
                EXPECT_TRUE(now == old) << "the existing output changed, code " << outcome.code;
            }
            // Nothing beside the output: no temporary file stays.
            EXPECT_EQ(std::vector<std::string>({"conv.veq", "in.veq", "in.wav", "out"}),
                      qortest::FolderEntries(s_dir->path()));
            if (testing::Test::HasFailure() || !outcome.failed) break;
        }
        return n;
    }

    static void EveryAllocationAtOneAndFourThreads(Operation operation);

    static qortest::TempDir* s_dir;
    static Bytes* s_pcm;
    static Bytes* s_wav;
    static Bytes* s_veq;
    static Bytes* s_converted;
};

qortest::TempDir* FailingAllocation::s_dir = nullptr;
Bytes* FailingAllocation::s_pcm = new Bytes;
Bytes* FailingAllocation::s_wav = new Bytes;
Bytes* FailingAllocation::s_veq = new Bytes;
Bytes* FailingAllocation::s_converted = new Bytes;

// Each allocation of an operation failing in turn, at one and four threads,
// over an existing output of the kind it writes.
void FailingAllocation::EveryAllocationAtOneAndFourThreads(Operation operation) {
    const std::string input = operation == COMPRESS ? s_dir->File("in.wav") : s_dir->File("in.veq");
    const Bytes& expected =
        operation == COMPRESS ? *s_veq : (operation == DECOMPRESS ? *s_wav : *s_converted);
    const Bytes old =
        operation == COMPRESS ? *s_converted : (operation == DECOMPRESS ? OtherWav() : *s_veq);
    for (int threads : {1, 4}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        EveryAllocation(
            [&](const char* output) {
                int percent = 0, kill = 0;
                switch (operation) {
                    case COMPRESS:
                        return RunCompress(input.c_str(), output, 1000, &percent, nullptr, &kill,
                                           Threads(threads));
                    case DECOMPRESS:
                        return RunDecompress(input.c_str(), output, &percent, nullptr, &kill,
                                             Threads(threads));
                    case CONVERT:
                        break;
                }
                return RunConvert(input.c_str(), output, 2000, &percent, nullptr, &kill,
                                  Threads(threads));
            },
            expected, old);
    }
}

TEST_F(FailingAllocation, CompressOnOneAndFourThreads) {
    EveryAllocationAtOneAndFourThreads(COMPRESS);
}

TEST_F(FailingAllocation, DecompressOnOneAndFourThreads) {
    EveryAllocationAtOneAndFourThreads(DECOMPRESS);
}

TEST_F(FailingAllocation, ConvertOnOneAndFourThreads) {
    EveryAllocationAtOneAndFourThreads(CONVERT);
}

// The decompressor's own calls on a pipeline: reads across frames, a seek
// into the second frame and back to the start. Each call returns a public
// code; after a failure the object is only deleted, which must not wait on
// a job that never ran.
TEST_F(FailingAllocation, ReadAndSeekOnAPipeline) {
    const std::string input = s_dir->File("in.veq");
    const Bytes& pcm = *s_pcm;
    // The test's own storage is taken before the allocations count.
    Bytes got;
    got.reserve(321000);
    const char* failedCall = "";
    const auto run = [&] {
        int error = 0;
        std::unique_ptr<IVEQDecompress> decompressor(
            NewDecompressor(input.c_str(), &error, Threads(4)));
        if (!decompressor) {
            failedCall = "NewDecompressor";
            return error != 0 ? error : int(ERROR_UNDEFINED);
        }
        unsigned char buffer[9216];
        auto read = [&](int blocks) {
            while (blocks > 0) {
                int retrieved = 0;
                const int code = decompressor->ReadBlocks(
                    buffer, std::min(blocks, int(sizeof buffer)), &retrieved);
                if (code != 0) return code;
                if (retrieved <= 0) return int(ERROR_DECOMPRESSING_FRAME);
                got.insert(got.end(), buffer, buffer + retrieved);
                blocks -= retrieved;
            }
            return 0;
        };
        const struct {
            int seekTo;  // -1: no seek
            int blocks;
        } steps[] = {{-1, 20000}, {294912 + 500, 1000}, {0, 300000}};
        for (const auto& step : steps) {
            if (step.seekTo >= 0) {
                const int code = decompressor->SeekToBlock(step.seekTo);
                if (code != 0) {
                    failedCall = "SeekToBlock";
                    return code;
                }
            }
            const int code = read(step.blocks);
            if (code != 0) {
                failedCall = "ReadBlocks";
                return code;
            }
        }
        return 0;
    };
    const long allocations = AllocationsOf(run);
    EXPECT_GT(allocations, 10);
    const long stride = StrideFor(allocations);
    for (long n = 1;; n += stride) {
        got.clear();
        failedCall = "";
        const Outcome outcome = RunFailingAt(n, run);
        SCOPED_TRACE("allocation " + std::to_string(n) + " failing, " + std::string(failedCall));
        EXPECT_FALSE(outcome.escaped);
        if (outcome.code == ERROR_SUCCESS) {
            Bytes expected(pcm.begin(), pcm.begin() + 20000);
            expected.insert(expected.end(), pcm.begin() + 294912 + 500,
                            pcm.begin() + 294912 + 1500);
            expected.insert(expected.end(), pcm.begin(), pcm.begin() + 300000);
            EXPECT_TRUE(got == expected) << "the blocks differ from a run without failure";
        } else {
            EXPECT_TRUE(outcome.failed) << "failed with " << outcome.code << " on its own";
            EXPECT_TRUE(IsPublicFailure(outcome.code)) << outcome.code;
            // In the check build the kernel comparisons allocate inside a
            // frame's decoding, where a failure reads as damage: the -1 that
            // ReadBlocks gives for a damaged frame.
            if (!CHECK_KERNELS) {
                EXPECT_NE(ERROR_UNDEFINED, outcome.code);
            }
        }
        if (HasFailure() || !outcome.failed) break;
    }
}

}  // namespace
