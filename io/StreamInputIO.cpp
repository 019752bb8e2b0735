// A pipe under the file interface: reads pass through a buffer of the most
// recent bytes, which lets the readers step back a little (a word lane, a
// header found inside a read) and lets the end be held for the tag search.
#include "io/StreamInputIO.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "lib/ErrorCodes.h"

namespace {

enum : unsigned { PIECE_BYTES = 65536 };

}  // namespace

CStreamInputIO::CStreamInputIO(CIO* stream, bool owns) : m_stream(stream, owns) {}

bool CStreamInputIO::Fill(int64_t end, int64_t keepFrom) {
    while (!m_ended && !m_failed && Held() < end) {
        // Piece by piece, so that memory grows only with bytes that came and
        // a long skip forward holds no more than the kept bytes behind it.
        DropBefore(keepFrom);
        const size_t before = m_kept.size();
        m_kept.resize(before + PIECE_BYTES);
        unsigned got = 0;
        if (m_stream->Read(m_kept.data() + before, PIECE_BYTES, &got) != ERROR_SUCCESS)
            m_failed = true;
        m_kept.resize(before + got);
        if (got < PIECE_BYTES && !m_failed) m_ended = true;
    }
    return !m_failed;
}

void CStreamInputIO::HoldFrom(int64_t offset) {
    if (m_holdFrom == INT64_MAX || offset > m_holdFrom) m_holdFrom = offset;
}

void CStreamInputIO::DropBefore(int64_t keepFrom) {
    // Dropped in large steps, so that each byte is moved a bounded number of
    // times.
    keepFrom = std::min({keepFrom, m_holdFrom, Held()});
    if (keepFrom - m_keptStart < KEPT_BYTES) return;
    const size_t drop = static_cast<size_t>(keepFrom - m_keptStart);
    m_kept.erase(m_kept.begin(), m_kept.begin() + static_cast<long>(drop));
    m_keptStart = keepFrom;
}

int64_t CStreamInputIO::Held() const {
    return m_keptStart + static_cast<int64_t>(m_kept.size());
}

bool CStreamInputIO::ReadToEnd() {
    // Once too long, always: a second try would count from further on.
    if (m_tailTooLarge) return false;
    if (!Fill(m_tailLimit + 1, m_position - KEPT_BYTES)) return false;
    if (!m_ended) {
        m_tailTooLarge = true;
        return false;
    }
    return true;
}

int CStreamInputIO::Open(const char*) {
    return -1;
}

int CStreamInputIO::Close() {
    return m_stream ? m_stream->Close() : -1;
}

int CStreamInputIO::Read(void* buffer, unsigned bytesToRead, unsigned* bytesRead) {
    if (bytesRead) *bytesRead = 0;
    if (!m_stream) return ERROR_IO_READ;
    const int64_t end = m_position + bytesToRead;
    if (!Fill(end, m_position - KEPT_BYTES)) return ERROR_IO_READ;
    const int64_t count = std::max<int64_t>(0, std::min(end, Held()) - m_position);
    if (count > 0)
        std::memcpy(buffer, m_kept.data() + (m_position - m_keptStart), static_cast<size_t>(count));
    m_position += count;
    if (bytesRead) *bytesRead = static_cast<unsigned>(count);
    return ERROR_SUCCESS;
}

int CStreamInputIO::Seek(int distance, int origin) {
    if (!m_stream) return -1;
    int64_t target = 0;
    if (origin == SEEK_FROM_START) {
        target = distance;
    } else if (origin == SEEK_FROM_CURRENT) {
        target = m_position + distance;
    } else if (origin == SEEK_FROM_END) {
        if (!ReadToEnd()) return -1;
        target = Held() + distance;
    } else {
        return -1;
    }
    if (target < m_keptStart || target > INT_MAX) return -1;
    // Forward past what is held: read on, as a file would let one skip. A
    // position beyond the end stays allowed, as for a file.
    if (!Fill(target, target - KEPT_BYTES)) return -1;
    m_position = target;
    return 0;
}

int CStreamInputIO::Tell() {
    return m_stream && m_position <= INT_MAX ? static_cast<int>(m_position) : -1;
}

int CStreamInputIO::Length() {
    if (!m_stream || !ReadToEnd()) return -1;
    const int64_t size = Held();
    return size <= INT_MAX ? static_cast<int>(size) : -1;
}

int CStreamInputIO::CopyName(char* buffer) {
    if (!buffer) return -1;
    buffer[0] = '\0';
    return 0;
}
