// CAtomicFileIO: the temporary file beside the target (without a name until
// it is complete where the system allows, else created exclusively under a
// hidden one) with the target's mode and owner, and the flush, sync and
// rename that make it the target in one step; the temporary file that stands
// in for standard output. A failed or abandoned run removes it.
#include "io/AtomicFileIO.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "io/StandardStreams.h"
#include "lib/ErrorCodes.h"

namespace {

enum : int {
    MAX_LINK_HOPS = 40,  // as the system allows when it resolves a path
    MAX_TEMPORARY_ATTEMPTS = 64,
    KEPT_NAME_CHARACTERS = 200,  // of the target's name, so the temporary name fits the folder
    SUFFIX_CHARACTERS = 6,
    COPY_CHUNK_BYTES = 32768,
};

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string LeafOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Follows symbolic links from `path` to the name of the file they end at, so
// that the link itself survives and the file it names is replaced. 1 when that
// file exists (its status in `status`), 0 when it does not exist yet, -1 when
// the path cannot be resolved (a loop, a folder that cannot be searched).
int FollowLinks(std::string* path, struct stat* status) {
    for (int hop = 0; hop <= MAX_LINK_HOPS; ++hop) {
        if (lstat(path->c_str(), status) != 0) return errno == ENOENT ? 0 : -1;
        if (!S_ISLNK(status->st_mode)) return 1;
        char link[PATH_MAX];
        const ssize_t length = readlink(path->c_str(), link, sizeof link - 1);
        if (length <= 0) return -1;
        const std::string next(link, static_cast<size_t>(length));
        *path = next[0] == '/' ? next : FolderOf(*path) + "/" + next;
    }
    return -1;
}

// Exclusive creation is what makes the name safe; the suffix only has to
// make a clash with another run unlikely, and a clash is simply retried.
std::string Suffix(int attempt) {
    static const char kDigits[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    uint64_t state =
        static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        (static_cast<uint64_t>(getpid()) << 32) ^
        (static_cast<uint64_t>(attempt) * 0x9E3779B97F4A7C15u);
    std::string suffix;
    for (int i = 0; i < SUFFIX_CHARACTERS; ++i) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        suffix += kDigits[(state >> 33) % (sizeof kDigits - 1)];
    }
    return suffix;
}

// "<folder>/.<name>.": the hidden temporary's name without its suffix.
std::string HiddenStem(const std::string& target) {
    return FolderOf(target) + "/." + LeafOf(target).substr(0, KEPT_NAME_CHARACTERS) + ".";
}

// A new hidden file named after `target` in its folder, or -1.
int CreateNamedTemporary(const std::string& target, mode_t mode, std::string* temporary) {
    const std::string stem = HiddenStem(target);
    for (int attempt = 0; attempt < MAX_TEMPORARY_ATTEMPTS; ++attempt) {
        *temporary = stem + Suffix(attempt);
        const int fd = open(temporary->c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) return fd;
        if (errno != EEXIST) break;
    }
    temporary->clear();
    return -1;
}

std::string ProcessLinkOf(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

// A file without a name in `folder`, or -1 where the system or the file
// system has none (or it could not be given a name later, for want of the
// process's descriptor links).
int CreateUnnamedFile(const std::string& folder, mode_t mode) {
#ifdef O_TMPFILE
    const int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    if (fd < 0) return -1;
    struct stat linked;
    struct stat opened;
    if (stat(ProcessLinkOf(fd).c_str(), &linked) == 0 && fstat(fd, &opened) == 0 &&
        linked.st_dev == opened.st_dev && linked.st_ino == opened.st_ino)
        return fd;
    close(fd);
#else
    (void)folder;
    (void)mode;
#endif
    return -1;
}

// Where a standard output's temporary file goes.
std::string TemporaryFolder() {
    const char* folder = std::getenv("TMPDIR");
    return folder && folder[0] != '\0' ? folder : "/tmp";
}

bool WriteToStandardOutput(const unsigned char* bytes, size_t count) {
    while (count > 0) {
        const ssize_t written = write(STDOUT_FILENO, bytes, count);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes += written;
        count -= static_cast<size_t>(written);
    }
    return true;
}

// Makes the rename itself durable; a folder that cannot be synced (some
// file systems refuse) still holds the renamed file.
void SyncFolder(const std::string& folder) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    if (fsync(fd) != 0) {
        // Nothing more can be done about it here.
    }
    close(fd);
}

}  // namespace

CAtomicFileIO::CAtomicFileIO(StandardOutput standardOutput, bool unnamedTemporary)
    : m_standardOutput(standardOutput), m_unnamedTemporary(unnamedTemporary) {}

