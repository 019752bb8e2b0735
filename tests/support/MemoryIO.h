// A CIO over a byte vector in memory, for tests that write or read streams
// without touching the disk. Open rewinds and Create empties, both always
// succeed; the name is always empty. Seek fails (-1) only before the start.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "io/IO.h"

namespace qortest {

class CMemoryIO : public CIO {
public:
    CMemoryIO() = default;
    explicit CMemoryIO(std::vector<unsigned char> bytes) : m_bytes(std::move(bytes)) {}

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

    std::vector<unsigned char>& bytes() { return m_bytes; }
    const std::vector<unsigned char>& bytes() const { return m_bytes; }

    // Makes every following Write fail with 1001 after storing nothing, so
    // callers' error paths can be exercised.
    void FailWrites(bool fail) { m_failWrites = fail; }
    // Caps what a single Read delivers, to exercise short-read handling.
    void LimitReads(unsigned maxBytesPerRead) { m_readLimit = maxBytesPerRead; }

private:
    std::vector<unsigned char> m_bytes;
    size_t m_position = 0;
    bool m_failWrites = false;
    unsigned m_readLimit = 0;  // 0: no cap
};

// The same bytes as a pipe: no seeking and no position, as a stream on
// standard input that comes from another program.
class CMemoryPipeIO : public CMemoryIO {
public:
    using CMemoryIO::CMemoryIO;
    int Seek(int, int) override { return -1; }
    int Tell() override { return -1; }
};

}  // namespace qortest
