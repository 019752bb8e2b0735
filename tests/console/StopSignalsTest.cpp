// Stopping by signal: SIGINT, SIGTERM and SIGHUP set the kill flag of a
// running operation, the real qor stops mid-compress with 4000 and leaves the
// old output as it was, and a second signal ends the process at once. A file
// size limit fails a write without ending the process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "console/ConsoleDriver.h"
#include "console/StopSignals.h"
#include "lib/qor.h"
#include "support/TestSupport.h"

using namespace qortest;

namespace {

bool IsDefault(int signal) {
    struct sigaction current {};
    sigaction(signal, nullptr, &current);
    return current.sa_handler == SIG_DFL;
}

bool IsIgnored(int signal) {
    struct sigaction current {};
    sigaction(signal, nullptr, &current);
    return current.sa_handler == SIG_IGN;
}

// What the fake operation saw after raising its signal.
int g_signal = 0;
int g_flagAfterSignal = 0;
bool g_othersDefault = false;
bool g_hangupIgnored = false;

int StopItself(const char*, const char*, int, int*, ProgressCallback, int* killFlag,
               const QorOptions&) {
    g_hangupIgnored = IsIgnored(SIGHUP);
    raise(g_signal);
    g_flagAfterSignal = *killFlag;
    // A second signal would now end the process: no handler is left.
    g_othersDefault = IsDefault(SIGINT) && IsDefault(SIGTERM);
    return *killFlag != 0 ? ERROR_USER_STOPPED_PROCESSING : ERROR_SUCCESS;
}

int OneThread() {
    return 1;
}

int RunStoppingConsole(int signal, bool stopOnSignals) {
    g_signal = signal;
    g_flagAfterSignal = 0;
    std::vector<std::string> words = {"qor", "-", "out.veq", "-c2000"};
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(&word[0]);
    ConsoleEnvironment environment;
    environment.out = std::tmpfile();
    environment.err = std::tmpfile();
    environment.outputIsTerminal = false;
    environment.operations = {StopItself, nullptr, nullptr, nullptr, OneThread, nullptr};
    environment.stopOnSignals = stopOnSignals;
    const int result = RunConsole(static_cast<int>(argv.size()), argv.data(), environment);
    std::fclose(environment.out);
    std::fclose(environment.err);
    return result;
}

// The bit of `signal` in a "Sig...:" mask line of /proc/<pid>/status.
bool MaskHas(pid_t pid, const char* field, int signal) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) != 0) continue;
        const unsigned long long mask = std::strtoull(line.c_str() + line.find('\t'), nullptr, 16);
        return (mask >> (signal - 1)) & 1u;
    }
    return false;
}

bool NamedTemporaryExists(const std::string& folder) {
    for (const std::string& name : FolderEntries(folder))
        if (name.rfind(".out.veq.", 0) == 0) return true;
    return false;
}

// The temporary output, with a name or (where the system has them) without.
bool TemporaryFileExists(const std::string& folder, pid_t qor) {
    return NamedTemporaryExists(folder) || !UnnamedFileIn(qor, folder).empty();
}

bool WaitFor(bool (*condition)(const std::string&, pid_t), const std::string& folder, pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition(folder, pid)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A real qor compressing `input` into `output` on one thread, at a level
// slow enough that there is time to stop it mid-run, and fast enough that a
// stop after the current frame is quick under an emulator too; its standard
// error goes to a file.
pid_t StartQor(const std::string& input, const std::string& output, const std::string& errors) {
    return StartWithErrorsTo(QOR_BINARY, {"qor", input, output, "-c3000", "-t1"}, errors);
}

// A real qor run with `arguments` under a file size limit of `limitBytes`,
// as `ulimit -f` sets it; its standard error goes to a file. Returns the
// wait status.
int RunQorUnderFileSizeLimit(const std::vector<std::string>& arguments, rlim_t limitBytes,
                             const std::string& errors) {
    std::vector<std::string> words = arguments;
    words.insert(words.begin(), "qor");
    const pid_t child = StartWithErrorsTo(QOR_BINARY, words, errors, [limitBytes] {
        const struct rlimit limit = {limitBytes, limitBytes};
        return setrlimit(RLIMIT_FSIZE, &limit) == 0;
    });
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) return -1;
    return status;
}

