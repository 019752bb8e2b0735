// Reading a span of a seekable input: seek, then read until the span is
// complete or the input ends.
#include "decoder/FileFrameReader.h"

#include <climits>
#include <cstddef>

#include "io/IO.h"
#include "lib/ErrorCodes.h"

int CFileFrameReader::Read(int64_t from, int count, std::vector<unsigned char>* bytes) {
    if (!m_input || !bytes || count < 0 || from < 0 || from > INT_MAX) return ERROR_IO_READ;
    try {
        bytes->resize(static_cast<size_t>(count));
    } catch (...) {
        return ERROR_INSUFFICIENT_MEMORY;
    }
    if (m_input->Seek(static_cast<int>(from), SEEK_FROM_START) != 0) return ERROR_IO_READ;
    unsigned filled = 0;
    while (filled < static_cast<unsigned>(count)) {
        unsigned got = 0;
        if (m_input->Read(bytes->data() + filled, static_cast<unsigned>(count) - filled, &got) != 0)
            return ERROR_IO_READ;
        if (got == 0) break;
        filled += got;
    }
    bytes->resize(filled);
    return 0;
}
