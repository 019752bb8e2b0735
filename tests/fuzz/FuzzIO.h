// A CIO over a byte vector for the fuzz targets, behaving like a file: reads
// stop at the end, seeks may pass the end but not the start, writes grow it.
// Fuzz targets keep to this header so they need nothing from the unit tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "io/IO.h"
#include "lib/ErrorCodes.h"

class CFuzzIO : public CIO {
public:
    CFuzzIO(const uint8_t* data, size_t size) : m_bytes(data, data + size) {}

    int Open(const char*) override { return 0; }
    int Close() override { return 0; }
    int Read(void* buffer, unsigned bytesToRead, unsigned* bytesRead) override {
        const size_t left = m_position < m_bytes.size() ? m_bytes.size() - m_position : 0;
        const size_t count = std::min<size_t>(bytesToRead, left);
        if (count) std::memcpy(buffer, m_bytes.data() + m_position, count);
        m_position += count;
        if (bytesRead) *bytesRead = static_cast<unsigned>(count);
        return 0;
    }
    int Write(const void* buffer, unsigned bytesToWrite, unsigned* bytesWritten) override {
        if (m_bytes.size() < m_position + bytesToWrite) m_bytes.resize(m_position + bytesToWrite);
        if (bytesToWrite) std::memcpy(m_bytes.data() + m_position, buffer, bytesToWrite);
        m_position += bytesToWrite;
        if (bytesWritten) *bytesWritten = bytesToWrite;
        return 0;
    }
    int Seek(int distance, int origin) override {
        const int64_t base = origin == SEEK_FROM_START     ? 0
                             : origin == SEEK_FROM_CURRENT ? int64_t(m_position)
                                                           : int64_t(m_bytes.size());
        const int64_t target = base + distance;
        if (target < 0 || target > INT32_MAX) return -1;
        m_position = static_cast<size_t>(target);
        return 0;
    }
    int Create(const char*) override { return -1; }
    int Delete() override { return -1; }
    int TruncateHere() override {
        m_bytes.resize(m_position);
        return 0;
    }
    int Tell() override { return static_cast<int>(m_position); }
    int Length() override { return static_cast<int>(m_bytes.size()); }
    int CopyName(char* buffer) override {
        buffer[0] = '\0';
        return 0;
    }

    const std::vector<uint8_t>& bytes() const { return m_bytes; }

private:
    std::vector<uint8_t> m_bytes;
    size_t m_position = 0;
};
