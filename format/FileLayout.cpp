// Packing of the file header, the values derived from its fields, and the
// end of an ID3v2 tag in front of it.
#include "format/FileLayout.h"

#include <cstring>

#include "io/IO.h"

namespace {

enum : int {
    ID3V2_HEADER_BYTES = 10,
    ID3V2_FOOTER_BYTES = 10,
    ID3V2_FOOTER_FLAG = 16,
    ID3V2_SCAN_CHUNK_BYTES = 4096,
};

}  // namespace

const char VEQ_MAGIC[4] = {'Q', 'O', 'R', ' '};

// Fields go out one at a time at fixed offsets, so the host's byte order and struct padding never
// reach the file. The last one, at offset 28, ends exactly at byte 32. UnpackFileHeader must
// mirror any change here.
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

// Tests run from newest to oldest, so each needs only a lower bound. Level matters only from 3800
// to 3899: version 3850 gives 73728 blocks at level 4000 and 9216 at any other.
int BlocksPerFrameFor(int version, int level) {
    if (version >= 3950) return BLOCKS_PER_FRAME;
    if (version >= 3900) return 73728;
    if (version >= 3800) return level == 4000 ? 73728 : 9216;
    return 9216;
}

// The input is left wherever the last read stopped, so a caller has to seek to `*start` itself.
int SkipId3v2Prefix(CIO* io, int64_t* start) {
    *start = 0;
    if (!io || io->Seek(0, SEEK_FROM_START) != 0) return -1;
    unsigned char lead[ID3V2_HEADER_BYTES];
    unsigned got = 0;
    if (io->Read(lead, sizeof lead, &got) != 0) return -1;
    // An input shorter than ten bytes counts as having no tag, not as an error.
    if (got != sizeof lead || std::memcmp(lead, "ID3", 3) != 0) return 0;
    // Each size byte carries seven bits, high byte first: 0, 0, 2, 1 gives 2 * 128 + 1 = 257, so
    // `*start` becomes 267, or 277 with a footer.
    const int64_t tagSize = (int64_t(lead[6] & 0x7F) << 21) | (int64_t(lead[7] & 0x7F) << 14) |
                            (int64_t(lead[8] & 0x7F) << 7) | int64_t(lead[9] & 0x7F);
    const bool hasFooter = (lead[5] & ID3V2_FOOTER_FLAG) != 0;
    *start = tagSize + ID3V2_HEADER_BYTES + (hasFooter ? ID3V2_FOOTER_BYTES : 0);
    // ID3v2 allows no padding in a tag with a footer.
    if (hasFooter) return 0;
    // Zero bytes that pad the tag are skipped up to the first other byte or
    // the end of the file.
    if (io->Seek(static_cast<int>(*start), SEEK_FROM_START) != 0) return -1;
    unsigned char chunk[ID3V2_SCAN_CHUNK_BYTES];
    for (;;) {
        if (io->Read(chunk, sizeof chunk, &got) != 0) return -1;
        const unsigned char* nonzero = chunk;
        while (nonzero < chunk + got && *nonzero == 0) ++nonzero;
        *start += nonzero - chunk;
        // A chunk of nothing but zeros adds its whole length and the scan reads on.
        if (nonzero < chunk + got || got == 0) return 0;
    }
}
