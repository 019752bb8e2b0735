// Compress, decompress and convert that fail or are stopped over an existing
// output: the old file keeps its bytes and its inode, and no temporary file
// is left beside it, whatever went wrong; two runs at once leave one of them.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lib/qor.h"
#include "support/TestSupport.h"

using qortest::Bytes;

namespace {

// Runs compress, decompress and convert into an output that already exists, and compares the
// output folder before and after. For failures, a table pairs each operation with a fault; the
// input is prepared to match, and RunOperation is called directly or through a helper that limits
// file size or write permission. Both helpers change state that outlasts the call, so it has to be
// put back before the next case. The other tests check that success does replace the file, and
// that two processes writing to one name do not mix their data.
enum Operation { COMPRESS, DECOMPRESS, CONVERT };
// UNSUPPORTED_WAV goes with compress, and the next three alter the compressed input of the other
// two operations. KILL_FLAG is passed as an argument, while FULL_DISK and NO_WRITE change the
// surroundings of the run.
enum Fault {
    UNSUPPORTED_WAV,
    TRUNCATED_VEQ,
    DAMAGED_FRAME,
    UNSUPPORTED_LEVEL,
    KILL_FLAG,
    FULL_DISK,
    NO_WRITE
};

// Small enough that every output of the fixture passes it.
const rlim_t kFullDiskBytes = 16384;

// The inode tells a file that was left alone from one replaced under the same name, even when the
// bytes are equal. If stat fails, the test is marked as failed and 0 is returned.
ino_t InodeOf(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(0, stat(path.c_str(), &status));
    return status.st_ino;
}

int RunOperation(Operation operation, const std::string& input, const std::string& output,
                 int kill) {
    int percent = 0;
    switch (operation) {
        case COMPRESS:
            return RunCompress(input.c_str(), output.c_str(), 2000, &percent, nullptr, &kill);
        case DECOMPRESS:
            return RunDecompress(input.c_str(), output.c_str(), &percent, nullptr, &kill);
        case CONVERT:
            // Inputs for this operation are compressed at level 1000, so converting to 3000 is
            // real work and is not skipped.
            return RunConvert(input.c_str(), output.c_str(), 3000, &percent, nullptr, &kill);
    }
    // Reached only for a value outside the enum; none of the expected codes is -1.
    return -1;
}

// Writes fail with EFBIG once a file would pass the limit, as on a full disk;
// the signal that would end the process is ignored meanwhile.
int RunOnAFullDisk(Operation operation, const std::string& input, const std::string& output) {
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
    // again afterwards.
    small.rlim_cur = kFullDiskBytes;
    // The signal is ignored before the limit drops and its old handler returns only after the
    // limit is back, so there is no moment at which a long write could end the test program.
    void (*savedHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &small);
    const int result = RunOperation(operation, input, output, 0);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, savedHandler);
    return result;
}

// The folder is made read-only; root, whom that does not stop, runs the
// operation as an ordinary user.
int RunWithoutWritePermission(Operation operation, const std::string& input,
                              const std::string& output, const std::string& folder) {
    // No case expects -3, so a folder that cannot be made read-only fails the case. The caller
    // gives the folder its write permission back.
    if (chmod(folder.c_str(), 0555) != 0) return -3;
    return qortest::RunAsOrdinaryUser([&] { return RunOperation(operation, input, output, 0); });
}

qortest::WavSpec NoiseSpec(int bits) {
    qortest::WavSpec spec;
    spec.channels = 2;
    spec.bits = bits;
    // For a 32-bit WAV the bytes are 16-bit noise under a header that says 32. The file is refused
    // for its bit depth, so the sample values don't matter. At 16 bits, 20000 stereo blocks are
    // 80000 bytes.
    spec.pcm = qortest::NoisePcm(2, bits == 32 ? 16 : bits, 20000, 5, 9000);
    qortest::AppendText(&spec.trailer, "tail");
    return spec;
}

}  // namespace

