// CStreamEnd: the end of a compressed file read from a pipe, which is known
// only once it has arrived. It holds the tail of the stream (from the last
// frame's start on: the last frame, the WAV trailer and the tag), the size
// the stream turned out to have, the tag found there, and the verdict on that
// end: whether it could be held, and whether the trailer starts where the
// frames end. A file has none of this; its information reader has no end.
#pragma once

#include <cstdint>
#include <memory>

class CMetaTag;
class CStreamInputIO;

class CStreamEnd {
public:
    // `input` is the pipe, owned by the information reader.
    explicit CStreamEnd(CStreamInputIO* input);
    ~CStreamEnd();

    CStreamEnd(const CStreamEnd&) = delete;
    CStreamEnd& operator=(const CStreamEnd&) = delete;

    // Bytes from `offset` on stay held (the offset only rises), so that the
    // frame being decoded can be read again from its start.
    void HoldFrom(int64_t offset);

    // Reads the rest of the stream from where it stands, holding it from
    // `lastFrameStart` on, and finds the tag there. More than `tailBytes`
    // after that start is refused with 1004; a stream whose size cannot be
    // learnt with 1002. 0 or the code; only the first call reads, the others
    // answer its verdict.
    int Arrive(int64_t lastFrameStart, int64_t tailBytes);
    // A check of what the end showed failed after it arrived (the trailer
    // does not start where the frames end): `code` becomes the verdict.
    // 0 changes nothing.
    void Refuse(int code);

    bool Arrived() const { return m_arrived; }
    // 0 until the end has arrived, then its verdict.
    int Result() const { return m_result; }
    // Arrived and accepted: its size and tag can be trusted.
    bool Known() const { return m_arrived && m_result == 0; }
    // The size of the whole stream, -1 until Known.
    int StreamBytes() const { return Known() ? m_streamBytes : -1; }
    // The tag at the end, null until the end has been read.
    CMetaTag* Tag() const { return m_tag.get(); }

private:
    CStreamInputIO* m_input;
    std::unique_ptr<CMetaTag> m_tag;
    int m_streamBytes = -1;
    bool m_arrived = false;
    int m_result = 0;
};
