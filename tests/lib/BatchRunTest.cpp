// Batch runs in the library: the output names, the refusals before any
// file runs, and a run in this process (so that the thread sanitizer sees
// the scheduler and its jobs) reporting each file once on the caller's
// thread, with outputs equal to one-file runs.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "lib/qor.h"
#include "support/TestSupport.h"

using qortest::Bytes;

// The ending that belongs to the mode is replaced whatever its case, and any other name has the
// new ending added to it. "wav" without a dot is a name, not an ending. Converting keeps the name,
// and verifying writes nothing, so its output name is empty.
TEST(BatchRun, OutputNames) {
    struct Case {
        const char* input;
        int mode;
        const char* output;
    } cases[] = {
        {"a.wav", QOR_BATCH_COMPRESS, "a.veq"},
        {"dir/A.WAV", QOR_BATCH_COMPRESS, "dir/A.veq"},
        {"a.wave", QOR_BATCH_COMPRESS, "a.wave.veq"},
        {"a", QOR_BATCH_COMPRESS, "a.veq"},
        {"wav", QOR_BATCH_COMPRESS, "wav.veq"},
        {"a.veq", QOR_BATCH_DECOMPRESS, "a.wav"},
        {"a.VeQ", QOR_BATCH_DECOMPRESS, "a.wav"},
        {"a.vlk", QOR_BATCH_DECOMPRESS, "a.vlk.wav"},
        {"a.veq", QOR_BATCH_CONVERT, "a.veq"},
        {"a.veq", QOR_BATCH_VERIFY, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(c.output, QorBatchOutputName(c.input, c.mode));
    }
}

namespace {

struct Recorder : IQorBatchReport {
    // Taken when the recorder is constructed, so it has to be made on the same thread that calls
    // RunBatch.
    std::thread::id caller = std::this_thread::get_id();
    std::vector<QorBatchFile> done;
    std::vector<int> progress;
    // Once set it stays set, so a single call from another thread is enough to fail the test. The
    // vectors have no lock, as both callbacks are expected on the caller's thread.
    bool elsewhere = false;
    void FileDone(const QorBatchFile& file) override {
        elsewhere |= std::this_thread::get_id() != caller;
        done.push_back(file);
    }
    void Progress(int percentDone) override {
        elsewhere |= std::this_thread::get_id() != caller;
        progress.push_back(percentDone);
    }
};

}  // namespace

// Each step mends the option that was wrong before and spoils another, so each refusal has one
// cause. The input is never created, and the code returned concerns the options, not the file.
TEST(BatchRun, BadOptionsRunNothing) {
    std::vector<QorBatchFile> files(1);
    files[0].input = "a.wav";
    QorBatchOptions options;
    options.mode = QOR_BATCH_COMPRESS;
    options.level = 2500;
    EXPECT_EQ(ERROR_BAD_PARAMETER, RunBatch(&files, options, nullptr, nullptr));
    options.level = 2000;
    options.threads = 0;
    EXPECT_EQ(ERROR_BAD_PARAMETER, RunBatch(&files, options, nullptr, nullptr));
    options.threads = 2;
    options.mode = 9;
    EXPECT_EQ(ERROR_BAD_PARAMETER, RunBatch(&files, options, nullptr, nullptr));
    // The mode is still the bad 9 here, yet the missing list gives its own code, so the list is
    // checked before the options.
    EXPECT_EQ(ERROR_INVALID_FUNCTION_PARAMETER, RunBatch(nullptr, options, nullptr, nullptr));
}

TEST(BatchRun, EachFileIsReportedOnceOnTheCallersThread) {
    qortest::TempDir dir;
    std::vector<QorBatchFile> files;
    for (int i = 0; i < 5; ++i) {
        qortest::WavSpec spec;
        // The third argument grows from 30000 to 310000 over the five files, so the jobs differ in
        // the work they take.
        spec.pcm = qortest::NoisePcm(2, 16, 30000 + 70000 * i, 20 + i, 2000);
        const std::string name = dir.File("f" + std::to_string(i) + ".wav");
        qortest::WriteFile(name, qortest::MakeWav(spec));
        QorBatchFile file;
        file.input = name;
        files.push_back(file);
    }
    // The same output twice: the second is refused before anything runs.
    files.push_back(files[0]);
    QorBatchOptions options;
    options.mode = QOR_BATCH_COMPRESS;
    options.level = 1000;
    options.threads = 4;
    Recorder recorder;
    // One refused file decides the result of the whole run, although the other five are still
    // compressed, as the loop below checks.
    EXPECT_EQ(ERROR_INVALID_OUTPUT_FILE, RunBatch(&files, options, nullptr, &recorder));
    EXPECT_FALSE(recorder.elsewhere);
    // The refused file is reported as well, so the six entries give six reports.
    ASSERT_EQ(files.size(), recorder.done.size());
    EXPECT_EQ(ERROR_INVALID_OUTPUT_FILE, recorder.done[0].result) << "settled first";
    EXPECT_FALSE(recorder.done[0].started);
    // Leaves out the last entry, the duplicate that was refused.
    for (size_t i = 0; i + 1 < files.size(); ++i) {
        SCOPED_TRACE(files[i].input);
        EXPECT_EQ(0, files[i].result);
        EXPECT_TRUE(files[i].started);
        int percent = 0, kill = 0;
        // Each round writes the same name again, and it is compared before the next round replaces
        // it.
        const std::string single = dir.File("single.veq");
        ASSERT_EQ(0, RunCompress(files[i].input.c_str(), single.c_str(), 1000, &percent, nullptr,
                                 &kill));
        EXPECT_TRUE(qortest::ReadFile(single) == qortest::ReadFile(files[i].output));
        // The size of the whole WAV file, header included, not just of its audio.
        EXPECT_EQ(static_cast<int64_t>(qortest::ReadFile(files[i].input).size()), files[i].wavBytes);
        EXPECT_EQ(static_cast<int64_t>(qortest::ReadFile(single).size()), files[i].compressedBytes);
        EXPECT_GT(files[i].audioMilliseconds, 0);
    }
    for (size_t i = 1; i < recorder.progress.size(); ++i)
        EXPECT_LE(recorder.progress[i - 1], recorder.progress[i]);

    // A set kill flag stops the batch before its files start.
    int kill = 1;
    // Without the duplicate, nothing in the list is refused for its output name, and the flag
    // alone decides each result.
    files.pop_back();
    // The outputs of the first run are still in the directory.
    options.replaceExisting = true;
    EXPECT_EQ(ERROR_USER_STOPPED_PROCESSING, RunBatch(&files, options, &kill, nullptr));
    // These entries still carried a result of 0 and started as true from the first run, so the
    // loop also shows that a new run resets them.
    for (const QorBatchFile& file : files) {
        EXPECT_FALSE(file.started);
        EXPECT_EQ(ERROR_USER_STOPPED_PROCESSING, file.result);
    }
}

// With fewer files than threads the files share the threads: each file
// started gets the free threads over the files left.
TEST(BatchRun, FewFilesShareTheThreads) {
    qortest::TempDir dir;
    qortest::WavSpec spec;
    spec.pcm = qortest::NoisePcm(1, 16, 5000, 3, 2000);
    for (const char* name : {"a.wav", "b.wav", "c.wav"})
        qortest::WriteFile(dir.File(name), qortest::MakeWav(spec));
    struct Case {
        std::vector<const char*> names;
        int threads;
        // The share of each file in starting order. For three files on 8 threads it is 8 / 3 = 2,
        // then 6 / 2 = 3, then the remaining 3.
        std::vector<int> shares;
    } cases[] = {
        {{"a.wav"}, 8, {8}},
        {{"a.wav", "b.wav"}, 8, {4, 4}},
        {{"a.wav", "b.wav", "c.wav"}, 8, {2, 3, 3}},
        {{"a.wav", "b.wav", "c.wav"}, 2, {1, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.names.size() << " files, " << c.threads << " threads");
        std::vector<QorBatchFile> files;
        for (const char* name : c.names) {
            QorBatchFile file;
            file.input = dir.File(name);
            files.push_back(file);
        }
        QorBatchOptions options;
        options.mode = QOR_BATCH_COMPRESS;
        options.threads = c.threads;
        // The rows use the same directory and names, so later rows find the outputs of earlier
        // ones in place.
        options.replaceExisting = true;
        ASSERT_EQ(0, RunBatch(&files, options, nullptr, nullptr));
        std::vector<int> shares;
        for (const QorBatchFile& file : files) shares.push_back(file.threads);
        // The share of the third file depends on timing, so this row is checked by range and its
        // listed shares are not compared.
        if (c.threads == 2) {
            // The third file starts once one of two ends, on one thread or,
            // when the other is about to end as well, on both.
            EXPECT_EQ(1, shares[0]);
            EXPECT_EQ(1, shares[1]);
            EXPECT_GE(shares[2], 1);
            EXPECT_LE(shares[2], 2);
        } else {
            EXPECT_EQ(c.shares, shares);
        }
    }
}
