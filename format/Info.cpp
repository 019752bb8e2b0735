// CVEQInfo: locates the header of a compressed file, reads its fixed parts
// (header, peak level, seek entry count, stored WAV header, seek tables) and
// derives the sizes the decoder and the operations ask for. Decoding is not
// its business; neither is checking the stream version.
#include "format/Info.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <vector>

#include "format/FileLayout.h"
#include "format/MetaTag.h"
#include "format/PositionKeeper.h"
#include "format/SizeCheck.h"
#include "format/StreamEnd.h"
#include "io/StdLibFileIO.h"
#include "io/StreamInputIO.h"
#include "io/WaveFormat.h"
#include "lib/ErrorCodes.h"
#include "lib/qor.h"

namespace {

enum : int {
    SEEK_BIT_TABLE_LAST_VERSION = 3800,
    SCAN_CHUNK_BYTES = 4096,
    TABLE_PIECE_BYTES = 65536,
    // A pipe's last frame is held with what follows it; a frame codes to at
    // most a few times its PCM bytes.
    LAST_FRAME_BOUND_FACTOR = 4,
    LAST_FRAME_SLACK_BYTES = 65536,
};

// The magic as the last four bytes read, first byte highest.
uint32_t MagicWord() {
    uint32_t word = 0;
    for (char c : VEQ_MAGIC) word = (word << 8) | static_cast<unsigned char>(c);
    return word;
}

int ClampToInt(int64_t value) {
    return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

}  // namespace

CVEQInfo::CVEQInfo(int* errorCode, const char* name, CMetaTag* tag) {
    std::unique_ptr<CStdLibFileIO> file(new CStdLibFileIO());
    if (name && file->Open(name) == 0) Attach(file.release(), true);
    Open(errorCode, tag);
}

CVEQInfo::CVEQInfo(int* errorCode, CIO* io, CMetaTag* tag) {
    if (io) Attach(io, false);
    Open(errorCode, tag);
}

void CVEQInfo::Attach(CIO* io, bool owns) {
    // An input that cannot tell its position is a pipe: it is read front to
    // back through a buffer that lets the readers step back a little and
    // holds the end of the stream once it is reached.
    if (io->Tell() < 0) {
        CStreamInputIO* stream = new CStreamInputIO(io, owns);
        m_io.Assign(stream, true);
        m_end.reset(new CStreamEnd(stream));
    } else {
        m_io.Assign(io, owns);
    }
}

CVEQInfo::~CVEQInfo() {
    ReleaseFile();
}

void CVEQInfo::Open(int* errorCode, CMetaTag* tag) {
    int ignored = 0;
    if (!errorCode) errorCode = &ignored;
    *errorCode = ERROR_SUCCESS;
    if (ReadFileInfo() != 0) {
        ReleaseFile();
        *errorCode = ERROR_INVALID_INPUT_FILE;
        return;
    }
    if (tag) {
        m_tag.reset(tag);
    } else if (!m_end) {
        m_tag.reset(new CMetaTag(m_io.get(), true));
    }
}

void CVEQInfo::HoldStreamFrom(int64_t position) {
    if (m_end) m_end->HoldFrom(position);
}

int64_t CVEQInfo::FrameBytesBound() const {
    return int64_t(LAST_FRAME_BOUND_FACTOR) * m_blocksPerFrame * m_blockAlign +
           LAST_FRAME_SLACK_BYTES;
}

int CVEQInfo::ReadStreamEnd() {
    if (!m_end || m_end->Arrived()) return m_end ? m_end->Result() : 0;
    // What follows the last frame's start is held in memory: the last frame
    // (a frame never codes to more than a few times its PCM size) and at most
    // the bound for the trailer and a tag.
    const int64_t lastFrameBytes =
        int64_t(LAST_FRAME_BOUND_FACTOR) * m_lastFrameBlocks * m_blockAlign +
        LAST_FRAME_SLACK_BYTES;
    const int result =
        m_end->Arrive(FrameStart(m_frameCount - 1), lastFrameBytes + STREAM_TAIL_LIMIT_BYTES);
    if (result != 0) return result;
    m_fileBytes = m_end->StreamBytes();
    m_averageKbps = m_lengthMs > 0 ? ClampToInt(int64_t(m_fileBytes) * 8 / m_lengthMs) : 0;
    return result;
}

bool CVEQInfo::IsStream() const {
    return m_end != nullptr;
}

bool CVEQInfo::KnowsEnd() const {
    return !m_end || m_end->Known();
}

void CVEQInfo::ReleaseFile() {
    // The tags may borrow the input, so they go first.
    m_tag.reset();
    m_end.reset();
    m_io.Reset();
    m_wavHeader.reset();
    m_seekBits.reset();
    m_seekTable.reset();
    m_seekEntryCount = 0;
    m_read = false;
}

CIO* CVEQInfo::GetFileIO() {
    return m_io.get();
}

CMetaTag* CVEQInfo::GetTag() {
    if (m_tag || !m_end) return m_tag.get();
    return m_end->Tag();
}

int CVEQInfo::ReadFileInfo() {
    CIO* io = m_io.get();
    if (!io) return -1;
    if (m_read) return 0;

    int result = -1;
    if (m_end) {
        // A pipe stays where the fixed parts end, at the first frame.
        if (FindHeaderStart() == 0) result = ParseFixedParts();
    } else {
        CPositionKeeper keeper(io);
        if (io->Seek(0, SEEK_FROM_START) == 0 && FindHeaderStart() == 0) result = ParseFixedParts();
    }
    if (result != 0) {
        m_wavHeader.reset();
        m_seekBits.reset();
        m_seekTable.reset();
        m_seekEntryCount = 0;
        return -1;
    }
    m_read = true;
    return 0;
}

int CVEQInfo::FindHeaderStart() {
    CIO* io = m_io.get();
    int64_t searchStart = 0;
    if (SkipId3v2Prefix(io, &searchStart) != 0) return -1;
    unsigned got = 0;
    unsigned char chunk[SCAN_CHUNK_BYTES];
    if (!FitsInt32(searchStart) || io->Seek(static_cast<int>(searchStart), SEEK_FROM_START) != 0) {
        return -1;
    }

    unsigned char first[4];
    if (ReadExactly(io, first, sizeof first) != 0) return -1;
    const uint32_t magic = MagicWord();
    uint32_t window = 0;
    for (unsigned char byte : first) window = (window << 8) | byte;
    int64_t offset = 0;  // bytes read beyond the first four
    while (window != magic) {
        if (offset >= HEADER_SEARCH_WINDOW) return -1;
        const int64_t wanted = std::min<int64_t>(sizeof chunk, HEADER_SEARCH_WINDOW - offset);
        if (io->Read(chunk, static_cast<unsigned>(wanted), &got) != 0 || got == 0) return -1;
        unsigned i = 0;
        for (; i < got && window != magic; ++i) window = (window << 8) | chunk[i];
        offset += i;
    }
    const int64_t headerStart = searchStart + offset;
    if (!FitsInt32(headerStart)) return -1;
    m_headerStart = static_cast<int>(headerStart);
    return io->Seek(m_headerStart, SEEK_FROM_START) == 0 ? 0 : -1;
}

int CVEQInfo::ParseFixedParts() {
    CIO* io = m_io.get();
    // A pipe's size is known only at its end; its tables are read in pieces
    // instead of being checked against the size first.
    const int fileBytes = m_end ? -1 : io->Length();
    if (fileBytes < 0 && !m_end) return -1;

    unsigned char bytes[FILE_HEADER_BYTES];
    if (ReadExactly(io, bytes, sizeof bytes) != 0) return -1;
    FileHeader header;
    UnpackFileHeader(bytes, &header);
    if (header.frameCount == 0) return -1;
    // Every 32-bit field is held as a signed value; larger ones are damage.
    if (!FitsInt32(header.sampleRate) || !FitsInt32(header.wavHeaderBytes) ||
        !FitsInt32(header.wavTrailerBytes) || !FitsInt32(header.frameCount) ||
        !FitsInt32(header.lastFrameBlocks)) {
        return -1;
    }
    int64_t position = int64_t(m_headerStart) + FILE_HEADER_BYTES;

    m_peakLevel = -1;
    if (header.flags & HEADER_FLAG_PEAK) {
        if (ReadExactly(io, bytes, 4) != 0) return -1;
        m_peakLevel = static_cast<int32_t>(GetLE32(bytes));
        position += 4;
    }
    int64_t seekEntryCount = header.frameCount;
    if (header.flags & HEADER_FLAG_SEEK_COUNT) {
        if (ReadExactly(io, bytes, 4) != 0) return -1;
        seekEntryCount = GetLE32(bytes);
        position += 4;
    }
    // Frames beyond the table would have no position.
    if (!FitsInt32(seekEntryCount) || seekEntryCount < header.frameCount) return -1;

    m_version = header.version;
    m_level = header.level;
    m_flags = header.flags;
    m_frameCount = static_cast<int>(header.frameCount);
    m_lastFrameBlocks = static_cast<int>(header.lastFrameBlocks);
    m_blocksPerFrame = BlocksPerFrameFor(m_version, m_level);
    m_channels = header.channels;
    m_sampleRate = static_cast<int>(header.sampleRate);
    m_bitsPerSample = BitsPerSampleFromFlags(m_flags);
    m_bytesPerSample = m_bitsPerSample / 8;
    m_blockAlign = m_bytesPerSample * m_channels;
    const bool synthesized = (m_flags & HEADER_FLAG_SYNTH_WAV_HEADER) != 0;
    m_storedWavHeaderBytes = synthesized ? 0 : static_cast<int>(header.wavHeaderBytes);
    m_wavHeaderBytes = synthesized ? CANONICAL_WAV_HEADER_BYTES : m_storedWavHeaderBytes;
    m_wavTrailerBytes = static_cast<int>(header.wavTrailerBytes);
    m_fileBytes = fileBytes;

    // Derived sizes are computed wide, each checked before the next builds
    // on it; a file whose sizes do not fit the signed 32-bit values that
    // every reader holds is refused.
    const int64_t totalBlocks = int64_t(m_frameCount - 1) * m_blocksPerFrame + m_lastFrameBlocks;
    if (!FitsInt32(totalBlocks)) return -1;
    const int64_t dataBytes = totalBlocks * m_blockAlign;
    if (!FitsInt32(dataBytes)) return -1;
    const int64_t totalBytes = int64_t(m_wavHeaderBytes) + dataBytes + m_wavTrailerBytes;
    // A sample rate of 0 gives no play time and no rates rather than a
    // division by zero.
    const int64_t lengthMs = m_sampleRate > 0 ? totalBlocks * 1000 / m_sampleRate : 0;
    const int64_t averageKbps =
        lengthMs > 0 && m_fileBytes > 0 ? int64_t(m_fileBytes) * 8 / lengthMs : 0;
    const int64_t pcmKbps = int64_t(m_blockAlign) * m_sampleRate / 125;
    if (!FitsInt32(totalBytes) || !FitsInt32(lengthMs) || !FitsInt32(averageKbps) ||
        !FitsInt32(pcmKbps)) {
        return -1;
    }
    m_totalBlocks = static_cast<int>(totalBlocks);
    m_wavDataBytes = static_cast<int>(dataBytes);
    m_wavTotalBytes = static_cast<int>(totalBytes);
    m_lengthMs = static_cast<int>(lengthMs);
    m_averageKbps = static_cast<int>(averageKbps);
    m_pcmKbps = static_cast<int>(pcmKbps);

    // Each table must lie inside the file before it is allocated, so a
    // hostile length can never cost more memory than the file's own size.
    if (m_storedWavHeaderBytes > 0) {
        m_wavHeader = ReadTable(position, m_storedWavHeaderBytes, fileBytes);
        if (!m_wavHeader) return -1;
        position += m_storedWavHeaderBytes;
    }

    const int64_t seekTableBytes = seekEntryCount * 4;
    std::unique_ptr<unsigned char[]> raw = ReadTable(position, seekTableBytes, fileBytes);
    if (!raw) return -1;
    m_seekTable.reset(new (std::nothrow) uint32_t[static_cast<size_t>(seekEntryCount)]);
    if (!m_seekTable) return -1;
    for (int64_t i = 0; i < seekEntryCount; ++i) m_seekTable[i] = GetLE32(raw.get() + 4 * i);
    position += seekTableBytes;
    m_seekEntryCount = static_cast<int>(seekEntryCount);

    if (m_version <= SEEK_BIT_TABLE_LAST_VERSION) {
        m_seekBits = ReadTable(position, seekEntryCount, fileBytes);
        if (!m_seekBits) return -1;
    }
    return 0;
}

std::unique_ptr<unsigned char[]> CVEQInfo::ReadTable(int64_t position, int64_t bytes,
                                                     int64_t fileBytes) {
    CIO* io = m_io.get();
    std::unique_ptr<unsigned char[]> table;
    if (!m_end) {
        // Inside the file before it is allocated, so a hostile length can
        // never cost more memory than the file's own size.
        if (!RegionFits(position, bytes, fileBytes)) return nullptr;
        table.reset(new (std::nothrow) unsigned char[static_cast<size_t>(bytes) + 1]);
        if (!table || ReadExactly(io, table.get(), static_cast<unsigned>(bytes)) != 0)
            return nullptr;
        return table;
    }
    // A pipe's size is not known: the table grows only with bytes that came.
    std::vector<unsigned char> read;
    while (static_cast<int64_t>(read.size()) < bytes) {
        const size_t piece = static_cast<size_t>(
            std::min<int64_t>(TABLE_PIECE_BYTES, bytes - static_cast<int64_t>(read.size())));
        const size_t before = read.size();
        read.resize(before + piece);
        if (ReadExactly(io, read.data() + before, static_cast<unsigned>(piece)) != 0)
            return nullptr;
    }
    table.reset(new (std::nothrow) unsigned char[read.size() + 1]);
    if (table && !read.empty()) std::memcpy(table.get(), read.data(), read.size());
    return table;
}

bool CVEQInfo::FrameIndexValid(intptr_t frame) const {
    return frame >= 0 && frame < m_frameCount;
}

int64_t CVEQInfo::FrameStart(intptr_t frame) const {
    const int64_t start = int64_t(m_headerStart) + m_seekTable[frame];
    return FitsInt32(start) ? start : -1;
}

int CVEQInfo::BytesInFrame(intptr_t frame) {
    if (!FrameIndexValid(frame)) return -1;
    // The last frame of a pipe ends where the trailer starts, which shows
    // only once the end has been read.
    if (frame == m_frameCount - 1 && !KnowsEnd()) return -1;
    const int64_t start = FrameStart(frame);
    // A pipe's size is not known before its end; reading it to learn the
    // size would hold the whole stream.
    const int64_t fileBytes = KnowsEnd() ? m_io->Length() : INT32_MAX;
    if (start < 0 || fileBytes < 0) return -1;
    int64_t end = 0;
    if (frame == m_frameCount - 1) {
        CMetaTag* tag = GetTag();
        const int64_t tagBytes = tag ? tag->TagSpanBytes() : 0;
        end = fileBytes - tagBytes - m_wavTrailerBytes;
    } else {
        end = FrameStart(frame + 1);
    }
    // Entries that point outside the file or run backwards give no size.
    if (end < start || end > fileBytes) return -1;
    return static_cast<int>(end - start);
}

int CVEQInfo::BlocksInFrame(intptr_t frame) const {
    if (!FrameIndexValid(frame)) return -1;
    return frame == m_frameCount - 1 ? m_lastFrameBlocks : m_blocksPerFrame;
}

int CVEQInfo::FrameKbps(intptr_t frame) {
    const int bytes = BytesInFrame(frame);
    const int blocks = BlocksInFrame(frame);
    if (bytes <= 0 || blocks <= 0 || m_sampleRate <= 0) return 0;
    const int64_t milliseconds = int64_t(blocks) * 1000 / m_sampleRate;
    if (milliseconds == 0) return 0;
    return ClampToInt(int64_t(bytes) * 8 / milliseconds);
}

int CVEQInfo::FillFormat(WaveFormat* format) const {
    if (!format) return -1;
    return FillWaveFormat(format, m_sampleRate, m_bitsPerSample, m_channels);
}

int CVEQInfo::CopyWavHeader(unsigned char* buffer, intptr_t capacity) {
    if (!buffer) return -1;
    if (m_flags & HEADER_FLAG_SYNTH_WAV_HEADER) {
        if (capacity < CANONICAL_WAV_HEADER_BYTES) return -1;
        WaveFormat format;
        FillFormat(&format);
        return FillRiffHeader(buffer, m_wavDataBytes, &format, m_wavTrailerBytes);
    }
    if (capacity < m_storedWavHeaderBytes) return -1;
    if (m_storedWavHeaderBytes > 0) std::memcpy(buffer, m_wavHeader.get(), m_storedWavHeaderBytes);
    return 0;
}

int CVEQInfo::CopyWavTrailer(unsigned char* buffer, intptr_t capacity) {
    if (capacity < m_wavTrailerBytes) return -1;
    if (m_wavTrailerBytes == 0) return 0;
    if (!buffer || !KnowsEnd()) return -1;
    CIO* io = m_io.get();
    CMetaTag* tag = GetTag();
    const int64_t tagBytes = tag ? tag->TagSpanBytes() : 0;
    const int64_t distance = tagBytes + m_wavTrailerBytes;
    if (!RegionFits(0, distance, io->Length())) return -1;
    CPositionKeeper keeper(io);
    if (io->Seek(static_cast<int>(-distance), SEEK_FROM_END) != 0) return -1;
    return ReadExactly(io, buffer, static_cast<unsigned>(m_wavTrailerBytes)) == 0 ? 0 : -1;
}

int CVEQInfo::QueryInfo(int field, intptr_t parameter1, intptr_t parameter2) {
    if (!m_read) return -1;
    switch (field) {
        case InfoVersion:
            return m_version;
        case InfoLevel:
            return m_level;
        case InfoFormatFlags:
            return m_flags;
        case InfoSampleRate:
            return m_sampleRate;
        case InfoBitsPerSample:
            return m_bitsPerSample;
        case InfoBytesPerSample:
            return m_bytesPerSample;
        case InfoChannels:
            return m_channels;
        case InfoBlockAlign:
            return m_blockAlign;
        case InfoBlocksPerFrame:
            return m_blocksPerFrame;
        case InfoLastFrameBlocks:
            return m_lastFrameBlocks;
        case InfoFrameCount:
            return m_frameCount;
        case InfoWavHeaderBytes:
            return m_wavHeaderBytes;
        case InfoWavTrailerBytes:
            return m_wavTrailerBytes;
        case InfoWavDataBytes:
            return m_wavDataBytes;
        case InfoWavTotalBytes:
            return m_wavTotalBytes;
        case InfoFileBytes:
            return KnowsEnd() ? m_fileBytes : -1;
        case InfoBlockCount:
            return m_totalBlocks;
        case InfoLengthMs:
            return m_lengthMs;
        case InfoAverageKbps:
            return m_averageKbps;
        case InfoFrameKbps:
            return FrameKbps(parameter1);
        case InfoPcmKbps:
            return m_pcmKbps;
        case InfoPeakLevel:
            return m_peakLevel;
        case InfoFrameStartBit:
            if (m_version > SEEK_BIT_TABLE_LAST_VERSION || !FrameIndexValid(parameter1)) return 0;
            return m_seekBits[parameter1];
        case InfoFrameStartByte:
            return FrameIndexValid(parameter1) ? static_cast<int>(FrameStart(parameter1)) : 0;
        case InfoWavHeaderData:
            return CopyWavHeader(reinterpret_cast<unsigned char*>(parameter1), parameter2);
        case InfoWavTrailerData:
            return CopyWavTrailer(reinterpret_cast<unsigned char*>(parameter1), parameter2);
        case InfoWaveFormat:
            return FillFormat(reinterpret_cast<WaveFormat*>(parameter1));
        case InfoFileIO:
        case InfoTag:
            return 0;
        case InfoBytesInFrame:
            return BytesInFrame(parameter1);
        case InfoBlocksInFrame:
            return BlocksInFrame(parameter1);
        default:
            return -1;
    }
}
