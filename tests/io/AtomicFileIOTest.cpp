// CAtomicFileIO on real files: the target keeps its bytes and inode until
// Commit, a committed file has the target's mode, links are followed, and
// outputs that are not regular files are written directly.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "io/AtomicFileIO.h"
#include "io/SizeLimitIO.h"
#include "io/StdLibFileIO.h"
#include "lib/ErrorCodes.h"
#include "support/TestSupport.h"

using namespace qortest;

namespace {

// Uses lstat, so a symbolic link is reported as itself; the link test relies on that when it asks
// S_ISLNK. A failed call is recorded as a test failure, but the zeroed struct is still returned
// and the caller goes on with mode and inode 0.
struct stat StatusOf(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(0, lstat(path.c_str(), &status)) << path;
    return status;
}

// Writes the text without its closing zero. The ASSERT leaves only this helper, so after a failed
// write the calling test still runs on.
void Put(CIO& io, const char* text) {
    ASSERT_EQ(0, WriteExactly(&io, text, static_cast<unsigned>(std::strlen(text))));
}

Bytes Text(const char* text) {
    return Bytes(text, text + std::strlen(text));
}

}  // namespace

// Both kinds of temporary: one without a name until Commit (where the system
// has them) and the hidden named one.
TEST(AtomicFileIO, TheTargetChangesOnlyAtCommit) {
    for (bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "unnamed temporary" : "named temporary");
        TempDir dir;
        const std::string target = dir.File("out.veq");
        WriteFile(target, Text("old bytes"));
        // 0640 is neither the 0600 of a typical private temporary nor the 0644 that a usual umask
        // gives, so finding it later shows that the mode was copied from the target.
        ASSERT_EQ(0, chmod(target.c_str(), 0640));
        // The old file and its replacement exist side by side until Commit, so they cannot share
        // an inode number. A changed number therefore proves a replacement, and an equal one would
        // mean that the file was written in place.
        const ino_t oldInode = StatusOf(target).st_ino;

        {
            // The inner scope destroys the object before the last checks, so the folder listing
            // after it also shows anything the destructor left behind.
            CAtomicFileIO io(CAtomicFileIO::STREAMED, unnamed);
            ASSERT_EQ(0, io.Create(target.c_str()));
            EXPECT_TRUE(io.ReplacesTarget());
            // Nothing is asserted for the unnamed request, because a system without such files may
            // give a named one; the branch below asks the object which kind it got.
            if (!unnamed) {
                EXPECT_TRUE(io.TemporaryIsNamed());
            }
            Put(io, "new");
            const std::vector<std::string> during = FolderEntries(dir.path());
            std::string temporary;
            if (io.TemporaryIsNamed()) {
                // Written beside the target, hidden, under the target's name.
                ASSERT_EQ(2u, during.size());
                // rfind with position 0 can match only at the very start, so this is a prefix
                // test. Entry 0 is the temporary because '.' sorts before the 'o' of out.veq.
                EXPECT_EQ(0u, during[0].rfind(".out.veq.", 0)) << during[0];
                temporary = dir.File(during[0]);
            } else {
                // In the target's folder, with no name in it: a kill leaves nothing.
                EXPECT_EQ(std::vector<std::string>{"out.veq"}, during);
                temporary = UnnamedFileIn(getpid(), dir.path());
                ASSERT_NE("", temporary);
            }
            struct stat status {};
            // stat follows a link where StatusOf would describe the link itself; the mode wanted
            // here is that of the file behind the path.
            ASSERT_EQ(0, stat(temporary.c_str(), &status));
            // The mask drops the file type and keeps the permission, set-id and sticky bits:
            // 0100640 & 07777 is 0640. The check runs before Commit, so the temporary must already
            // carry the target's mode while it is being written.
            EXPECT_EQ(0640u, status.st_mode & 07777);
            EXPECT_EQ(Text("old bytes"), ReadFile(target));
            ASSERT_EQ(0, io.Commit());
        }
        EXPECT_EQ(Text("new"), ReadFile(target));
        EXPECT_NE(oldInode, StatusOf(target).st_ino);
        EXPECT_EQ(0640u, StatusOf(target).st_mode & 07777);
        EXPECT_EQ(std::vector<std::string>{"out.veq"}, FolderEntries(dir.path()));
    }
}

