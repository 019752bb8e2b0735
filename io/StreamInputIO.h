// CStreamInputIO: a pipe read as a file that only moves forward. Recent bytes
// are kept so that short steps back still work, and the end of the stream is
// read into memory, up to a bound, when its size or a seek from it is asked.
#pragma once

#include <cstdint>
#include <vector>

#include "io/MaybeOwned.h"
#include "io/ReadOnlyIO.h"

class CStreamInputIO : public CReadOnlyIO {
public:
    // Reads `stream` (owned or borrowed), which stands at its position 0.
    CStreamInputIO(CIO* stream, bool owns);
    ~CStreamInputIO() override = default;

    CStreamInputIO(const CStreamInputIO&) = delete;
    CStreamInputIO& operator=(const CStreamInputIO&) = delete;

    // Bytes behind the position that a seek may always return to (more
    // may still be held).
    enum : int { KEPT_BYTES = 1024 * 1024 };

    // Length and a seek from the end read the stream no further than this
    // offset; beyond it they fail, from then on, and TailTooLarge says so.
    void SetTailLimit(int64_t endOffset) { m_tailLimit = endOffset; }
    // Bytes from this offset on are never dropped; the offset only rises.
    void HoldFrom(int64_t offset);
    bool TailTooLarge() const { return m_tailTooLarge; }
    // Whether the whole stream has been read (its length is known).
    bool AtEnd() const { return m_ended; }

    int Open(const char* name) override;
    int Close() override;
    int Read(void* buffer, unsigned bytesToRead, unsigned* bytesRead) override;
    // Forward to any position (reading on); back only into the kept bytes.
    int Seek(int distance, int origin) override;
    int Tell() override;
    // Reads the rest of the stream (at most the tail limit) to learn it.
    int Length() override;
    int CopyName(char* buffer) override;

private:
    // Reads from the stream onto the kept bytes until `end` (a stream
    // offset) is held or the stream ends, dropping what lies before
    // `keepFrom`; false on a read error.
    bool Fill(int64_t end, int64_t keepFrom);
    void DropBefore(int64_t keepFrom);
    int64_t Held() const;  // the offset after the last byte read
    // Reads the rest of the stream; false when it is longer than the limit.
    bool ReadToEnd();

    CMaybeOwned<CIO> m_stream;
    std::vector<unsigned char> m_kept;  // stream bytes from m_keptStart on
    int64_t m_keptStart = 0;
    int64_t m_position = 0;
    int64_t m_tailLimit = INT32_MAX;
    int64_t m_holdFrom = INT64_MAX;
    bool m_ended = false;
    bool m_failed = false;
    bool m_tailTooLarge = false;
};
