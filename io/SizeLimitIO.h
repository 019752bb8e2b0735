// CSizeLimitIO: a CIO in front of another that refuses, with 1004, every
// write that would make the file larger than a limit. It counts the position
// itself in 64 bits, so the limit holds where the other CIO could not tell.
#pragma once

#include <cstdint>

#include "io/IO.h"

class CSizeLimitIO : public CIO {
public:
    // The output is borrowed; its current position counts as the start
    // (0 when it cannot tell, as on a pipe, where writing starts the stream).
    CSizeLimitIO(CIO* output, int64_t maxBytes);

    int Open(const char* name) override;
    int Close() override;
    int Read(void* buffer, unsigned bytesToRead, unsigned* bytesRead) override;
    // 1004 and nothing written when the write would end beyond the limit.
    int Write(const void* buffer, unsigned bytesToWrite, unsigned* bytesWritten) override;
    int Seek(int distance, int origin) override;
    int Create(const char* name) override;
    int Delete() override;
    int TruncateHere() override;
    int Tell() override;
    int Length() override;
    int CopyName(char* buffer) override;

private:
    CIO* m_output;
    int64_t m_maxBytes;
    int64_t m_position;  // -1 after a seek to an end the output cannot tell
};