// The input's modification time always; its permission bits only for a file
// that is new, since a replaced file keeps its own mode. An input that is
// not a regular file gives neither.
TEST(AtomicFileIO, TheOutputTakesTheInputsTimeAndTheModeOfANewFile) {
    TempDir dir;
    const std::string input = dir.File("in.wav");
    WriteFile(input, Text("input"));
    // 0604 for the input and 0640 for the file to be replaced differ, so each result tells which
    // of the two files the mode came from.
    ASSERT_EQ(0, chmod(input.c_str(), 0604));
    // utimensat takes the access time first and the modification time second. The two differ, so a
    // mix-up shows, and the odd nanoseconds reveal lost precision: cut to microseconds, 123456789
    // would come back as 123456000.
    const struct timespec times[2] = {{1500000000, 250000000}, {1600000000, 123456789}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, input.c_str(), times, 0));
    WriteFile(dir.File("old.veq"), Text("old"));
    ASSERT_EQ(0, chmod(dir.File("old.veq").c_str(), 0640));

    // A null source stands for /dev/null as the input. The mode is the one expected after Commit,
    // and inputTime says whether the output must carry the input's modification time.
    struct Case {
        const char* name;
        const char* source;
        const char* output;
        mode_t mode;
        bool inputTime;
    };
    // The umask can be read only by setting it, so it is set to 0 and put back at once. With a
    // mask of 022 the expected mode is 0666 & ~022 = 0644.
    const mode_t created = 0666 & ~[] {
        const mode_t mask = umask(0);
        umask(mask);
        return mask;
    }();
    const Case cases[] = {
        {"new file", "in.wav", "new.veq", 0604, true},
        {"replaced file", "in.wav", "old.veq", 0640, true},
        {"from a device", nullptr, "piped.veq", created, false},
    };
    for (bool unnamed : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (unnamed ? "" : ", named temporary"));
            const std::string output = dir.File(c.output);
            // The second round of the outer loop needs these two names to be new again, or the
            // files from the first would count as replaced. old.veq stays, and its 0640 has to
            // survive each replacement. On the first round there is nothing to remove, and that
            // failure is ignored.
            std::remove(dir.File("new.veq").c_str());
            std::remove(dir.File("piped.veq").c_str());
            CAtomicFileIO io(CAtomicFileIO::STREAMED, unnamed);
            // Called before Create, which already needs to know the input. The path is a temporary
            // string that lives until this call returns, so the pointer must not be used after it.
            io.TakeTimesAndModeFrom(c.source ? dir.File(c.source).c_str() : "/dev/null");
            ASSERT_EQ(0, io.Create(output.c_str()));
            Put(io, "out");
            ASSERT_EQ(0, io.Commit());
            const struct stat status = StatusOf(output);
            EXPECT_EQ(c.mode, status.st_mode & 07777);
            if (c.inputTime) {
                EXPECT_EQ(times[1].tv_sec, status.st_mtim.tv_sec);
                EXPECT_EQ(times[1].tv_nsec, status.st_mtim.tv_nsec);
            } else {
                // The input's time lies in 2020, so a file stamped by the running clock is later
                // than it.
                EXPECT_GT(status.st_mtim.tv_sec, times[1].tv_sec);
            }
        }
    }
}

TEST(AtomicFileIO, WithoutCommitNothingChanges) {
    TempDir dir;
    const std::string target = dir.File("out.wav");
    WriteFile(target, Text("keep me"));
    const ino_t oldInode = StatusOf(target).st_ino;
    // Both ways of giving up use the same target, one after the other, so the second round starts
    // from whatever the first one left.
    for (bool deleteFirst : {false, true}) {
        SCOPED_TRACE(deleteFirst ? "Delete" : "destroyed");
        {
            CAtomicFileIO io;
            ASSERT_EQ(0, io.Create(target.c_str()));
            Put(io, "partial");
            if (deleteFirst) {
                EXPECT_EQ(0, io.Delete());
            }
        }
        EXPECT_EQ(Text("keep me"), ReadFile(target));
        EXPECT_EQ(oldInode, StatusOf(target).st_ino);
        EXPECT_EQ(std::vector<std::string>{"out.wav"}, FolderEntries(dir.path()));
    }
    // A second Create abandons the first temporary file.
    CAtomicFileIO io;
    ASSERT_EQ(0, io.Create(target.c_str()));
    // The target of the first Create must stay as it was, and its temporary must be gone: the
    // listing below has room for just the two finished files.
    ASSERT_EQ(0, io.Create(dir.File("other.wav").c_str()));
    Put(io, "other");
    ASSERT_EQ(0, io.Commit());
    EXPECT_EQ(Text("keep me"), ReadFile(target));
    EXPECT_EQ((std::vector<std::string>{"other.wav", "out.wav"}), FolderEntries(dir.path()));
}

