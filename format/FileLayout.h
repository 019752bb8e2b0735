// The compressed file's fixed layout: the 32-byte file header, its flags, the
// frame size by version, little-endian packing shared by writer and reader,
// and the ID3v2 tag that may stand in front of the header.
#pragma once

#include <cstdint>

enum : int {
    VEQ_CURRENT_VERSION = 3960,
    VEQ_OLDEST_DECODED_VERSION = 3930,
    FILE_HEADER_BYTES = 32,
    BLOCKS_PER_FRAME = 294912,  // 0x48000, versions 3950 and newer
    HEADER_SEARCH_WINDOW = 1048576,
    // Streams up to this version end each frame's range-coded part 16 bits
    // before the end of the bytes the decoder has taken in.
    LAST_VERSION_WITH_SHORT_FRAME_END = 3950,
};

enum : uint16_t {
    HEADER_FLAG_8BIT = 1,
    HEADER_FLAG_BIT1 = 2,
    HEADER_FLAG_PEAK = 4,
    HEADER_FLAG_24BIT = 8,
    HEADER_FLAG_SEEK_COUNT = 16,
    HEADER_FLAG_SYNTH_WAV_HEADER = 32,
};

extern const char VEQ_MAGIC[4];  // "QOR "

class CIO;

// Where what follows an ID3v2 tag at the start of `io` begins: past the tag
// (and its footer) and the zero bytes that pad it, or 0 when the input does
// not begin with one. 0, or -1 when the input cannot be read.
int SkipId3v2Prefix(CIO* io, int64_t* start);

struct FileHeader {
    char magic[4];
    uint16_t version;
    uint16_t level;
    uint16_t flags;
    uint16_t channels;
    uint32_t sampleRate;
    uint32_t wavHeaderBytes;
    uint32_t wavTrailerBytes;
    uint32_t frameCount;
    uint32_t lastFrameBlocks;
};

void PackFileHeader(const FileHeader& header, unsigned char bytes[FILE_HEADER_BYTES]);
void UnpackFileHeader(const unsigned char bytes[FILE_HEADER_BYTES], FileHeader* header);

// 8 when HEADER_FLAG_8BIT is set (it wins), else 24 with HEADER_FLAG_24BIT, else 16.
int BitsPerSampleFromFlags(int flags);
// Blocks per frame of a stream of this version and level.
int BlocksPerFrameFor(int version, int level);

inline void PutLE16(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}
inline void PutLE32(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}
inline uint16_t GetLE16(const unsigned char* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t GetLE32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
