// The batch form of the built qor: outputs beside their inputs, identical
// to one-file runs at -t1; existing outputs skipped unless -f; the summary
// counts and the exit status of the first failure; a stop by SIGINT that
// keeps finished outputs and leaves nothing else behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/TestSupport.h"

using namespace qortest;

namespace {

enum : int { BLOCKS_PER_FRAME = 294912 };

struct BatchRun {
    int status = -1;
    std::string err;
};

// qor with `arguments` in `folder`, standard output a pipe's end that is
// not a terminal; standard error is returned.
BatchRun RunIn(const std::string& folder, const std::string& arguments) {
    TempDir logs;
    BatchRun run;
    run.status = RunShell("cd " + Quote(folder) + " && " + QOR_BINARY + " " + arguments +
                          " </dev/null >/dev/null 2>" + Quote(logs.File("err")));
    const Bytes err = ReadFile(logs.File("err"));
    run.err.assign(err.begin(), err.end());
    return run;
}

// The bytes one-file qor writes for `input` with `mode` at -t1.
Bytes Single(const std::string& input, const std::string& mode) {
    TempDir dir;
    const std::string out = dir.File("out");
    EXPECT_EQ(0, RunShell(std::string(QOR_BINARY) + " " + Quote(input) + " " + Quote(out) + " " +
                          mode + " -t1 >/dev/null 2>&1"));
    return ReadFile(out);
}

std::string Summary(const std::string& err) {
    const size_t start = err.rfind("\n", err.size() - 2);
    return err.substr(start == std::string::npos ? 0 : start + 1);
}

std::string Counts(const std::string& err) {
    std::smatch counts;
    const std::string summary = Summary(err);
    if (!std::regex_search(summary, counts, std::regex("^\\w+: \\d+ done, \\d+ skipped, \\d+ failed")))
        return summary;
    return counts[0];
}

Bytes Wav(int channels, int bits, int blocks, uint32_t seed) {
    WavSpec spec;
    spec.channels = channels;
    spec.bits = bits;
    spec.pcm = NoisePcm(channels, bits, blocks, seed, bits == 8 ? 60 : 3000);
    return MakeWav(spec);
}

}  // namespace

TEST(Batch, OutputsSkipsFailuresAndTheStatusAtEveryThreadCount) {
    for (const char* threads : {"-t1", "-t8"}) {
        SCOPED_TRACE(threads);
        TempDir dir;
        // Three frames, so that with threads to spare its frames spread.
        WriteFile(dir.File("long.wav"), Wav(1, 8, 2 * BLOCKS_PER_FRAME + 1000, 1));
        WriteFile(dir.File("short.WAV"), Wav(2, 16, 20000, 2));
        WriteFile(dir.File("noext"), Wav(2, 24, 7000, 3));
        WriteFile(dir.File("kept.wav"), Wav(1, 16, 9000, 4));
        WriteFile(dir.File("notes.txt"), Bytes{'n', 'o', 't', 'e', 's'});
        // An older compressed file where kept.wav's output goes.
        ASSERT_EQ(0, RunIn(dir.path(), "kept.wav kept.veq -c1000").status);
        const Bytes old = ReadFile(dir.File("kept.veq"));

        // long.wav comes late, when threads are left over for its frames.
        const std::string files = "short.WAV missing.wav noext notes.txt kept.wav long.wav";
        BatchRun run = RunIn(dir.path(), std::string("-c2000 ") + threads + " " + files);
        EXPECT_EQ(1002 & 0xFF, run.status) << run.err;  // missing.wav fails first
        EXPECT_EQ("Finished: 3 done, 1 skipped, 2 failed", Counts(run.err)) << run.err;
        EXPECT_NE(std::string::npos, run.err.find("kept.wav: skipped, kept.veq exists")) << run.err;
        EXPECT_NE(std::string::npos, run.err.find("missing.wav: error 1002: invalid input file"));
        EXPECT_TRUE(std::regex_search(run.err, std::regex("\nshort\\.WAV: ok, \\d+\\.\\d\\d% of")));
        EXPECT_TRUE(ReadFile(dir.File("kept.veq")) == old);
        EXPECT_FALSE(FileExists(dir.File("notes.txt.veq")));
        const struct {
            const char* input;
            const char* output;
        } written[] = {{"long.wav", "long.veq"}, {"short.WAV", "short.veq"}, {"noext", "noext.veq"}};
        for (const auto& pair : written) {
            EXPECT_TRUE(ReadFile(dir.File(pair.output)) == Single(dir.File(pair.input), "-c2000"))
                << pair.output;
        }

        // -f replaces what exists, and only what it may.
        run = RunIn(dir.path(), std::string("-c2000 -f long.wav kept.wav ") + threads);
        EXPECT_EQ(0, run.status) << run.err;
        EXPECT_EQ("Finished: 2 done, 0 skipped, 0 failed", Counts(run.err)) << run.err;
        EXPECT_TRUE(ReadFile(dir.File("kept.veq")) == Single(dir.File("kept.wav"), "-c2000"));
        WriteFile(dir.File("short.veq"), Bytes{'x'});
        run = RunIn(dir.path(), std::string("-c2000 -f ") + threads + " short.WAV");
        EXPECT_EQ(1003 & 0xFF, run.status);
        EXPECT_NE(std::string::npos, run.err.find("short.veq exists and is not a compressed file"));
        EXPECT_TRUE(ReadFile(dir.File("short.veq")) == Bytes{'x'});

        // Convert in place: a file at the level already is skipped, another
        // becomes what a one-file convert writes.
        ASSERT_EQ(0, RunIn(dir.path(), "kept.wav kept3.veq -c1000").status);
        ASSERT_EQ(0, RunIn(dir.path(), "long.wav long3.veq -c3000").status);
        const Bytes atLevel = ReadFile(dir.File("long3.veq"));
        const Bytes converted = Single(dir.File("kept3.veq"), "-n3000");
        run = RunIn(dir.path(), std::string("-n3000 ") + threads + " kept3.veq long3.veq");
        EXPECT_EQ(0, run.status) << run.err;
        EXPECT_EQ("Finished: 1 done, 1 skipped, 0 failed", Counts(run.err)) << run.err;
        EXPECT_TRUE(ReadFile(dir.File("kept3.veq")) == converted);
        EXPECT_TRUE(ReadFile(dir.File("long3.veq")) == atLevel);

        // Decompress writes NAME.wav beside NAME.veq; verify writes nothing.
        TempDir back;
        for (const char* name : {"long.veq", "short.veq", "noext.veq"})
            WriteFile(back.File(name), ReadFile(dir.File(name)));
        // The refused -f run above left its stand-in there.
        WriteFile(back.File("short.veq"), Single(dir.File("short.WAV"), "-c2000"));
        run = RunIn(back.path(), std::string("-v ") + threads + " long.veq short.veq noext.veq");
        EXPECT_EQ(0, run.status) << run.err;
        EXPECT_EQ(3u, FolderEntries(back.path()).size());
        run = RunIn(back.path(), std::string("-d ") + threads + " long.veq short.veq noext.veq");
        EXPECT_EQ(0, run.status) << run.err;
        EXPECT_TRUE(ReadFile(back.File("long.wav")) == ReadFile(dir.File("long.wav")));
        EXPECT_TRUE(ReadFile(back.File("short.wav")) == ReadFile(dir.File("short.WAV")));
        EXPECT_TRUE(ReadFile(back.File("noext.wav")) == ReadFile(dir.File("noext")));

        // A whole tree through find and xargs -0, a name with a blank in it.
        ASSERT_EQ(0, RunShell("mkdir -p " + Quote(back.File("sub dir")) + " && mv " +
                              Quote(back.File("long.veq")) + " " + Quote(back.File("sub dir/a b.veq"))));
        run = RunIn(back.path(), std::string("-v ") + threads + " -- " + "'sub dir/a b.veq'");
        EXPECT_EQ(0, run.status) << run.err;
        TempDir logs;
        EXPECT_EQ(0, RunShell("cd " + Quote(back.path()) + " && find . -name '*.veq' -print0 | xargs -0 " +
                              QOR_BINARY + " -v " + threads + " 2>" + Quote(logs.File("err"))));
        const Bytes said = ReadFile(logs.File("err"));
        EXPECT_EQ("Finished: 3 done, 0 skipped, 0 failed", Counts(std::string(said.begin(), said.end())));
    }
}