CAtomicFileIO::~CAtomicFileIO() {
    Discard();
}

void CAtomicFileIO::TakeTimesAndModeFrom(const char* inputName) {
    m_haveSource = false;
    if (!inputName) return;
    struct stat status;
    const bool standard = IsStandardInputName(inputName);
    const int found = standard ? fstat(STDIN_FILENO, &status) : stat(inputName, &status);
    if (found != 0 || !S_ISREG(status.st_mode)) return;
    m_haveSource = true;
    m_sourceTime = status.st_mtim;
    m_sourceMode = status.st_mode & 0777;
}

int CAtomicFileIO::Create(const char* name) {
    Discard();
    if (!CloseBeforeOpening(name) || name[0] == '\0') return -1;
    if (IsStandardOutputName(name)) return CreateStandardOutput(name);

    std::string target = name;
    struct stat status;
    const int found = FollowLinks(&target, &status);
    if (found < 0) return -1;
    if (found > 0 && !S_ISREG(status.st_mode)) {
        if (CStdLibFileIO::Create(name) != 0) return -1;
        m_kind = DIRECT;
        return 0;
    }
    if (LeafOf(target).empty()) return -1;  // a folder's name that does not exist
    // A file its owner made read-only is not replaced behind their back; it
    // could not have been opened for writing either.
    if (found > 0 && access(target.c_str(), W_OK) != 0) return -1;
    return CreateReplacement(target, found > 0 ? &status : nullptr);
}

int CAtomicFileIO::CreateStandardOutput(const char* name) {
    if (m_standardOutput == STREAMED) {
        if (CStdLibFileIO::Create(name) != 0) return -1;
        m_kind = DIRECT;
        return 0;
    }
    std::fflush(stdout);
    // An empty regular file at its start (a redirect) is written in place,
    // through a descriptor of its own: the one the shell gave may be
    // write-only, and its offset is moved to the end at Commit.
    struct stat status;
    const int flags = fcntl(STDOUT_FILENO, F_GETFL);
    if (fstat(STDOUT_FILENO, &status) == 0 && S_ISREG(status.st_mode) && status.st_size == 0 &&
        flags >= 0 && (flags & O_APPEND) == 0 && lseek(STDOUT_FILENO, 0, SEEK_CUR) == 0) {
        const int fd = open(ProcessLinkOf(STDOUT_FILENO).c_str(), O_RDWR | O_CLOEXEC);
        struct stat reopened;
        FILE* stream = nullptr;
        if (fd >= 0 && fstat(fd, &reopened) == 0 && reopened.st_dev == status.st_dev &&
            reopened.st_ino == status.st_ino)
            stream = fdopen(fd, "r+b");
        if (stream) {
            Attach(stream, "", 0);
            m_fd = fd;
            m_kind = STANDARD_IN_PLACE;
            return 0;
        }
        if (fd >= 0) close(fd);
    }
    // Anything else gets a file that never has a name, or loses it at once.
    const std::string folder = TemporaryFolder();
    int fd = m_unnamedTemporary ? CreateUnnamedFile(folder, 0600) : -1;
    if (fd < 0) {
        std::string temporary;
        fd = CreateNamedTemporary(folder + "/qor", 0600, &temporary);
        if (fd < 0) return -1;
        unlink(temporary.c_str());
    }
    FILE* stream = fdopen(fd, "w+b");
    if (!stream) {
        close(fd);
        return -1;
    }
    Attach(stream, "", 0);
    m_fd = fd;
    m_kind = STANDARD_COPY;
    return 0;
}

// A new target gets the mode the system's file creation gives (0666 less the
// umask); an existing one keeps its own mode and, where the system lets us,
// its owner.
int CAtomicFileIO::CreateReplacement(std::string target, const struct stat* existing) {
    const mode_t mode = existing ? 0600 : 0666;
    std::string temporary;
    int fd = m_unnamedTemporary ? CreateUnnamedFile(FolderOf(target), mode) : -1;
    if (fd < 0) fd = CreateNamedTemporary(target, mode, &temporary);
    if (fd < 0) return -1;
    if (existing) {
        // Ownership first: changing the owner clears set-id bits.
        if (fchown(fd, existing->st_uid, existing->st_gid) != 0) {
            // Only root may give a file away: anyone else owns the new
            // file, which still gets the old mode.
        }
        if (fchmod(fd, existing->st_mode & 07777) != 0) {
            // The file stays private to its owner, which is safe.
        }
    }
    FILE* stream =
        temporary.size() < static_cast<size_t>(CIO_NAME_CAPACITY) ? fdopen(fd, "w+b") : nullptr;
    if (stream == nullptr) {
        close(fd);
        if (!temporary.empty()) unlink(temporary.c_str());
        return -1;
    }
    Attach(stream, temporary.c_str(), 0);
    m_fd = fd;
    m_kind = REPLACEMENT;
    m_newTarget = existing == nullptr;
    // Swaps cannot fail: from here on Discard knows the file to remove.
    m_temporary.swap(temporary);
    m_target.swap(target);
    return 0;
}