class RealQor : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(0, mkdir(m_folder.c_str(), 0755));
        // Eight frames of noise: long enough to be stopped mid-compress.
        WavSpec spec;
        spec.pcm = NoisePcm(2, 16, 8 * 294912, 11, 12000);
        WriteFile(m_input, MakeWav(spec));
        WriteFile(m_output, m_old);
        struct stat status {};
        ASSERT_EQ(0, stat(m_output.c_str(), &status));
        m_inode = status.st_ino;
    }

    void ExpectOldOutput() {
        EXPECT_EQ(m_old, ReadFile(m_output));
        struct stat status {};
        ASSERT_EQ(0, stat(m_output.c_str(), &status));
        EXPECT_EQ(m_inode, status.st_ino);
    }

    TempDir m_dir;
    const std::string m_folder = m_dir.File("out");
    const std::string m_input = m_dir.File("long.wav");
    const std::string m_output = m_folder + "/out.veq";
    const std::string m_errors = m_dir.File("errors.txt");
    // An old compressed file (its magic is what makes it one) and an old WAV
    // file: what these outputs may replace.
    const Bytes m_old = {'Q', 'O', 'R', ' ', 'o', 'l', 'd'};
    const Bytes m_oldWav = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'o', 'l', 'd'};
    ino_t m_inode = 0;
};

}  // namespace

TEST(StopSignals, EachSignalSetsTheKillFlagOnce) {
    const bool hangupWasIgnored = IsIgnored(SIGHUP);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        if (hangupWasIgnored && signal == SIGHUP) continue;
        EXPECT_EQ(ERROR_USER_STOPPED_PROCESSING, RunStoppingConsole(signal, true));
        EXPECT_NE(0, g_flagAfterSignal);
        EXPECT_NE(-1, g_flagAfterSignal);  // -1 would only pause
        EXPECT_TRUE(g_othersDefault);
        // What the signals did before is restored.
        EXPECT_TRUE(IsDefault(SIGINT) && IsDefault(SIGTERM));
    }
}

TEST(StopSignals, AnIgnoredSignalStaysIgnored) {
    void (*saved)(int) = std::signal(SIGHUP, SIG_IGN);
    {
        int flag = 0;
        CStopSignals stop(&flag);
        EXPECT_TRUE(IsIgnored(SIGHUP));
        EXPECT_FALSE(IsDefault(SIGINT));
        raise(SIGHUP);
        EXPECT_EQ(0, flag);
    }
    EXPECT_TRUE(IsIgnored(SIGHUP));
    std::signal(SIGHUP, saved);
}

TEST(StopSignals, WithoutTheOptionNoHandlerIsInstalled) {
    // SIGCHLD is harmless when raised: ignored by default.
    EXPECT_EQ(ERROR_SUCCESS, RunStoppingConsole(SIGCHLD, false));
    EXPECT_EQ(0, g_flagAfterSignal);
    EXPECT_TRUE(g_othersDefault);
}

TEST_F(RealQor, ASignalMidCompressStopsWith4000AndKeepsTheOldOutput) {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        const pid_t qor = StartQor(m_input, m_output, m_errors);
        ASSERT_GT(qor, 0);
        // The temporary output exists once compression has started.
        ASSERT_TRUE(
            WaitFor([](const std::string& f, pid_t pid) { return TemporaryFileExists(f, pid); },
                    m_folder, qor));
        ASSERT_TRUE(MaskHas(qor, "SigCgt:", signal));
        kill(qor, signal);
        int status = 0;
        ASSERT_EQ(qor, waitpid(qor, &status, 0));
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(160, WEXITSTATUS(status));
        const Bytes errors = ReadFile(m_errors);
        EXPECT_EQ("\nError: 4000: user stopped processing\n\n",
                  std::string(errors.begin(), errors.end()));
        ExpectOldOutput();
        EXPECT_EQ(std::vector<std::string>{"out.veq"}, FolderEntries(m_folder));
    }
}

