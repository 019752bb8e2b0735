// The abstract file interface that all file access of the library goes
// through, and the exact-length helpers built on it.
#pragma once

#include "../lib/Export.h"

class QOR_API CIO {
public:
    virtual ~CIO() = default;

    virtual int Open(const char* name) = 0;
    virtual int Close() = 0;
    virtual int Read(void* buffer, unsigned bytesToRead, unsigned* bytesRead) = 0;
    virtual int Write(const void* buffer, unsigned bytesToWrite, unsigned* bytesWritten) = 0;
    // origin: 0 from the start, 1 from the current position, 2 from the end.
    virtual int Seek(int distance, int origin) = 0;
    virtual int Create(const char* name) = 0;
    virtual int Delete() = 0;
    virtual int TruncateHere() = 0;
    virtual int Tell() = 0;
    virtual int Length() = 0;
    // buffer holds at least CIO_NAME_CAPACITY characters.
    virtual int CopyName(char* buffer) = 0;
};

enum : int {
    CIO_NAME_CAPACITY = 4096,
    // A reader of a pipe keeps what follows the audio (a WAV trailer, a tag)
    // in memory, up to this many bytes.
    STREAM_TAIL_LIMIT_BYTES = 16 * 1024 * 1024,
    SEEK_FROM_START = 0,
    SEEK_FROM_CURRENT = 1,
    SEEK_FROM_END = 2
};

// Read's code, else 1000 when fewer bytes arrived than asked, else 0.
QOR_API int ReadExactly(CIO* io, void* buffer, unsigned bytes);
// Write's code, else 1001 when fewer bytes were written than asked, else 0.
QOR_API int WriteExactly(CIO* io, const void* buffer, unsigned bytes);
// "-" and "/dev/stdin" always exist; any other name must be a regular file.
QOR_API bool InputExists(const char* name);
