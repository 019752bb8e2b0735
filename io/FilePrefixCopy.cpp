// Filling a new file with the start of another: FICLONE first (the whole
// source shared, then cut to the prefix), else a copy in the kernel, else
// reads and writes.
#include "io/FilePrefixCopy.h"

#include <sys/ioctl.h>
#include <sys/types.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/fs.h>
#endif

#include <cerrno>
#include <vector>

#include "lib/ErrorCodes.h"

namespace {

enum : int { COPY_CHUNK_BYTES = 1 << 20 };

bool Clone(int from, int to, int64_t bytes) {
#if defined(FICLONE)
    return ioctl(to, FICLONE, from) == 0 && ftruncate(to, static_cast<off_t>(bytes)) == 0;
#else
    (void)from;
    (void)to;
    (void)bytes;
    return false;
#endif
}

// 0, or the code of the side that failed.
int Copy(int from, int to, int64_t bytes) {
    if (ftruncate(to, 0) != 0) return ERROR_IO_WRITE;
    std::vector<char> chunk(COPY_CHUNK_BYTES);
    for (off_t at = 0; at < static_cast<off_t>(bytes);) {
        const int64_t left = bytes - static_cast<int64_t>(at);
        const size_t want = left < COPY_CHUNK_BYTES ? static_cast<size_t>(left) : chunk.size();
        const ssize_t got = pread(from, chunk.data(), want, at);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return ERROR_IO_READ;
        const int put = CStdLibFileIO::WriteAt(to, chunk.data(), static_cast<size_t>(got), at);
        if (put != ERROR_SUCCESS) return put;
        at += got;
    }
    return ERROR_SUCCESS;
}

}  // namespace

int CopyFilePrefix(CStdLibFileIO* source, CStdLibFileIO* target, int64_t bytes) {
    if (bytes < 0) return ERROR_BAD_PARAMETER;
    const int from = source->FlushedDescriptor();
    if (from < 0) return ERROR_IO_READ;
    const int to = target->FlushedDescriptor();
    if (to < 0) return ERROR_IO_WRITE;
    if (!Clone(from, to, bytes)) {
        const int copied = Copy(from, to, bytes);
        if (copied != 0) return copied;
    }
    // The streams' positions and buffers follow the descriptors again.
    if (source->Seek(0, SEEK_FROM_START) != 0) return ERROR_IO_READ;
    if (bytes > INT32_MAX || target->Seek(static_cast<int>(bytes), SEEK_FROM_START) != 0) {
        return ERROR_IO_WRITE;
    }
    return ERROR_SUCCESS;
}