TEST_F(RealQor, AFileSizeLimitFailsTheWriteWith1001AndKeepsTheOldOutput) {
    const std::string veq = m_dir.File("long.veq");
    ASSERT_EQ(0, RunCompress(m_input.c_str(), veq.c_str(), 1000, nullptr, nullptr, nullptr));
    const std::string wavOutput = m_folder + "/out.wav";
    WriteFile(wavOutput, m_oldWav);
    struct Case {
        std::vector<std::string> arguments;
        std::string output;
    };
    const Case cases[] = {
        {{m_input, m_output, "-c1000", "-t1"}, m_output},
        {{m_input, m_output, "-c1000", "-t4"}, m_output},
        {{veq, wavOutput, "-d", "-t1"}, wavOutput},
        {{veq, wavOutput, "-d", "-t4"}, wavOutput},
        {{veq, m_output, "-n2000", "-t1"}, m_output},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments[2] + " " + c.arguments[3]);
        // Far less than any of the outputs.
        const int status = RunQorUnderFileSizeLimit(c.arguments, 64 * 1024, m_errors);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(ERROR_IO_WRITE % 256, WEXITSTATUS(status));
        const Bytes errors = ReadFile(m_errors);
        EXPECT_EQ("\nError: 1001: I/O write error\n\n", std::string(errors.begin(), errors.end()));
        EXPECT_EQ(c.output == wavOutput ? m_oldWav : m_old, ReadFile(c.output));
        EXPECT_EQ((std::vector<std::string>{"out.veq", "out.wav"}), FolderEntries(m_folder));
    }
    ExpectOldOutput();
}

TEST_F(RealQor, ASecondSignalEndsTheProcessAtOnce) {
    const pid_t qor = StartQor(m_input, m_output, m_errors);
    ASSERT_GT(qor, 0);
    ASSERT_TRUE(WaitFor([](const std::string& f, pid_t pid) { return TemporaryFileExists(f, pid); },
                        m_folder, qor));
    // The system's mask of caught signals is qor's own unless an emulator
    // runs it (and catches everything, SIGUSR2 included, for its guest).
    const bool maskIsOwn = !MaskHas(qor, "SigCgt:", SIGUSR2);
    kill(qor, SIGINT);
    if (maskIsOwn) {
        // Once the first has been handled, no handler catches SIGINT any more.
        ASSERT_TRUE(
            WaitFor([](const std::string&, pid_t pid) { return !MaskHas(pid, "SigCgt:", SIGINT); },
                    m_folder, qor));
    } else {
        // Emulated, a frame takes far longer than the handler needs.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    kill(qor, SIGINT);
    int status = 0;
    ASSERT_EQ(qor, waitpid(qor, &status, 0));
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(SIGINT, WTERMSIG(status));
    // The target was never replaced; a named temporary file may stay.
    ExpectOldOutput();
}

// Nothing can clean up after SIGKILL: where the temporary output has no name
// until it is complete, nothing is left to clean.
TEST_F(RealQor, KillingMidCompressLeavesNothingBehind) {
    const pid_t qor = StartQor(m_input, m_output, m_errors);
    ASSERT_GT(qor, 0);
    ASSERT_TRUE(WaitFor([](const std::string& f, pid_t pid) { return TemporaryFileExists(f, pid); },
                        m_folder, qor));
    const bool named = NamedTemporaryExists(m_folder);
    kill(qor, SIGKILL);
    int status = 0;
    ASSERT_EQ(qor, waitpid(qor, &status, 0));
    ASSERT_TRUE(WIFSIGNALED(status));
    ExpectOldOutput();
    if (named) GTEST_SKIP() << "the file system gives no unnamed temporary files";
    EXPECT_EQ(std::vector<std::string>{"out.veq"}, FolderEntries(m_folder));
}

TEST_F(RealQor, DecodingIntoAPipeWhoseReaderGoesAwayEndsQuietly) {
    const std::string veq = m_dir.File("long.veq");
    ASSERT_EQ(0, RunCompress(m_input.c_str(), veq.c_str(), 1000, nullptr, nullptr, nullptr));
    int channel[2];
    ASSERT_EQ(0, pipe(channel));
    std::fflush(nullptr);
    const pid_t qor = fork();
    if (qor == 0) {
        close(channel[0]);
        const int err = open(m_errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(channel[1], 1);
        dup2(err, 2);
        execl(QOR_BINARY, "qor", veq.c_str(), "-", "-d", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(channel[1]);
    char some[4096];
    ASSERT_GT(read(channel[0], some, sizeof some), 0);
    close(channel[0]);
    int status = 0;
    ASSERT_EQ(qor, waitpid(qor, &status, 0));
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(SIGPIPE, WTERMSIG(status));
    EXPECT_TRUE(ReadFile(m_errors).empty());
}
