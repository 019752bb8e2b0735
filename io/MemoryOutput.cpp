// CMemoryOutput: an append-only byte vector behind the file interface. It
// never reads, seeks or names anything; those calls fail without effect.
#include "io/MemoryOutput.h"

#include <new>

#include "lib/ErrorCodes.h"

namespace {

const int UNSUPPORTED = -1;

}  // namespace

int CMemoryOutput::Open(const char*) {
    return UNSUPPORTED;
}

int CMemoryOutput::Close() {
    // The collected bytes survive a Close, so they can still be taken through Bytes() afterwards.
    return ERROR_SUCCESS;
}

int CMemoryOutput::Read(void*, unsigned, unsigned* bytesRead) {
    if (bytesRead) *bytesRead = 0;
    return UNSUPPORTED;
}

int CMemoryOutput::Write(const void* buffer, unsigned bytesToWrite, unsigned* bytesWritten) {
    if (bytesWritten) *bytesWritten = 0;
    // Tested before the buffer, so an empty write succeeds even with a null pointer.
    if (bytesToWrite == 0) return ERROR_SUCCESS;
    if (!buffer) return ERROR_BAD_PARAMETER;
    const unsigned char* bytes = static_cast<const unsigned char*>(buffer);
    try {
        // The buffer must not point into m_bytes itself, since growing the vector may move its
        // storage. Appending plain bytes at the end leaves the vector as it was if the allocation
        // fails.
        m_bytes.insert(m_bytes.end(), bytes, bytes + bytesToWrite);
    } catch (const std::bad_alloc&) {
        return ERROR_INSUFFICIENT_MEMORY;
    }
    if (bytesWritten) *bytesWritten = bytesToWrite;
    return ERROR_SUCCESS;
}

int CMemoryOutput::Seek(int, int) {
    return UNSUPPORTED;
}

int CMemoryOutput::Create(const char*) {
    // The name is ignored; creating just starts again from empty.
    m_bytes.clear();
    return ERROR_SUCCESS;
}

int CMemoryOutput::Delete() {
    return UNSUPPORTED;
}

int CMemoryOutput::TruncateHere() {
    return UNSUPPORTED;
}

int CMemoryOutput::Tell() {
    // Writes only append, so the position is the size, and Tell and Length agree.
    return static_cast<int>(m_bytes.size());
}

int CMemoryOutput::Length() {
    return static_cast<int>(m_bytes.size());
}

int CMemoryOutput::CopyName(char* buffer) {
    if (buffer) buffer[0] = '\0';
    return ERROR_SUCCESS;
}