TEST(FailedRun, LeavesAnExistingOutputAsItWas) {
    struct Case {
        const char* name;
        Operation operation;
        Fault fault;
        int expected;
    } cases[] = {
        {"compress a 32-bit WAV", COMPRESS, UNSUPPORTED_WAV,
         ERROR_INPUT_FILE_UNSUPPORTED_BIT_DEPTH},
        {"compress, kill flag", COMPRESS, KILL_FLAG, ERROR_USER_STOPPED_PROCESSING},
        {"compress, full disk", COMPRESS, FULL_DISK, ERROR_IO_WRITE},
        {"compress, folder not writable", COMPRESS, NO_WRITE, ERROR_INVALID_OUTPUT_FILE},
        {"decompress a truncated file", DECOMPRESS, TRUNCATED_VEQ, ERROR_INVALID_INPUT_FILE},
        {"decompress a damaged frame", DECOMPRESS, DAMAGED_FRAME, ERROR_INVALID_CHECKSUM},
        {"decompress an unsupported level", DECOMPRESS, UNSUPPORTED_LEVEL,
         ERROR_INVALID_INPUT_FILE},
        {"decompress, kill flag", DECOMPRESS, KILL_FLAG, ERROR_USER_STOPPED_PROCESSING},
        {"decompress, full disk", DECOMPRESS, FULL_DISK, ERROR_IO_WRITE},
        {"decompress, folder not writable", DECOMPRESS, NO_WRITE, ERROR_INVALID_OUTPUT_FILE},
        {"convert a truncated file", CONVERT, TRUNCATED_VEQ, ERROR_INVALID_INPUT_FILE},
        {"convert a damaged frame", CONVERT, DAMAGED_FRAME, ERROR_INVALID_CHECKSUM},
        {"convert an unsupported level", CONVERT, UNSUPPORTED_LEVEL, ERROR_INVALID_INPUT_FILE},
        {"convert, kill flag", CONVERT, KILL_FLAG, ERROR_USER_STOPPED_PROCESSING},
        {"convert, full disk", CONVERT, FULL_DISK, ERROR_IO_WRITE},
        {"convert, folder not writable", CONVERT, NO_WRITE, ERROR_INVALID_OUTPUT_FILE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qortest::TempDir dir;
        ASSERT_EQ(0, chmod(dir.path().c_str(), 0755));  // reachable for the ordinary user
        // The output has a folder of its own, so taking away write permission doesn't affect the
        // input, and the listing holds nothing but the output and whatever a run leaves beside it.
        const std::string folder = dir.File("out");
        ASSERT_EQ(0, mkdir(folder.c_str(), 0755));

        const std::string wav = dir.File("in.wav");
        qortest::WriteFile(wav, qortest::MakeWav(NoiseSpec(c.fault == UNSUPPORTED_WAV ? 32 : 16)));
        std::string input = wav;
        if (c.operation != COMPRESS) {
            input = dir.File("in.veq");
            ASSERT_EQ(0, RunCompress(wav.c_str(), input.c_str(), 1000, nullptr, nullptr, nullptr));
            Bytes veq = qortest::ReadFile(input);
            // The header stays in place and half of the file is gone, so the input still looks
            // like a compressed file at its start.
            if (c.fault == TRUNCATED_VEQ) veq.resize(veq.size() / 2);
            // The middle of the file lies in the coded audio, so the damage shows up as a wrong
            // checksum and not as a bad header.
            if (c.fault == DAMAGED_FRAME) veq[veq.size() / 2] ^= 0x5A;
            // The level is stored low byte first in bytes 6 and 7: 2500 is 0x09C4, giving 0xC4 and
            // 0x09.
            if (c.fault == UNSUPPORTED_LEVEL) veq[6] = 2500 & 0xFF, veq[7] = 2500 >> 8;
            qortest::WriteFile(input, veq);
        }

        const std::string output = folder + (c.operation == DECOMPRESS ? "/old.wav" : "/old.veq");
        // An old file of the kind the output is, which the operation may replace.
        const Bytes old = c.operation == DECOMPRESS
                              ? Bytes{'R', 'I', 'F', 'F', 9, 0, 0, 0, 'W', 'A', 'V', 'E', 'o'}
                              : Bytes{'Q', 'O', 'R', ' ', 'o', 'l', 'd'};
        qortest::WriteFile(output, old);
        // Inode and listing are taken after the old file is written and before the run, so any
        // later difference comes from the operation.
        const ino_t inode = InodeOf(output);
        const std::vector<std::string> before = qortest::FolderEntries(folder);

        int result = 0;
        if (c.fault == FULL_DISK) {
            result = RunOnAFullDisk(c.operation, input, output);
        } else if (c.fault == NO_WRITE) {
            result = RunWithoutWritePermission(c.operation, input, output, folder);
            // Without write permission the folder's contents could not be removed afterwards by an
            // ordinary user.
            chmod(folder.c_str(), 0755);
        } else {
            result = RunOperation(c.operation, input, output, c.fault == KILL_FLAG ? 1 : 0);
        }
        // The permission case proves nothing while running as root, so it is passed over with a
        // message and not counted as a failure.
        if (result == qortest::CANNOT_DROP_ROOT) {
            std::printf("[  SKIPPED ] %s: running as root, and root could not be dropped\n",
                        c.name);
            continue;
        }
        EXPECT_EQ(c.expected, result);
        EXPECT_EQ(old, qortest::ReadFile(output));
        EXPECT_EQ(inode, InodeOf(output));
        // A temporary file that was left behind would appear here as an additional name.
        EXPECT_EQ(before, qortest::FolderEntries(folder));
    }
}

TEST(FailedRun, SuccessReplacesTheOutputWithANewFile) {
    qortest::TempDir dir;
    const std::string wav = dir.File("in.wav");
    const Bytes original = qortest::MakeWav(NoiseSpec(16));
    qortest::WriteFile(wav, original);
    const std::string veq = dir.File("out.veq");
    const std::string back = dir.File("back.wav");
    const std::string converted = dir.File("converted.veq");
    for (const std::string& path : {veq, back, converted}) {
        // Longer than any output, and of the kind the output is.
        Bytes old(100000, 0xEE);
        // The WAV lead is 12 bytes: RIFF, four filler bytes in the place of the size, and WAVE.
        // The filler contains no zero byte, so strlen below counts all 12.
        const char* lead = path == back ? "RIFF\xEE\xEE\xEE\xEEWAVE" : "QOR ";
        std::copy(lead, lead + std::strlen(lead), old.begin());
        qortest::WriteFile(path, old);
        ASSERT_EQ(0, chmod(path.c_str(), 0604));
    }
    const ino_t inode = InodeOf(back);

    int percent = 0, kill = 0;
    // Each step reads the file the previous one wrote: WAV to compressed, compressed to another
    // level, and that back to WAV. The order can't change.
    ASSERT_EQ(0, RunCompress(wav.c_str(), veq.c_str(), 2000, &percent, nullptr, &kill));
    ASSERT_EQ(0, RunConvert(veq.c_str(), converted.c_str(), 1000, &percent, nullptr, &kill));
    ASSERT_EQ(0, RunDecompress(converted.c_str(), back.c_str(), &percent, nullptr, &kill));
    // Equality also shows that nothing of the longer old content remains at the end.
    EXPECT_EQ(original, qortest::ReadFile(back));
    // A different inode means that the output was written as a new file and took over the name,
    // instead of being overwritten in place.
    EXPECT_NE(inode, InodeOf(back));
    for (const std::string& path : {veq, back, converted}) {
        struct stat status {};
        ASSERT_EQ(0, stat(path.c_str(), &status));
        // The new file takes the mode of the one it replaces.
        EXPECT_EQ(0604u, status.st_mode & 07777) << path;
    }
    EXPECT_EQ((std::vector<std::string>{"back.wav", "converted.veq", "in.wav", "out.veq"}),
              qortest::FolderEntries(dir.path()));
}

TEST(FailedRun, TwoRunsAtOnceLeaveOneWholeFile) {
    qortest::TempDir dir;
    std::vector<Bytes> wavs;
    // Different seeds give two inputs that can be told apart once decoded.
    for (uint32_t seed : {1u, 2u}) {
        qortest::WavSpec spec;
        spec.pcm = qortest::NoisePcm(2, 16, 2 * 294912, seed, 9000);
        wavs.push_back(qortest::MakeWav(spec));
        qortest::WriteFile(dir.File("in" + std::to_string(seed) + ".wav"), wavs.back());
    }
    const std::string output = dir.File("same.veq");
    // Keeps text still in the buffers from being inherited by both children.
    std::fflush(nullptr);
    std::vector<pid_t> children;
    for (int i = 1; i <= 2; ++i) {
        const pid_t child = fork();
        if (child == 0) {
            const std::string input = dir.File("in" + std::to_string(i) + ".wav");
            // An exit status holds 8 bits. None of the codes in the error table is a multiple of
            // 256, so a failure can't turn into 0: 1003 & 0xFF, for example, is 235.
            _exit(RunCompress(input.c_str(), output.c_str(), 3000, nullptr, nullptr, nullptr) &
                  0xFF);
        }
        // Both children are started before either is waited for, which lets their runs overlap.
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = -1;
        ASSERT_EQ(child, waitpid(child, &status, 0));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // Whichever finished last, the file is all of one run.
    int percent = 0, kill = 0;
    ASSERT_EQ(
        0, RunDecompress(output.c_str(), dir.File("back.wav").c_str(), &percent, nullptr, &kill));
    const Bytes back = qortest::ReadFile(dir.File("back.wav"));
    // Either input is a valid result, but a mixture of the two would match neither.
    EXPECT_TRUE(back == wavs[0] || back == wavs[1]);
    // Neither process may leave its temporary file behind.
    EXPECT_EQ((std::vector<std::string>{"back.wav", "in1.wav", "in2.wav", "same.veq"}),
              qortest::FolderEntries(dir.path()));
}
