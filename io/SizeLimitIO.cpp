// CSizeLimitIO: every call goes through to the borrowed output; reads,
// writes and seeks move the position kept here, and a write that would pass
// the limit is refused before any of its bytes reach the output.
#include "io/SizeLimitIO.h"

#include "lib/ErrorCodes.h"

CSizeLimitIO::CSizeLimitIO(CIO* output, int64_t maxBytes)
    : m_output(output), m_maxBytes(maxBytes), m_position(0) {
    const int start = output ? output->Tell() : -1;
    // A negative Tell leaves the count at 0.
    if (start > 0) m_position = start;
}

int CSizeLimitIO::Open(const char* name) {
    m_position = 0;
    return m_output->Open(name);
}

int CSizeLimitIO::Close() {
    return m_output->Close();
}

int CSizeLimitIO::Read(void* buffer, unsigned bytesToRead, unsigned* bytesRead) {
    unsigned got = 0;
    const int result = m_output->Read(buffer, bytesToRead, &got);
    // Bytes that arrived before a failure count too, as they are added whatever the result. An
    // unknown position of -1 stays unknown.
    if (m_position >= 0) m_position += got;
    if (bytesRead) *bytesRead = got;
    return result;
}

int CSizeLimitIO::Write(const void* buffer, unsigned bytesToWrite, unsigned* bytesWritten) {
    if (bytesWritten) *bytesWritten = 0;
    // Comparing with the room left avoids a sum that could overflow. With a limit of 100 and
    // position 90, 10 bytes pass and 11 are refused. An unknown position refuses every write, even
    // an empty one, because the limit could not be checked.
    if (m_position < 0 || static_cast<int64_t>(bytesToWrite) > m_maxBytes - m_position)
        return ERROR_INPUT_FILE_TOO_LARGE;
    unsigned put = 0;
    const int result = m_output->Write(buffer, bytesToWrite, &put);
    // Counts what was really written, so a short write keeps the position in step with the output.
    m_position += put;
    if (bytesWritten) *bytesWritten = put;
    return result;
}

int CSizeLimitIO::Seek(int distance, int origin) {
    const int result = m_output->Seek(distance, origin);
    // A failed seek leaves the count untouched.
    if (result != 0) return result;
    if (origin == SEEK_FROM_START) {
        // Taken from the argument without asking the output, so a seek from the start also makes
        // an unknown position known again.
        m_position = distance;
    } else if (origin == SEEK_FROM_CURRENT && m_position >= 0) {
        m_position += distance;
    } else {
        // Reached for a seek from the end, or from the current position while that is unknown.
        // Only the output can say where it landed.
        const int position = m_output->Tell();
        m_position = position >= 0 ? position : -1;
    }
    return result;
}

int CSizeLimitIO::Create(const char* name) {
    m_position = 0;
    return m_output->Create(name);
}

int CSizeLimitIO::Delete() {
    return m_output->Delete();
}

int CSizeLimitIO::TruncateHere() {
    return m_output->TruncateHere();
}

int CSizeLimitIO::Tell() {
    return m_output->Tell();
}

int CSizeLimitIO::Length() {
    return m_output->Length();
}

int CSizeLimitIO::CopyName(char* buffer) {
    return m_output->CopyName(buffer);
}
