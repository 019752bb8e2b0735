// CStdLibFileIO on real temporary files and on the standard streams, and the
// exact-length helpers and InputExists built on CIO.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "io/StdLibFileIO.h"
#include "lib/ErrorCodes.h"
#include "support/TestSupport.h"

using namespace qortest;

namespace {

// CopyName fills a buffer of CIO_NAME_CAPACITY characters, closing zero included. An object that
// was never opened gives an empty string.
std::string NameOf(CStdLibFileIO& io) {
    char name[CIO_NAME_CAPACITY];
    EXPECT_EQ(0, io.CopyName(name));
    return name;
}

// Makes a single Read and shrinks the result to the count received, so a caller sees a short read
// as a shorter vector.
Bytes ReadAll(CIO& io, unsigned most) {
    Bytes bytes(most);
    unsigned got = 0;
    EXPECT_EQ(0, io.Read(bytes.data(), most, &got));
    bytes.resize(got);
    return bytes;
}

// Runs `body` in a child process whose descriptors 0 and 1 are the given
// ones; the child's exit status is the body's result (0 = all checks held).
int RunInChild(int stdinFd, int stdoutFd, int (*body)(const char*), const char* argument) {
    // The child gets a copy of every stdio buffer. Text still waiting in stdout would otherwise be
    // written twice, or land in the file that the child puts behind descriptor 1.
    std::fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        // A negative descriptor leaves the child with the one it inherited.
        if (stdinFd >= 0) dup2(stdinFd, 0);
        if (stdoutFd >= 0) dup2(stdoutFd, 1);
        // _exit ends the child without exit handlers and keeps it from running on into the
        // remaining tests. The body's own objects are already destroyed when it returns, so their
        // streams have been closed by then.
        _exit(body(argument));
    }
    int status = 0;
    waitpid(child, &status, 0);
    // 100 stands for a child that did not exit by itself, for example one killed by a signal. It
    // lies outside the step numbers 1 to 11 that the body below returns.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

}  // namespace

TEST(StdLibFileIO, CreateWriteReopenAndRead) {
    TempDir dir;
    std::string path = dir.File("a.bin");
    CStdLibFileIO io;
    EXPECT_EQ("", NameOf(io));
    ASSERT_EQ(0, io.Create(path.c_str()));
    EXPECT_EQ(path, NameOf(io));
    EXPECT_FALSE(io.IsReadOnly());
    unsigned written = 0;
    EXPECT_EQ(0, io.Write("0123456789", 10, &written));
    EXPECT_EQ(10u, written);
    EXPECT_EQ(10, io.Tell());

    // Open on an open object closes the old stream first (flushing it).
    ASSERT_EQ(0, io.Open(path.c_str()));
    EXPECT_FALSE(io.IsReadOnly());
    EXPECT_EQ(0, io.Seek(4, SEEK_FROM_START));
    EXPECT_EQ(10, io.Length());
    EXPECT_EQ(4, io.Tell()) << "Length must leave the position where it was";
    EXPECT_EQ((Bytes{'4', '5', '6'}), ReadAll(io, 3));
    // Two before the end of 10 bytes is position 8, so a read of up to 100 gets just '8' and '9'.
    EXPECT_EQ(0, io.Seek(-2, SEEK_FROM_END));
    EXPECT_EQ((Bytes{'8', '9'}), ReadAll(io, 100)) << "a short read at the end is no error";
    EXPECT_EQ(Bytes{}, ReadAll(io, 1));
    char byte;
    // Read reports the end as success with a count of 0; ReadExactly turns the same end into an
    // error, because a byte is missing. The seek after it shows that having met the end does not
    // block the stream.
    EXPECT_EQ(ERROR_IO_READ, ReadExactly(&io, &byte, 1));
    EXPECT_EQ(0, io.Seek(1, SEEK_FROM_START));
    char two[2];
    EXPECT_EQ(0, ReadExactly(&io, two, 2));
    EXPECT_EQ(0, std::memcmp(two, "12", 2));
    EXPECT_EQ(-1, io.Seek(-1, SEEK_FROM_START));
    EXPECT_EQ(0, io.Close());
    EXPECT_EQ(-1, io.Close());
    EXPECT_EQ(path, NameOf(io)) << "the name outlives Close so that Delete can remove the file";
}

TEST(StdLibFileIO, CreateTruncatesAndDeleteRemoves) {
    TempDir dir;
    std::string path = dir.File("b.bin");
    // The file starts with 100 bytes, so a length of 0 after Create can come only from truncation.
    WriteFile(path, Bytes(100, 7));
    CStdLibFileIO io;
    ASSERT_EQ(0, io.Create(path.c_str()));
    EXPECT_EQ(0, io.Length());
    EXPECT_EQ(0, WriteExactly(&io, "abc", 3));
    EXPECT_EQ(0, io.Delete());
    EXPECT_FALSE(FileExists(path));
    EXPECT_EQ(-1, io.Close()) << "Delete closes the stream";
}

