// Decoding into a FIFO, as `qor in.veq fifo -d` with the reader in another
// process: qor waits for its reader as `cat > fifo` does, a signal ends that
// wait, and a reader that leaves early ends qor instead of leaving it blocked.
// Every wait here is bounded: a qor that hangs is killed and the test fails.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "lib/qor.h"
#include "support/TestSupport.h"

using namespace qortest;

namespace {

const auto kBound = std::chrono::seconds(20);
// Long enough for qor to have started and be waiting for its reader.
#ifdef QOR_TESTS_EMULATED
const auto kSettle = std::chrono::milliseconds(3000);  // an emulator starts programs slowly
#else
const auto kSettle = std::chrono::milliseconds(300);
#endif

// `qor <veq> <fifo> -d` with standard error into a file.
pid_t StartDecode(const std::string& veq, const std::string& fifo, const std::string& errors) {
    return StartWithErrorsTo(QOR_BINARY, {"qor", veq, fifo, "-d"}, errors);
}

// The wait status, or -1 when the process did not end in time (it is then killed).
int WaitBounded(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        if (waitpid(pid, &status, WNOHANG) == pid) return status;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

bool StillRunning(pid_t pid) {
    int status = 0;
    return waitpid(pid, &status, WNOHANG) == 0;
}

// The reading end of `fifo`, opened once qor has opened the writing end
// (a non-blocking open would not wait; the first poll does). -1 on a timeout.
int OpenReader(const std::string& fifo) {
    const int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) return -1;
    struct pollfd ready = {fd, POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(kBound.count() * 1000)) != 1) {
        close(fd);
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

class FifoOutput : public ::testing::Test {
protected:
    // `blocks` stereo 16-bit blocks, compressed.
    void Make(int blocks) {
        WavSpec spec;
        spec.pcm = NoisePcm(2, 16, blocks, 17, 3000);
        m_wav = MakeWav(spec);
        WriteFile(m_dir.File("in.wav"), m_wav);
        ASSERT_EQ(0, RunCompress(m_dir.File("in.wav").c_str(), m_veq.c_str(), 1000, nullptr,
                                 nullptr, nullptr));
        ASSERT_EQ(0, mkfifo(m_fifo.c_str(), 0600));
    }

    std::string Errors() {
        const Bytes errors = ReadFile(m_errors);
        return std::string(errors.begin(), errors.end());
    }

    TempDir m_dir;
    const std::string m_veq = m_dir.File("in.veq");
    const std::string m_fifo = m_dir.File("fifo");
    const std::string m_errors = m_dir.File("errors.txt");
    Bytes m_wav;
};

}  // namespace

// Far less than a pipe holds: written into a FIFO that qor held open itself,
// it would vanish there and qor would report success.
TEST_F(FifoOutput, WaitsForAReaderThatComesLate) {
    Make(4000);
    const pid_t qor = StartDecode(m_veq, m_fifo, m_errors);
    ASSERT_GT(qor, 0);
    std::this_thread::sleep_for(kSettle);
    ASSERT_TRUE(StillRunning(qor)) << "qor ended without a reader";
    const int reader = OpenReader(m_fifo);
    ASSERT_GE(reader, 0);
    Bytes got;
    unsigned char chunk[65536];
    ssize_t n;
    while ((n = read(reader, chunk, sizeof chunk)) > 0) got.insert(got.end(), chunk, chunk + n);
    close(reader);
    const int status = WaitBounded(qor);
    ASSERT_NE(-1, status) << "qor did not end";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status)) << Errors();
    EXPECT_TRUE(got == m_wav);
}

TEST_F(FifoOutput, OneSignalEndsTheWaitForAReader) {
    Make(4000);
    const pid_t qor = StartDecode(m_veq, m_fifo, m_errors);
    ASSERT_GT(qor, 0);
    std::this_thread::sleep_for(kSettle);
    ASSERT_TRUE(StillRunning(qor)) << "qor ended without a reader";
    kill(qor, SIGTERM);
    const int status = WaitBounded(qor);
    ASSERT_NE(-1, status) << "one signal did not end qor";
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(ERROR_USER_STOPPED_PROCESSING & 0xFF, WEXITSTATUS(status));
    EXPECT_EQ("\nError: 4000: user stopped processing\n\n", Errors());
}

// Many times what a pipe holds, and the reader goes after its first read.
TEST_F(FifoOutput, AReaderThatLeavesEarlyEndsTheDecode) {
    Make(400000);
    const pid_t qor = StartDecode(m_veq, m_fifo, m_errors);
    ASSERT_GT(qor, 0);
    const int reader = OpenReader(m_fifo);
    ASSERT_GE(reader, 0);
    unsigned char some[4096];
    EXPECT_GT(read(reader, some, sizeof some), 0);
    close(reader);
    const int status = WaitBounded(qor);
    ASSERT_NE(-1, status) << "qor hung in a write nobody reads";
    if (WIFSIGNALED(status)) {
        EXPECT_EQ(SIGPIPE, WTERMSIG(status));
    } else {
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(ERROR_IO_WRITE & 0xFF, WEXITSTATUS(status));
    }
}
