/*
 * Serves the library's file calls from a byte vector that the caller owns, so compressed data can
 * be read or written without a file on disk. Reads, writes and seeks share one position, which may
 * lie past the end of the data. Results come back as error codes, and the vector grows only in a
 * write.
 */
#include "python/ByteBufferIO.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

namespace qorpy {

int CByteBufferIO::Open(const char*) {
    m_position = 0;
    return 0;
}

int CByteBufferIO::Close() {
    return 0;
}

int CByteBufferIO::Read(void* buffer, unsigned bytesToRead, unsigned* bytesRead) {
    // A position past the end counts as nothing available, which also keeps the unsigned
    // subtraction from wrapping; the read then succeeds with 0 bytes.
    const size_t available = m_position < m_bytes->size() ? m_bytes->size() - m_position : 0;
    const size_t count = std::min<size_t>(bytesToRead, available);
    if (count) std::memcpy(buffer, m_bytes->data() + m_position, count);
    m_position += count;
    *bytesRead = static_cast<unsigned>(count);
    return 0;
}

int CByteBufferIO::Write(const void* buffer, unsigned bytesToWrite, unsigned* bytesWritten) {
    *bytesWritten = 0;
    if (m_position + bytesToWrite > size_t(INT32_MAX)) return ERROR_IO_WRITE;
    // Nothing may be thrown into the library's calls.
    try {
        // Overwriting inside the data keeps its size. After a seek past the end the gap fills with
        // zeros: 10 bytes, position 12 and a write of 4 give 16 bytes, with 10 and 11 zero.
        if (m_bytes->size() < m_position + bytesToWrite) m_bytes->resize(m_position + bytesToWrite);
    } catch (const std::bad_alloc&) {
        return ERROR_INSUFFICIENT_MEMORY;
    }
    if (bytesToWrite) std::memcpy(m_bytes->data() + m_position, buffer, bytesToWrite);
    m_position += bytesToWrite;
    *bytesWritten = bytesToWrite;
    return 0;
}

int CByteBufferIO::Seek(int distance, int origin) {
    const int64_t base = origin == SEEK_FROM_START     ? 0
                         : origin == SEEK_FROM_CURRENT ? int64_t(m_position)
                                                       : int64_t(m_bytes->size());
    // Summed in 64 bits, so the check itself can't overflow; a refused seek leaves the position
    // where it was. With 100 bytes, -8 from the end gives 92.
    if (base + distance < 0 || base + distance > INT32_MAX) return ERROR_IO_READ;
    m_position = size_t(base + distance);
    return 0;
}

int CByteBufferIO::Create(const char*) {
    m_bytes->clear();
    m_position = 0;
    return 0;
}

int CByteBufferIO::Delete() {
    // Empties the vector but doesn't free it.
    return Create(nullptr);
}

int CByteBufferIO::TruncateHere() {
    // The smaller of the two sizes is taken because resize alone would grow the data when the
    // position is past the end.
    m_bytes->resize(std::min(m_position, m_bytes->size()));
    return 0;
}

int CByteBufferIO::Tell() {
    return int(m_position);
}

int CByteBufferIO::Length() {
    return int(m_bytes->size());
}

int CByteBufferIO::CopyName(char* buffer) {
    buffer[0] = 0;
    return 0;
}

}  // namespace qorpy
