// The in-memory span reader: positions are those of the stream the bytes
// came from; reads stop at the end of the bytes held, as at a file's end.
#include "io/ByteSpanIO.h"

#include <algorithm>
#include <cstring>

#include "lib/ErrorCodes.h"

void CByteSpanIO::Reset(int origin) {
    // Only the position moves here; the bytes already held stay until the caller changes them
    // through Bytes().
    m_origin = origin;
    m_position = origin;
}

int CByteSpanIO::Open(const char*) {
    return ERROR_UNDEFINED;
}

int CByteSpanIO::Close() {
    return 0;
}

int CByteSpanIO::Read(void* buffer, unsigned bytesToRead, unsigned* bytesRead) {
    if (bytesRead) *bytesRead = 0;
    if (!buffer && bytesToRead > 0) return ERROR_BAD_PARAMETER;
    const int64_t offset = m_position - m_origin;
    const int64_t held = static_cast<int64_t>(m_bytes.size());
    // A position at or past the end is no error: the caller gets success with 0 bytes.
    if (offset < 0 || offset >= held) return 0;
    // With origin 1000, 50 bytes held and position 1040, a request for 20 gives offset 40 and a
    // count of 10, leaving the position at 1050.
    const unsigned count = static_cast<unsigned>(std::min<int64_t>(bytesToRead, held - offset));
    std::memcpy(buffer, m_bytes.data() + offset, count);
    m_position += count;
    if (bytesRead) *bytesRead = count;
    return 0;
}

int CByteSpanIO::Seek(int distance, int origin) {
    int64_t base = 0;
    if (origin == SEEK_FROM_CURRENT) {
        base = m_position;
    } else if (origin == SEEK_FROM_END) {
        base = End();
    } else if (origin != SEEK_FROM_START) {
        return ERROR_UNDEFINED;
    }
    const int64_t target = base + distance;
    // Targets beyond End() are accepted. The sum is made in 64 bits, so a large distance is
    // refused here instead of wrapping.
    if (target < m_origin || target > INT32_MAX) return ERROR_UNDEFINED;
    m_position = target;
    return 0;
}

int CByteSpanIO::Tell() {
    return static_cast<int>(m_position);
}

int CByteSpanIO::Length() {
    // A stream position, not the number of bytes held: origin 1000 with 50 bytes gives 1050.
    return End();
}

int CByteSpanIO::CopyName(char* buffer) {
    if (buffer) buffer[0] = '\0';
    return 0;
}
