// CAtomicFileIO: the temporary file beside the target, its exclusive
// creation with the target's mode and owner, and the flush, sync and rename
// that make it the target in one step. A failed or abandoned run removes it.
#include "io/AtomicFileIO.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "lib/ErrorCodes.h"

namespace {

enum : int {
    MAX_LINK_HOPS = 40,  // as the system allows when it resolves a path
    MAX_TEMPORARY_ATTEMPTS = 64,
    KEPT_NAME_CHARACTERS = 200,  // of the target's name, so the temporary name fits the folder
    SUFFIX_CHARACTERS = 6,
};

bool IsStandardOutput(const char* name) {
    return std::strcmp(name, "-") == 0 || std::strcmp(name, "/dev/stdout") == 0;
}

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

// A new file named after `target` in its folder, or -1. A new target gets
// the mode the system's file creation gives (0666 less the umask); an existing
// one keeps its own mode and, where the system lets us, its owner.
int CreateTemporary(const std::string& target, const struct stat* existing,
                    std::string* temporary) {
    const std::string stem =
        FolderOf(target) + "/." + LeafOf(target).substr(0, KEPT_NAME_CHARACTERS) + ".";
    for (int attempt = 0; attempt < MAX_TEMPORARY_ATTEMPTS; ++attempt) {
        *temporary = stem + Suffix(attempt);
        const int fd =
            open(temporary->c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, existing ? 0600 : 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return -1;
        }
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
        return fd;
    }
    return -1;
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

CAtomicFileIO::~CAtomicFileIO() {
    Discard();
}

int CAtomicFileIO::Create(const char* name) {
    Discard();
    if (!CloseBeforeOpening(name) || name[0] == '\0') return -1;
    if (IsStandardOutput(name)) return CStdLibFileIO::Create(name);

    std::string target = name;
    struct stat status;
    const int found = FollowLinks(&target, &status);
    if (found < 0) return -1;
    if (found > 0 && !S_ISREG(status.st_mode)) return CStdLibFileIO::Create(name);
    if (LeafOf(target).empty()) return -1;  // a folder's name that does not exist
    // A file its owner made read-only is not replaced behind their back; it
    // could not have been opened for writing either.
    if (found > 0 && access(target.c_str(), W_OK) != 0) return -1;

    std::string temporary;
    const int fd = CreateTemporary(target, found > 0 ? &status : nullptr, &temporary);
    if (fd < 0) return -1;
    FILE* stream =
        temporary.size() < static_cast<size_t>(CIO_NAME_CAPACITY) ? fdopen(fd, "w+b") : nullptr;
    if (stream == nullptr) {
        close(fd);
        unlink(temporary.c_str());
        return -1;
    }
    Attach(stream, temporary.c_str(), 0);
    // Swaps cannot fail: from here on Discard knows the file to remove.
    m_temporary.swap(temporary);
    m_target.swap(target);
    return 0;
}

int CAtomicFileIO::Delete() {
    if (ReplacesTarget()) {
        Discard();
    } else {
        Close();
    }
    return 0;
}

int CAtomicFileIO::Commit() {
    if (!ReplacesTarget()) return Close() == 0 ? ERROR_SUCCESS : ERROR_IO_WRITE;
    // Made first: once the rename is done nothing may fail (an allocation
    // would report a failure for a file already replaced).
    const std::string folder = FolderOf(m_target);
    const bool synced = SyncToDisk() == 0;
    const bool closed = Close() == 0;
    if (!synced || !closed || std::rename(m_temporary.c_str(), m_target.c_str()) != 0) {
        Discard();
        return ERROR_IO_WRITE;
    }
    SyncFolder(folder);
    ForgetName();
    m_target.clear();
    m_temporary.clear();
    return ERROR_SUCCESS;
}

void CAtomicFileIO::Discard() {
    if (m_temporary.empty()) return;
    Close();
    unlink(m_temporary.c_str());
    ForgetName();
    m_target.clear();
    m_temporary.clear();
}