TEST(AtomicFileIO, BytesThatCannotReachTheDiskFailTheCommit) {
    TempDir dir;
    const std::string target = dir.File("out.wav");
    WriteFile(target, Text("old"));
    // Writes past 1 KiB fail as on a full disk; the bytes below stay in the
    // stream's buffer until Commit flushes them.
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    // Only the soft limit is lowered. The hard limit stays, so an unprivileged process may raise
    // the soft one again afterwards.
    small.rlim_cur = 1024;
    // A write past the limit raises SIGXFSZ, which by default kills the process. With the signal
    // ignored, the write fails with an error instead, which is the case under test.
    void (*savedHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    int written = -1, committed = -1;
    {
        CAtomicFileIO io;
        ASSERT_EQ(0, io.Create(target.c_str()));
        // The limit holds for the whole process, so it is set only after Create and lifted right
        // after Commit. The results are kept in variables and checked later, when a failure
        // message can be written without hitting the limit itself.
        setrlimit(RLIMIT_FSIZE, &small);
        // 3000 bytes are well past the limit of 1024, yet few enough to wait in the stream's
        // buffer. So the write reports 0 and the error first shows in Commit.
        const Bytes bytes(3000, 'x');
        written = WriteExactly(&io, bytes.data(), static_cast<unsigned>(bytes.size()));
        committed = io.Commit();
        setrlimit(RLIMIT_FSIZE, &saved);
    }
    std::signal(SIGXFSZ, savedHandler);
    EXPECT_EQ(0, written);
    EXPECT_EQ(ERROR_IO_WRITE, committed);
    EXPECT_EQ(Text("old"), ReadFile(target));
    EXPECT_EQ(std::vector<std::string>{"out.wav"}, FolderEntries(dir.path()));
}

TEST(AtomicFileIO, AReadOnlyTargetIsNotReplaced) {
    TempDir dir;
    ASSERT_EQ(0, chmod(dir.path().c_str(), 0777));  // the folder would allow it
    const std::string target = dir.File("locked.wav");
    WriteFile(target, Text("keep"));
    ASSERT_EQ(0, chmod(target.c_str(), 0444));
    // Permission bits do not stop root, so the call runs as an ordinary user. Renaming over a file
    // needs write permission on its folder, not on the file, and the folder here is open to all;
    // the refusal must come from the target's own mode.
    const int result = RunAsOrdinaryUser([&] {
        CAtomicFileIO io;
        return io.Create(target.c_str());
    });
    // This value means that the body did not run as intended, so it must be sorted out before the
    // result is compared with Create's -1.
    if (result == CANNOT_DROP_ROOT)
        GTEST_SKIP() << "running as root, and root could not be dropped";
    EXPECT_EQ(-1, result);
    EXPECT_EQ(Text("keep"), ReadFile(target));
    EXPECT_EQ(std::vector<std::string>{"locked.wav"}, FolderEntries(dir.path()));
}

TEST(AtomicFileIO, ANewFileGetsTheModeOfFileCreation) {
    TempDir dir;
    // 0666 & ~027 is 0640, which differs from the 0644 of the common mask 022.
    const mode_t saved = umask(027);
    CAtomicFileIO io;
    const int created = io.Create(dir.File("new.veq").c_str());
    // The mask is restored before the first ASSERT, which could otherwise return and leave it set
    // for later tests. It is also restored before Commit, so the mode must follow the mask that
    // was in force at Create.
    umask(saved);
    ASSERT_EQ(0, created);
    Put(io, "x");
    ASSERT_EQ(0, io.Commit());
    EXPECT_EQ(0640u, StatusOf(dir.File("new.veq")).st_mode & 07777);
}

TEST(AtomicFileIO, ALinkKeepsPointingAtTheReplacedFile) {
    TempDir dir;
    ASSERT_EQ(0, mkdir(dir.File("real").c_str(), 0755));
    const std::string real = dir.File("real/song.wav");
    WriteFile(real, Text("old"));
    // Link texts count from the folder that holds the link, not from the working directory.
    // chain.wav leads to link.wav and that to real/song.wav, so two steps must be resolved;
    // loop.wav names itself and never reaches a file.
    ASSERT_EQ(0, symlink("real/song.wav", dir.File("link.wav").c_str()));
    ASSERT_EQ(0, symlink("link.wav", dir.File("chain.wav").c_str()));
    ASSERT_EQ(0, symlink("missing.wav", dir.File("dangling.wav").c_str()));
    ASSERT_EQ(0, symlink("loop.wav", dir.File("loop.wav").c_str()));

    CAtomicFileIO io;
    ASSERT_EQ(0, io.Create(dir.File("chain.wav").c_str()));
    Put(io, "new");
    ASSERT_EQ(0, io.Commit());
    EXPECT_TRUE(S_ISLNK(StatusOf(dir.File("chain.wav")).st_mode));
    EXPECT_TRUE(S_ISLNK(StatusOf(dir.File("link.wav")).st_mode));
    EXPECT_EQ(Text("new"), ReadFile(real));
    // A temporary placed in the folder of the real file must be gone after Commit.
    EXPECT_EQ(std::vector<std::string>{"song.wav"}, FolderEntries(dir.File("real")));

    // A link to nothing yet creates the file it names.
    ASSERT_EQ(0, io.Create(dir.File("dangling.wav").c_str()));
    Put(io, "made");
    ASSERT_EQ(0, io.Commit());
    EXPECT_EQ(Text("made"), ReadFile(dir.File("missing.wav")));
    EXPECT_EQ(-1, io.Create(dir.File("loop.wav").c_str()));
}

TEST(AtomicFileIO, OutputsThatAreNotRegularFilesAreWrittenDirectly) {
    TempDir dir;
    CAtomicFileIO io;
    ASSERT_EQ(0, io.Create("/dev/null"));
    EXPECT_FALSE(io.ReplacesTarget());
    Put(io, "gone");
    EXPECT_EQ(0, io.Commit());

    const std::string fifo = dir.File("fifo");
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    // Opened for writing only: the reader is ours, and gets every byte.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    // The reader has to come first: opening a FIFO for writing waits until someone reads, while a
    // non-blocking open for reading returns at once.
    ASSERT_GE(reader, 0);
    ASSERT_EQ(0, io.Create(fifo.c_str()));
    EXPECT_FALSE(io.ReplacesTarget());
    Put(io, "through");
    EXPECT_EQ(0, io.Commit());
    char got[16] = {};
    // "through" has 7 bytes. The buffer is larger and starts zeroed, so what was read is also a
    // terminated string for the next check.
    EXPECT_EQ(7, read(reader, got, sizeof got));
    EXPECT_STREQ("through", got);
    close(reader);
    EXPECT_TRUE(S_ISFIFO(StatusOf(fifo).st_mode));
    EXPECT_EQ((std::vector<std::string>{"fifo"}), FolderEntries(dir.path()));

    EXPECT_EQ(-1, io.Create(dir.path().c_str()));  // a folder
    // The remaining names have no place to put a file: a missing parent folder, an empty name, and
    // a trailing slash that asks for a folder. The listing afterwards shows that the refused calls
    // left nothing behind.
    EXPECT_EQ(-1, io.Create(dir.File("missing/out.wav").c_str()));
    EXPECT_EQ(-1, io.Create(""));
    EXPECT_EQ(-1, io.Create(dir.File("nothing/").c_str()));
    EXPECT_EQ((std::vector<std::string>{"fifo"}), FolderEntries(dir.path()));
}

TEST(SizeLimitIO, RefusesTheWriteThatWouldPassTheLimit) {
    TempDir dir;
    const std::string path = dir.File("sparse.veq");
    CStdLibFileIO file;
    ASSERT_EQ(0, file.Create(path.c_str()));
    CSizeLimitIO limited(&file, INT32_MAX);
    // Near 2 GiB in a sparse file: the last bytes below the limit go through.
    ASSERT_EQ(0, limited.Seek(INT32_MAX - 10, SEEK_FROM_START));
    EXPECT_EQ(0, WriteExactly(&limited, "0123456789", 10));
    // Starts at 99 so that the check for 0 proves that the refused write sets the count.
    unsigned written = 99;
    EXPECT_EQ(ERROR_INPUT_FILE_TOO_LARGE, limited.Write("x", 1, &written));
    EXPECT_EQ(0u, written);
    // Back inside the file, writes go on; past its end they are refused
    // whole, even where the other CIO can no longer tell its position.
    ASSERT_EQ(0, limited.Seek(INT32_MAX - 4, SEEK_FROM_START));
    EXPECT_EQ(0, WriteExactly(&limited, "abcd", 4));
    EXPECT_EQ(ERROR_INPUT_FILE_TOO_LARGE, WriteExactly(&limited, "efgh", 4));
    // Eight bytes back from the limit, a write of 10 would end 2 past it. It is refused whole
    // rather than cut to the 8 that fit.
    ASSERT_EQ(0, limited.Seek(-8, SEEK_FROM_CURRENT));
    EXPECT_EQ(ERROR_INPUT_FILE_TOO_LARGE, WriteExactly(&limited, "0123456789", 10));
    ASSERT_EQ(0, file.Close());
    // Measured after Close, when buffered bytes have reached the file: the size is exactly the
    // limit, so no refused write got through.
    EXPECT_EQ(INT32_MAX, std::filesystem::file_size(path));
}
