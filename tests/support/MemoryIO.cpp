// CMemoryIO: reads, writes and seeks on a std::vector. Writes past the end
// grow the vector; a seek past the end fills the gap with zeros on the next
// write, as a file would.
#include "support/MemoryIO.h"

#include <algorithm>
#include <cstring>

#include "lib/ErrorCodes.h"

namespace qortest {

int CMemoryIO::Open(const char*) {
    m_position = 0;
    return ERROR_SUCCESS;
}

int CMemoryIO::Close() {
    return ERROR_SUCCESS;
}

int CMemoryIO::Read(void* buffer, unsigned bytesToRead, unsigned* bytesRead) {
    // A seek may have left the position past the end, where the unsigned subtraction would wrap to
    // a huge count.
    size_t available = m_position < m_bytes.size() ? m_bytes.size() - m_position : 0;
    size_t count = std::min<size_t>(bytesToRead, available);
    if (m_readLimit != 0) count = std::min<size_t>(count, m_readLimit);
    if (count != 0) std::memcpy(buffer, m_bytes.data() + m_position, count);
    m_position += count;
    if (bytesRead != nullptr) *bytesRead = static_cast<unsigned>(count);
    // Reading at the end also succeeds, so only a count of 0 in bytesRead tells the caller that
    // nothing is left.
    return ERROR_SUCCESS;
}

int CMemoryIO::Write(const void* buffer, unsigned bytesToWrite, unsigned* bytesWritten) {
    // Cleared before the failure check, so a refused write reports 0 bytes and not a stale count.
    if (bytesWritten != nullptr) *bytesWritten = 0;
    if (m_failWrites) return ERROR_IO_WRITE;
    // With 4 bytes held and the position at 10, writing 2 bytes grows the vector to 12 and leaves
    // zeros at 4 to 9.
    if (m_bytes.size() < m_position + bytesToWrite) m_bytes.resize(m_position + bytesToWrite);
    if (bytesToWrite != 0) std::memcpy(m_bytes.data() + m_position, buffer, bytesToWrite);
    m_position += bytesToWrite;
    if (bytesWritten != nullptr) *bytesWritten = bytesToWrite;
    return ERROR_SUCCESS;
}

int CMemoryIO::Seek(int distance, int origin) {
    long long base;
    switch (origin) {
        case SEEK_FROM_START:
            base = 0;
            break;
        case SEEK_FROM_CURRENT:
            base = static_cast<long long>(m_position);
            break;
        case SEEK_FROM_END:
            base = static_cast<long long>(m_bytes.size());
            break;
        default:
            return ERROR_IO_READ;
    }
    // Added in long long, so a large position plus distance cannot overflow an int.
    long long target = base + distance;
    // A refused seek leaves the position where it was.
    if (target < 0) return -1;
    m_position = static_cast<size_t>(target);
    return ERROR_SUCCESS;
}

int CMemoryIO::Create(const char*) {
    m_bytes.clear();
    m_position = 0;
    return ERROR_SUCCESS;
}

int CMemoryIO::Delete() {
    m_bytes.clear();
    m_position = 0;
    return ERROR_SUCCESS;
}

int CMemoryIO::TruncateHere() {
    // Cuts at the position, or grows the vector with zeros when the position lies past the end.
    m_bytes.resize(m_position);
    return ERROR_SUCCESS;
}

int CMemoryIO::Tell() {
    return static_cast<int>(m_position);
}

int CMemoryIO::Length() {
    return static_cast<int>(m_bytes.size());
}

int CMemoryIO::CopyName(char* buffer) {
    // The caller's buffer needs room for the terminator alone.
    buffer[0] = '\0';
    return ERROR_SUCCESS;
}

}  // namespace qortest
