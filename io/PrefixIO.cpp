// CPrefixIO: reads and seeks pass through to the other CIO, bounded by the
// view's end; everything that would change a file is refused.
#include "io/PrefixIO.h"

#include "lib/ErrorCodes.h"

// A negative length becomes 0, an empty view.
CPrefixIO::CPrefixIO(CIO* io, int length) : m_io(io), m_length(length < 0 ? 0 : length) {}

int CPrefixIO::Open(const char*) {
    return -1;
}

int CPrefixIO::Close() {
    // Refusing leaves the borrowed CIO open for its owner.
    return -1;
}

int CPrefixIO::Read(void* buffer, unsigned bytesToRead, unsigned* bytesRead) {
    if (bytesRead) *bytesRead = 0;
    // The view has no position of its own: moving the other CIO directly moves the view too.
    const int position = m_io ? m_io->Tell() : -1;
    if (position < 0) return ERROR_IO_READ;
    // With length 100 and position 90, a request for 20 is cut to 10. At or past the end this is
    // 0, which avoids turning a negative difference into a huge unsigned count.
    const unsigned left = position < m_length ? static_cast<unsigned>(m_length - position) : 0u;
    if (bytesToRead > left) bytesToRead = left;
    if (bytesToRead == 0) return ERROR_SUCCESS;
    return m_io->Read(buffer, bytesToRead, bytesRead);
}

int CPrefixIO::Seek(int distance, int origin) {
    if (!m_io) return -1;
    // These seeks are not checked against the view's end; a Read from beyond it delivers nothing.
    if (origin != SEEK_FROM_END) return m_io->Seek(distance, origin);
    // For length 1000 and distance -128 the target is 872, sought from the start because the other
    // CIO's own end may lie further on.
    const long long target = static_cast<long long>(m_length) + distance;
    if (target < 0 || target > m_length) return -1;
    return m_io->Seek(static_cast<int>(target), SEEK_FROM_START);
}

int CPrefixIO::Tell() {
    return m_io ? m_io->Tell() : -1;
}

int CPrefixIO::Length() {
    return m_length;
}

int CPrefixIO::CopyName(char* buffer) {
    return m_io ? m_io->CopyName(buffer) : -1;
}
