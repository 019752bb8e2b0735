// The information reader: finds the header of a compressed file (past any
// ID3v2 tag), parses its fixed parts and answers the information fields.
#pragma once

#include <cstdint>
#include <memory>

#include "../io/IO.h"
#include "../io/MaybeOwned.h"
#include "../lib/Export.h"

class CMetaTag;
class CStreamEnd;
struct WaveFormat;

class QOR_API CVEQInfo {
public:
    // errorCode receives 0, or 1002 when opening or parsing fails; the tag is
    // taken over only on success.
    CVEQInfo(int* errorCode, const char* name, CMetaTag* tag = nullptr);
    CVEQInfo(int* errorCode, CIO* io, CMetaTag* tag = nullptr);
    virtual ~CVEQInfo();

    CVEQInfo(const CVEQInfo&) = delete;
    CVEQInfo& operator=(const CVEQInfo&) = delete;

    // Every field answers -1 while nothing is parsed. InfoFileIO and InfoTag
    // answer 0 (no object fits the result): use GetFileIO() and GetTag().
    // InfoFrameStartByte answers -1 for an entry beyond a 32-bit position;
    // InfoBytesInFrame -1 for entries outside the file or running backwards.
    int QueryInfo(int field, intptr_t parameter1 = 0, intptr_t parameter2 = 0);
    CIO* GetFileIO();    // InfoFileIO
    CMetaTag* GetTag();  // InfoTag; null for a pipe until ReadStreamEnd

    // Parses the fixed parts once; 0 or -1. The input's position is restored.
    int ReadFileInfo();
    // Finds the magic past any leading ID3v2 tag and zero bytes; on success
    // the input stands at the header. 0 or -1.
    int FindHeaderStart();
    // Releases the input (when owned), the tables and the tag.
    void ReleaseFile();

    // An input that cannot seek (a pipe) is read front to back; its tag,
    // its size and where its trailer starts are known only once its end has
    // been read: ReadStreamEnd reads it (from where the reader stands, at
    // the last frame; at most that frame and 16 MiB more, else 1004) and
    // finds the tag. 0, or the code, also when called again. Nothing to do
    // for a file. Until then InfoFileBytes answers -1, and so do the last
    // frame's InfoBytesInFrame and InfoWavTrailerData.
    bool IsStream() const;
    int ReadStreamEnd();
    // The end of a pipe, which the decoder asks whether it has arrived and
    // what it found; null for a file.
    CStreamEnd* StreamEnd() { return m_end.get(); }
    // For a pipe: the bytes from `position` on stay held (it only rises),
    // so that the frame being decoded can be read again from its start.
    void HoldStreamFrom(int64_t position);
    // The most compressed bytes a full frame of this file may take.
    int64_t FrameBytesBound() const;
    // False only for a pipe whose end has not been read (successfully).
    bool KnowsEnd() const;

private:
    void Attach(CIO* io, bool owns);
    void Open(int* errorCode, CMetaTag* tag);
    // `bytes` of a table at `position`, checked against the file's size
    // first, or for a pipe read in pieces; null when they cannot be read.
    std::unique_ptr<unsigned char[]> ReadTable(int64_t position, int64_t bytes, int64_t fileBytes);
    int ParseFixedParts();
    bool FrameIndexValid(intptr_t frame) const;
    // H + the frame's seek entry as a file offset, or -1 when it is beyond
    // what a 32-bit position holds.
    int64_t FrameStart(intptr_t frame) const;
    int BytesInFrame(intptr_t frame);
    int BlocksInFrame(intptr_t frame) const;
    int FrameKbps(intptr_t frame);
    int CopyWavHeader(unsigned char* buffer, intptr_t capacity);
    int CopyWavTrailer(unsigned char* buffer, intptr_t capacity);
    int FillFormat(WaveFormat* format) const;

    bool m_read = false;
    CMaybeOwned<CIO> m_io;
    std::unique_ptr<CStreamEnd> m_end;  // over m_io when the input is a pipe
    std::unique_ptr<CMetaTag> m_tag;
    std::unique_ptr<unsigned char[]> m_wavHeader;
    std::unique_ptr<uint32_t[]> m_seekTable;
    std::unique_ptr<unsigned char[]> m_seekBits;
    int m_headerStart = 0;
    int m_seekEntryCount = 0;

    int m_version = 0;
    int m_level = 0;
    int m_flags = 0;
    int m_frameCount = 0;
    int m_blocksPerFrame = 0;
    int m_lastFrameBlocks = 0;
    int m_channels = 0;
    int m_sampleRate = 0;
    int m_bitsPerSample = 0;
    int m_bytesPerSample = 0;
    int m_blockAlign = 0;
    int m_wavHeaderBytes = 0;
    int m_storedWavHeaderBytes = 0;
    int m_wavDataBytes = 0;
    int m_wavTrailerBytes = 0;
    int m_wavTotalBytes = 0;
    int m_fileBytes = 0;
    int m_totalBlocks = 0;
    int m_lengthMs = 0;
    int m_averageKbps = 0;
    int m_pcmKbps = 0;
    int m_peakLevel = -1;
};