// Ctrl-C in the middle of a batch: the outputs finished by then stay and are
// complete, nothing unfinished is left (not even hidden), an existing
// output that was not yet replaced keeps its bytes, and the status is 160.
TEST(Batch, ASignalStopsTheWholeBatch) {
    TempDir dir;
    enum : int { FILES = 8 };
    std::vector<std::string> names;
    for (int i = 0; i < FILES; ++i) {
        names.push_back("f" + std::to_string(i));
        WriteFile(dir.File(names.back() + ".wav"), Wav(2, 16, 2 * BLOCKS_PER_FRAME, 10 + i));
    }
    const std::string last = names.back();
    ASSERT_EQ(0, RunIn(dir.path(), last + ".wav " + last + ".veq -c1000").status);
    const Bytes old = ReadFile(dir.File(last + ".veq"));

    std::fflush(nullptr);
    const pid_t qor = fork();
    if (qor == 0) {
        if (chdir(dir.path().c_str()) != 0) _exit(127);
        const int err = open("../batch-err", O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(err, 2);
        std::vector<std::string> words = {QOR_BINARY, "-c4000", "-t2", "-f"};
        for (const std::string& name : names) words.push_back(name + ".wav");
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(&word[0]);
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    ASSERT_GT(qor, 0);
    // Stop once the first output is complete (it has its name only then).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    auto finished = [&] {
        int count = 0;
        for (int i = 0; i + 1 < FILES; ++i) count += FileExists(dir.File(names[i] + ".veq"));
        return count;
    };
    while (finished() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_GT(finished(), 0);
    kill(qor, SIGINT);
    int status = 0;
    ASSERT_EQ(qor, waitpid(qor, &status, 0));
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(160, WEXITSTATUS(status));
    const std::string errPath = dir.path() + "/../batch-err";
    const Bytes errBytes = ReadFile(errPath);
    std::remove(errPath.c_str());
    const std::string err(errBytes.begin(), errBytes.end());
    EXPECT_EQ(0u, Summary(err).rfind("Stopped: ", 0)) << err;
    EXPECT_LT(finished(), FILES - 1) << "the stop came too late to show anything";

    for (const std::string& entry : FolderEntries(dir.path()))
        EXPECT_NE('.', entry[0]) << "left behind: " << entry;
    for (int i = 0; i + 1 < FILES; ++i) {
        const std::string output = dir.File(names[i] + ".veq");
        if (FileExists(output)) {
            EXPECT_TRUE(ReadFile(output) == Single(dir.File(names[i] + ".wav"), "-c4000")) << output;
        }
    }
    const Bytes lastNow = ReadFile(dir.File(last + ".veq"));
    EXPECT_TRUE(lastNow == old || lastNow == Single(dir.File(last + ".wav"), "-c4000"));
}