int CAtomicFileIO::Delete() {
    if (m_kind == DIRECT) {
        Close();
        Reset();
    } else {
        Discard();
    }
    return 0;
}

int CAtomicFileIO::Commit() {
    switch (m_kind) {
        case REPLACEMENT:
            return CommitReplacement();
        case STANDARD_COPY:
            return CopyToStandardOutput();
        case STANDARD_IN_PLACE: {
            const bool closed = Close() == 0;
            struct stat status;
            // Whatever the shell writes to standard output next follows the file.
            if (closed && fstat(STDOUT_FILENO, &status) == 0 &&
                lseek(STDOUT_FILENO, status.st_size, SEEK_SET) >= 0) {
                Reset();
                return ERROR_SUCCESS;
            }
            Discard();
            return ERROR_IO_WRITE;
        }
        default: {
            const bool closed = Close() == 0;
            Reset();
            return closed ? ERROR_SUCCESS : ERROR_IO_WRITE;
        }
    }
}

void CAtomicFileIO::ApplySource() {
    if (!m_haveSource) return;
    const struct timespec times[2] = {{0, UTIME_OMIT}, m_sourceTime};
    if (futimens(m_fd, times) != 0) {
        // The file is whole and right; only its time is today's.
    }
    if (m_newTarget && fchmod(m_fd, m_sourceMode) != 0) {
        // It keeps the mode it was created with.
    }
}

bool CAtomicFileIO::NameTemporary() {
    const std::string link = ProcessLinkOf(m_fd);
    const std::string stem = HiddenStem(m_target);
    for (int attempt = 0; attempt < MAX_TEMPORARY_ATTEMPTS; ++attempt) {
        std::string name = stem + Suffix(attempt);
        if (linkat(AT_FDCWD, link.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            // A swap cannot fail: Discard now knows the name to remove.
            m_temporary.swap(name);
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

int CAtomicFileIO::CommitReplacement() {
    // Made first: once the rename is done nothing may fail (an allocation
    // would report a failure for a file already replaced).
    const std::string folder = FolderOf(m_target);
    // The data is on the disk before the file takes the target's name; the
    // time is set once no more bytes change it.
    bool written = SyncToDisk() == 0;
    if (written && m_haveSource) {
        ApplySource();
        written = fsync(m_fd) == 0;
    }
    const bool named = written && (!m_temporary.empty() || NameTemporary());
    const bool closed = Close() == 0;
    if (!named || !closed || std::rename(m_temporary.c_str(), m_target.c_str()) != 0) {
        Discard();
        return ERROR_IO_WRITE;
    }
    SyncFolder(folder);
    ForgetName();
    Reset();
    return ERROR_SUCCESS;
}

int CAtomicFileIO::CopyToStandardOutput() {
    std::fflush(stdout);
    // The seek also hands the buffered bytes to the file.
    bool copied = Seek(0, SEEK_FROM_START) == 0;
    unsigned char chunk[COPY_CHUNK_BYTES];
    while (copied) {
        unsigned got = 0;
        if (Read(chunk, sizeof chunk, &got) != 0) copied = false;
        if (!copied || got == 0) break;
        copied = WriteToStandardOutput(chunk, got);
    }
    Close();
    Reset();
    return copied ? ERROR_SUCCESS : ERROR_IO_WRITE;
}

void CAtomicFileIO::Discard() {
    switch (m_kind) {
        case REPLACEMENT:
        case STANDARD_COPY:
            Close();
            if (!m_temporary.empty()) unlink(m_temporary.c_str());
            break;
        case STANDARD_IN_PLACE:
            Close();
            if (ftruncate(STDOUT_FILENO, 0) != 0) {
                // Nothing more can be done about it here.
            }
            break;
        default:
            return;
    }
    ForgetName();
    Reset();
}

void CAtomicFileIO::Reset() {
    m_kind = NONE;
    m_fd = -1;
    m_newTarget = false;
    m_target.clear();
    m_temporary.clear();
}
