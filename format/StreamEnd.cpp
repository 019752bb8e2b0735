// CStreamEnd: the tail of a pipe read to its end within a bound, and the
// verdict on it, kept once given.
#include "format/StreamEnd.h"

#include "format/MetaTag.h"
#include "io/StreamInputIO.h"
#include "lib/ErrorCodes.h"

CStreamEnd::CStreamEnd(CStreamInputIO* input) : m_input(input) {}

// The tag borrows the input, which outlives this object.
CStreamEnd::~CStreamEnd() = default;

void CStreamEnd::HoldFrom(int64_t offset) {
    m_input->HoldFrom(offset);
}

int CStreamEnd::Arrive(int64_t lastFrameStart, int64_t tailBytes) {
    if (m_arrived) return m_result;
    m_arrived = true;
    m_input->HoldFrom(lastFrameStart);
    m_input->SetTailLimit(lastFrameStart + tailBytes);
    const int streamBytes = m_input->Length();
    if (streamBytes < 0) {
        m_result = m_input->TailTooLarge() ? ERROR_INPUT_FILE_TOO_LARGE : ERROR_INVALID_INPUT_FILE;
        return m_result;
    }
    m_streamBytes = streamBytes;
    m_tag.reset(new CMetaTag(m_input, true));
    return m_result;
}

void CStreamEnd::Refuse(int code) {
    if (m_arrived && m_result == 0) m_result = code;
}
