// A compressed file in memory, for the file objects of the Python module.
#pragma once

#include <cstddef>
#include <vector>

#include "lib/qor.h"

namespace qorpy {

typedef std::vector<unsigned char> Bytes;

// Reads, writes and seeks on a byte vector that grows as it is written. Its
// sizes stay below 2^31, as a file's do.
class CByteBufferIO : public CIO {
public:
    explicit CByteBufferIO(Bytes* bytes) : m_bytes(bytes) {}

    int Open(const char* name) override;
    int Close() override;
    int Read(void* buffer, unsigned bytesToRead, unsigned* bytesRead) override;
    // 2000 when the memory runs out.
    int Write(const void* buffer, unsigned bytesToWrite, unsigned* bytesWritten) override;
    int Seek(int distance, int origin) override;
    int Create(const char* name) override;
    int Delete() override;
    int TruncateHere() override;
    int Tell() override;
    int Length() override;
    int CopyName(char* buffer) override;

private:
    Bytes* m_bytes;
    size_t m_position = 0;
};

}  // namespace qorpy
