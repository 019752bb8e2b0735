// A read-only CIO over bytes held in memory that stand at a known offset of
// the stream they were read from, so that a reader working on them sees the
// stream's own positions. Writing, creating and deleting fail.
#pragma once

#include <cstdint>
#include <vector>

#include "io/ReadOnlyIO.h"

class CByteSpanIO : public CReadOnlyIO {
public:
    // The bytes now held begin at stream position `origin`; fill them
    // through Bytes(). The position moves to the origin.
    void Reset(int origin);
    std::vector<unsigned char>& Bytes() { return m_bytes; }
    // The stream position just past the bytes held.
    int End() const { return m_origin + static_cast<int>(m_bytes.size()); }

    int Open(const char* name) override;
    int Close() override;
    // Reads at most to the end of the bytes held; before the origin nothing.
    int Read(void* buffer, unsigned bytesToRead, unsigned* bytesRead) override;
    // Any position at or after the origin; the end is End().
    int Seek(int distance, int origin) override;
    int Tell() override;
    int Length() override;
    int CopyName(char* buffer) override;

private:
    std::vector<unsigned char> m_bytes;
    int m_origin = 0;
    int64_t m_position = 0;
};
