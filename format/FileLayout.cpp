// Packing of the file header and the values derived from its fields.
#include "format/FileLayout.h"

#include <cstring>

const char VEQ_MAGIC[4] = {'Q', 'O', 'R', ' '};

void PackFileHeader(const FileHeader& header, unsigned char bytes[FILE_HEADER_BYTES]) {
    std::memcpy(bytes, header.magic, 4);
    PutLE16(bytes + 4, header.version);
    PutLE16(bytes + 6, header.level);
    PutLE16(bytes + 8, header.flags);
    PutLE16(bytes + 10, header.channels);
    PutLE32(bytes + 12, header.sampleRate);
    PutLE32(bytes + 16, header.wavHeaderBytes);
    PutLE32(bytes + 20, header.wavTrailerBytes);
    PutLE32(bytes + 24, header.frameCount);
    PutLE32(bytes + 28, header.lastFrameBlocks);
}

void UnpackFileHeader(const unsigned char bytes[FILE_HEADER_BYTES], FileHeader* header) {
    std::memcpy(header->magic, bytes, 4);
    header->version = GetLE16(bytes + 4);
    header->level = GetLE16(bytes + 6);
    header->flags = GetLE16(bytes + 8);
    header->channels = GetLE16(bytes + 10);
    header->sampleRate = GetLE32(bytes + 12);
    header->wavHeaderBytes = GetLE32(bytes + 16);
    header->wavTrailerBytes = GetLE32(bytes + 20);
    header->frameCount = GetLE32(bytes + 24);
    header->lastFrameBlocks = GetLE32(bytes + 28);
}

int BitsPerSampleFromFlags(int flags) {
    if (flags & HEADER_FLAG_8BIT) return 8;
    if (flags & HEADER_FLAG_24BIT) return 24;
    return 16;
}

int BlocksPerFrameFor(int version, int level) {
    if (version >= 3950) return BLOCKS_PER_FRAME;
    if (version >= 3900) return 73728;
    if (version >= 3800) return level == 4000 ? 73728 : 9216;
    return 9216;
}
