// CStdLibFileIO: CIO on a buffered standard stream. Positions are kept in
// signed 32 bits; a position that does not fit is reported as -1 rather than
// wrapped, so a caller never mistakes a large file for a small one.
#include "io/StdLibFileIO.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>

#include "io/StandardStreams.h"
#include "lib/ErrorCodes.h"

namespace {

// A name must fit the name field with its terminator; a longer one is
// refused rather than cut, so that a cut name never opens another file.
bool NameFits(const char* name) {
    return name != nullptr && std::strlen(name) < static_cast<size_t>(CIO_NAME_CAPACITY);
}

int ToWhence(int origin) {
    switch (origin) {
        case SEEK_FROM_START:
            return SEEK_SET;
        case SEEK_FROM_CURRENT:
            return SEEK_CUR;
        case SEEK_FROM_END:
            return SEEK_END;
        default:
            return -1;
    }
}

int PositionOrFailure(off_t position) {
    return position < 0 || position > INT_MAX ? -1 : static_cast<int>(position);
}

bool IsStandardStream(FILE* stream) {
    return stream == stdin || stream == stdout || stream == stderr;
}

enum : long { READER_POLL_NANOSECONDS = 20 * 1000 * 1000 };

// Waits for a reader of the FIFO `name` as a blocking open does, but a signal
// that a handler catches ends the wait: a handler installed with SA_RESTART
// would restart a blocking open, and the stop it asked for would never come.
// Signals stay blocked between the attempts, so one that arrives during an
// attempt interrupts the pause after it. A descriptor or -1.
int OpenFifoForWriting(const char* name) {
    sigset_t all;
    sigset_t saved;
    sigfillset(&all);
    if (pthread_sigmask(SIG_BLOCK, &all, &saved) != 0) return -1;
    int fd = -1;
    for (;;) {
        fd = open(name, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0 || errno != ENXIO) break;
        const struct timespec pause = {0, READER_POLL_NANOSECONDS};
        if (pselect(0, nullptr, nullptr, nullptr, &pause, &saved) < 0) break;
    }
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    if (fd < 0) return -1;
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// An output that is not a regular file is opened for writing only: a FIFO
// held open for reading too would swallow what no reader takes, and its
// writes would block for ever once the reader had gone instead of failing.
FILE* OpenOtherOutput(const char* name, const struct stat& status) {
    const int fd =
        S_ISFIFO(status.st_mode) ? OpenFifoForWriting(name) : open(name, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    FILE* stream = fdopen(fd, "wb");
    if (stream == nullptr) close(fd);
    return stream;
}

}  // namespace

CStdLibFileIO::CStdLibFileIO() : m_readOnly(0), m_stream(nullptr) {
    std::memset(m_name, 0, sizeof(m_name));
}

CStdLibFileIO::~CStdLibFileIO() {
    Close();
}

bool CStdLibFileIO::CloseBeforeOpening(const char* name) {
    Close();
    m_readOnly = 0;
    // A failed open forgets the old name too, so a later Delete cannot
    // remove a file this object no longer has open.
    m_name[0] = '\0';
    return NameFits(name);
}

int CStdLibFileIO::Attach(FILE* stream, const char* name, int readOnly) {
    if (stream == nullptr) return -1;
    m_stream = stream;
    m_readOnly = readOnly;
    std::strcpy(m_name, name);
    return 0;
}

int CStdLibFileIO::Open(const char* name) {
    if (!CloseBeforeOpening(name)) return -1;
    if (IsStandardInputName(name)) return Attach(stdin, "", 1);
    if (std::strcmp(name, "/dev/stdout") == 0) return Attach(stdout, "", 0);
    if (Attach(std::fopen(name, "r+b"), name, 0) == 0) return 0;
    return Attach(std::fopen(name, "rb"), name, 1);
}

int CStdLibFileIO::Close() {
    if (m_stream == nullptr) return -1;
    // The program's own streams stay open for it: an output is only flushed.
    int result = 0;
    if (!IsStandardStream(m_stream)) {
        result = std::fclose(m_stream);
    } else if (m_stream != stdin) {
        result = std::fflush(m_stream);
    }
    m_stream = nullptr;
    return result == 0 ? 0 : -1;
}

int CStdLibFileIO::Read(void* buffer, unsigned bytesToRead, unsigned* bytesRead) {
    if (bytesRead != nullptr) *bytesRead = 0;
    if (m_stream == nullptr) return ERROR_IO_READ;
    size_t count = std::fread(buffer, 1, bytesToRead, m_stream);
    if (bytesRead != nullptr) *bytesRead = static_cast<unsigned>(count);
    return std::ferror(m_stream) ? ERROR_IO_READ : ERROR_SUCCESS;
}

int CStdLibFileIO::Write(const void* buffer, unsigned bytesToWrite, unsigned* bytesWritten) {
    if (bytesWritten != nullptr) *bytesWritten = 0;
    if (m_stream == nullptr) return ERROR_IO_WRITE;
    size_t count = std::fwrite(buffer, 1, bytesToWrite, m_stream);
    if (bytesWritten != nullptr) *bytesWritten = static_cast<unsigned>(count);
    return std::ferror(m_stream) || count < bytesToWrite ? ERROR_IO_WRITE : ERROR_SUCCESS;
}

int CStdLibFileIO::Seek(int distance, int origin) {
    int whence = ToWhence(origin);
    if (m_stream == nullptr || whence < 0) return -1;
    return fseeko(m_stream, static_cast<off_t>(distance), whence) == 0 ? 0 : -1;
}

int CStdLibFileIO::Create(const char* name) {
    if (!CloseBeforeOpening(name)) return -1;
    if (IsStandardOutputName(name)) return Attach(stdout, "", 0);
    struct stat status;
    if (stat(name, &status) == 0 && !S_ISREG(status.st_mode))
        return Attach(OpenOtherOutput(name, status), name, 0);
    return Attach(std::fopen(name, "w+b"), name, 0);
}

int CStdLibFileIO::SyncToDisk() {
    if (m_stream == nullptr) return -1;
    if (std::fflush(m_stream) != 0) return -1;
    return fsync(fileno(m_stream)) == 0 ? 0 : -1;
}

void CStdLibFileIO::StartWriteback() {
    const int fd = FlushedDescriptor();
    if (fd < 0) return;
#ifdef SYNC_FILE_RANGE_WRITE
    // Pages already on their way are passed over, so the whole file can be
    // named each time. Failure only means the closing sync does the work.
    if (sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE) != 0) {
    }
#endif
}

int CStdLibFileIO::WriteAt(int fd, const void* bytes, size_t count, int64_t offset) {
    const unsigned char* next = static_cast<const unsigned char*>(bytes);
    while (count > 0) {
        const ssize_t written = pwrite(fd, next, count, static_cast<off_t>(offset));
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return ERROR_IO_WRITE;
        next += written;
        offset += written;
        count -= static_cast<size_t>(written);
    }
    return ERROR_SUCCESS;
}

int CStdLibFileIO::Delete() {
    Close();
    if (m_name[0] == '\0') return 0;
    return std::remove(m_name) == 0 ? 0 : -1;
}

int CStdLibFileIO::TruncateHere() {
    int position = Tell();
    if (position < 0) return -1;
    // Buffered bytes beyond the new end would otherwise land after the cut.
    if (std::fflush(m_stream) != 0) return -1;
    return ftruncate(fileno(m_stream), static_cast<off_t>(position)) == 0 ? 0 : -1;
}

bool CStdLibFileIO::IsWritable() const {
    struct stat status;
    return m_stream != nullptr && !m_readOnly && fstat(fileno(m_stream), &status) == 0 &&
           (status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
}

bool CStdLibFileIO::MayGrowTo(int64_t bytes) {
    struct rlimit limit;
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return true;
    return bytes <= static_cast<int64_t>(limit.rlim_cur);
}

int CStdLibFileIO::Sync() {
    if (m_stream == nullptr || std::fflush(m_stream) != 0) return ERROR_IO_WRITE;
    return fsync(fileno(m_stream)) == 0 ? ERROR_SUCCESS : ERROR_IO_WRITE;
}

int CStdLibFileIO::FlushedDescriptor() {
    if (m_stream == nullptr || std::fflush(m_stream) != 0) return -1;
    return fileno(m_stream);
}

int CStdLibFileIO::Tell() {
    if (m_stream == nullptr) return -1;
    return PositionOrFailure(ftello(m_stream));
}

int CStdLibFileIO::Length() {
    if (m_stream == nullptr) return -1;
    off_t saved = ftello(m_stream);
    if (saved < 0 || fseeko(m_stream, 0, SEEK_END) != 0) return -1;
    off_t size = ftello(m_stream);
    if (fseeko(m_stream, saved, SEEK_SET) != 0) return -1;
    return PositionOrFailure(size);
}

int CStdLibFileIO::CopyName(char* buffer) {
    if (buffer == nullptr) return -1;
    std::memcpy(buffer, m_name, std::strlen(m_name) + 1);
    return 0;
}
