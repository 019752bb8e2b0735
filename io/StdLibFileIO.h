// CIO over the buffered standard streams, with "-", "/dev/stdin" and
// "/dev/stdout" naming the standard streams. Those belong to the program:
// closing one only flushes it. An output that is not a regular file (a FIFO,
// a device) is opened for writing only; a FIFO waits for its reader until
// one comes or a caught signal arrives.
#pragma once

#include <cstdint>
#include <cstdio>

#include "io/IO.h"

class CStdLibFileIO : public CIO {
public:
    CStdLibFileIO();
    ~CStdLibFileIO() override;

    int Open(const char* name) override;
    int Close() override;
    int Read(void* buffer, unsigned bytesToRead, unsigned* bytesRead) override;
    int Write(const void* buffer, unsigned bytesToWrite, unsigned* bytesWritten) override;
    int Seek(int distance, int origin) override;
    int Create(const char* name) override;
    int Delete() override;
    int TruncateHere() override;
    int Tell() override;
    int Length() override;
    int CopyName(char* buffer) override;

    bool IsReadOnly() const { return m_readOnly != 0; }
    // Open for writing, and the file's mode grants writing to someone: a
    // file marked read-only stays so even for a user whom the system would
    // let write.
    bool IsWritable() const;
    // Whether the process may make a file this long (its file size limit).
    static bool MayGrowTo(int64_t bytes);
    // Hands the written bytes to the operating system and waits until they
    // are on the disk; 0 or 1001.
    int Sync();
    // The open file's descriptor with every buffered byte handed to it, for
    // calls the stream has no form of (cloning a file); -1 when none is open.
    // Seek before the stream is used again.
    int FlushedDescriptor();
    // Starts writing back every byte written so far without waiting for it,
    // so that a closing sync finds little left; an output that is no file
    // ignores it.
    void StartWriteback();
    // Writes all `count` bytes at `offset` of `fd` without moving its
    // position; 0 or 1001.
    static int WriteAt(int fd, const void* bytes, size_t count, int64_t offset);

protected:
    // Closes the old stream and clears the flag and name; false when the
    // new name does not fit.
    bool CloseBeforeOpening(const char* name);
    // Takes the stream over (-1 when there is none).
    int Attach(FILE* stream, const char* name, int readOnly);
    // Flushes the buffered bytes and waits until the file's data is on the
    // disk; 0, or -1 when either fails.
    int SyncToDisk();
    // Clears the stored name, so that Delete removes nothing.
    void ForgetName() { m_name[0] = '\0'; }

private:
    char m_name[CIO_NAME_CAPACITY];
    int m_readOnly;
    FILE* m_stream;
};
