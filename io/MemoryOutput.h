// A CIO that collects everything written to it in memory, for a coder that
// writes through CIO but whose bytes are placed into a file later by others.
// Only Write, Tell, Length and Create (which empties it) are meaningful.
#pragma once

#include <vector>

#include "io/IO.h"

class CMemoryOutput : public CIO {
public:
    int Open(const char* name) override;
    int Close() override;
    int Read(void* buffer, unsigned bytesToRead, unsigned* bytesRead) override;
    // 2000 when the memory runs out; nothing of the portion is kept then.
    int Write(const void* buffer, unsigned bytesToWrite, unsigned* bytesWritten) override;
    int Seek(int distance, int origin) override;
    int Create(const char* name) override;
    int Delete() override;
    int TruncateHere() override;
    int Tell() override;
    int Length() override;
    int CopyName(char* buffer) override;

    std::vector<unsigned char>& Bytes() { return m_bytes; }

private:
    std::vector<unsigned char> m_bytes;
};