TEST(StdLibFileIO, TruncateHereCutsAtThePositionEvenWithBufferedWrites) {
    TempDir dir;
    std::string path = dir.File("c.bin");
    CStdLibFileIO io;
    ASSERT_EQ(0, io.Create(path.c_str()));
    ASSERT_EQ(0, WriteExactly(&io, Bytes(100, 1).data(), 100));
    ASSERT_EQ(0, io.Seek(10, SEEK_FROM_START));
    // The 100 bytes may still sit in the stream's buffer. Were they written out after the cut, the
    // file would grow back, so its content is read again after Close.
    EXPECT_EQ(0, io.TruncateHere());
    EXPECT_EQ(10, io.Length());
    EXPECT_EQ(0, io.Close());
    EXPECT_EQ(Bytes(10, 1), ReadFile(path));
}

TEST(StdLibFileIO, PositionsBeyond32BitsAreReportedAsFailureNotWrapped) {
    TempDir dir;
    std::string path = dir.File("sparse.bin");
    WriteFile(path, Bytes{});
    struct Case {
        uintmax_t size;
        int length;
    } cases[] = {{0x7FFFFFFFu, 0x7FFFFFFF}, {0x80000000u, -1}, {uintmax_t(3) << 30, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        std::error_code error;
        std::filesystem::resize_file(path, c.size, error);  // sparse: no disk space used
        if (error) GTEST_SKIP() << "no sparse files here: " << error.message();
        // A file too large for the format still exists, on 32-bit hosts too.
        EXPECT_TRUE(InputExists(path.c_str()));
        CStdLibFileIO io;
        ASSERT_EQ(0, io.Open(path.c_str()));
        EXPECT_EQ(c.length, io.Length());
        // Length has to look at the end of the file, and it must return to the start even when it
        // cannot report the size.
        EXPECT_EQ(0, io.Tell());
        // The move to the end succeeds for each size; only reporting the position there can fail.
        ASSERT_EQ(0, io.Seek(0, SEEK_FROM_END));
        EXPECT_EQ(c.length, io.Tell());
    }
}

TEST(StdLibFileIO, FailedOpenLeavesTheObjectClosedAndForgetsTheOldFile) {
    TempDir dir;
    std::string kept = dir.File("kept.bin");
    WriteFile(kept, Bytes{1, 2, 3});
    CStdLibFileIO io;
    ASSERT_EQ(0, io.Open(kept.c_str()));
    EXPECT_EQ(-1, io.Open(dir.File("missing.bin").c_str()));
    EXPECT_EQ(-1, io.Close());
    // The failed Open closed kept.bin and dropped its name, so Delete has nothing to remove and
    // still reports success.
    EXPECT_EQ(0, io.Delete());
    EXPECT_TRUE(FileExists(kept)) << "Delete after a failed Open must not remove the old file";
    EXPECT_EQ(-1, io.Create(dir.File("no/such/folder.bin").c_str()));
}

TEST(StdLibFileIO, EveryOperationOnAClosedObjectReportsAnError) {
    CStdLibFileIO io;
    char buffer[4];
    // 99 is set before both calls, so a count of 0 shows that each writes it even when it fails.
    unsigned count = 99;
    EXPECT_EQ(ERROR_IO_READ, io.Read(buffer, 4, &count));
    EXPECT_EQ(0u, count);
    count = 99;
    EXPECT_EQ(ERROR_IO_WRITE, io.Write(buffer, 4, &count));
    EXPECT_EQ(0u, count);
    EXPECT_EQ(ERROR_IO_READ, ReadExactly(&io, buffer, 4));
    EXPECT_EQ(ERROR_IO_WRITE, WriteExactly(&io, buffer, 4));
    EXPECT_EQ(-1, io.Seek(0, SEEK_FROM_START));
    EXPECT_EQ(-1, io.TruncateHere());
    EXPECT_EQ(-1, io.Tell());
    EXPECT_EQ(-1, io.Length());
    EXPECT_EQ(-1, io.Close());
    EXPECT_EQ(0, io.Delete()) << "no name, nothing to remove";
}

TEST(StdLibFileIO, NamesThatDoNotFitAreRefusedNotCut) {
    TempDir dir;
    WriteFile(dir.File("f"), Bytes{42});
    // Repeated slashes make a 4095-character name of an existing file; one
    // more character must not open it by cutting the name.
    std::string longest =
        dir.path() + std::string(CIO_NAME_CAPACITY - 2 - dir.path().size(), '/') + "f";
    // With a folder name of d characters there are CIO_NAME_CAPACITY - 2 - d slashes and one "f",
    // which adds up to CIO_NAME_CAPACITY - 1. That leaves exactly one place for the closing zero.
    ASSERT_EQ(static_cast<size_t>(CIO_NAME_CAPACITY - 1), longest.size());
    CStdLibFileIO io;
    ASSERT_EQ(0, io.Open(longest.c_str()));
    EXPECT_EQ(longest, NameOf(io));
    // Cut to the longest length, this name would be that of the existing file again, and Open
    // would wrongly succeed.
    std::string tooLong = longest + "g";
    EXPECT_EQ(-1, io.Open(tooLong.c_str()));
    EXPECT_EQ(-1, io.Create(tooLong.c_str()));
    EXPECT_EQ(-1, io.Close());
}

TEST(StdLibFileIO, FileThatCannotBeWrittenOpensReadOnly) {
    // A running program cannot be opened for writing, not even by root.
    const char* path = "/proc/self/exe";
    // The probe asks for reading and writing, which has to fail here for the fallback to read-only
    // to be tested at all.
    if (FILE* probe = std::fopen(path, "r+b")) {
        std::fclose(probe);
        GTEST_SKIP() << "this system lets a running program be opened for writing";
    }
    CStdLibFileIO io;
    ASSERT_EQ(0, io.Open(path));
    EXPECT_TRUE(io.IsReadOnly());
    EXPECT_EQ(path, NameOf(io));
    char magic[4];
    EXPECT_EQ(0, ReadExactly(&io, magic, 4));
    // The literal is split because \x takes every hexadecimal digit that follows, and the E of ELF
    // is one.
    EXPECT_EQ(0, std::memcmp(magic,
                             "\x7f"
                             "ELF",
                             4));
    EXPECT_EQ(ERROR_IO_WRITE, io.Write("x", 1, nullptr));
    EXPECT_EQ(ERROR_IO_WRITE, io.Write("x", 1, nullptr)) << "stream errors are sticky";
    // Seeking works, but it does not clear the stream's error mark, so the write and even the read
    // after it still fail.
    ASSERT_EQ(0, io.Seek(0, SEEK_FROM_START));
    EXPECT_EQ(ERROR_IO_WRITE, WriteExactly(&io, "x", 1));
    EXPECT_EQ(ERROR_IO_READ, ReadExactly(&io, magic, 4)) << "and they stop reads too";
}

TEST(StdLibFileIO, StandardInputAndOutput) {
    TempDir dir;
    std::string inPath = dir.File("stdin.bin");
    std::string outPath = dir.File("stdout.bin");
    WriteFile(inPath, Bytes{'h', 'e', 'l', 'l', 'o'});
    int inFd = open(inPath.c_str(), O_RDONLY);
    int outFd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(inFd, 0);
    ASSERT_GE(outFd, 0);

    // Runs in a child because descriptors 0 and 1 are replaced, and the test program needs its own
    // for its output. The lambda captures nothing, so it converts to a plain function pointer; the
    // path comes in as the argument. Each failed check returns its own number.
    int failedStep = RunInChild(
        inFd, outFd,
        [](const char* keptPath) -> int {
            CStdLibFileIO in;
            char name[CIO_NAME_CAPACITY];
            char text[5];
            if (in.Open("-") != 0 || !in.IsReadOnly()) return 1;
            if (in.CopyName(name) != 0 || name[0] != '\0') return 2;
            if (ReadExactly(&in, text, 5) != 0 || std::memcmp(text, "hello", 5) != 0) return 3;
            // Standard input redirected from a file seeks, as the WAV walk needs.
            if (in.Seek(1, SEEK_FROM_START) != 0 || ReadExactly(&in, text, 2) != 0 ||
                std::memcmp(text, "el", 2) != 0)
                return 4;

            CStdLibFileIO out;
            if (out.Open("/dev/stdout") != 0 || out.IsReadOnly()) return 5;
            if (WriteExactly(&out, "AB", 2) != 0) return 6;
            // Create("-") writes to standard output; Delete then closes it and
            // removes nothing (the file behind descriptor 1 stays).
            CStdLibFileIO created;
            if (created.Create("-") != 0) return 7;
            if (created.CopyName(name) != 0 || name[0] != '\0') return 8;
            if (WriteExactly(&created, "C", 1) != 0) return 9;
            if (created.Delete() != 0) return 10;
            struct stat status;
            if (stat(keptPath, &status) != 0) return 11;
            return 0;
        },
        outPath.c_str());
    close(inFd);
    close(outFd);
    EXPECT_EQ(0, failedStep) << "step that failed in the child";
    // Two objects wrote to the same standard output while both were open. The file must hold their
    // bytes in the order of the calls, with nothing cut off by Create or removed by Delete.
    EXPECT_EQ((Bytes{'A', 'B', 'C'}), ReadFile(outPath));
}

TEST(InputExists, OnlyStandardInputAndRegularFilesExist) {
    TempDir dir;
    std::string file = dir.File("present.wav");
    WriteFile(file, Bytes{0});
    // A FIFO without a writer makes a plain open for reading wait, so a check that simply opened
    // the name could hang here.
    std::string fifo = dir.File("fifo");
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    struct Case {
        std::string name;
        bool exists;
    } cases[] = {
        {"-", true},
        {"/dev/stdin", true},
        {file, true},
        {dir.path(), false},
        {dir.File("absent"), false},
        {"/dev/null", false},
        {fifo, false},
        {"", false},
        {"--", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.exists, InputExists(c.name.c_str()));
    }
}
