// The checks that the parts of a compressed file fit together: a chunk walk
// over the stored WAV header that accepts what the WAV input source accepts,
// and the word arithmetic of the frame data's end.
#include "format/LayoutCheck.h"

#include <cstring>
#include <vector>

#include "format/FileLayout.h"
#include "io/WaveFormat.h"
#include "lib/ErrorCodes.h"

namespace {

enum : int {
    RIFF_PREAMBLE_BYTES = 12,  // "RIFF", size, "WAVE"
    CHUNK_HEADER_BYTES = 8,
    PCM_FMT_BODY_BYTES = 16,
    // The body and the extension: cbSize, valid bits, channel mask, subformat.
    EXTENSIBLE_FMT_BODY_BYTES = 40,
    WORD_BYTES = 4,
    // Bytes the current closing of a range-coded part holds beyond where an
    // older stream's decoder leaves it.
    SHORT_FRAME_END_BYTES = 2,
    // The CRC word that starts every frame.
    FRAME_CRC_BYTES = 4,
};

struct HeaderFacts {
    const unsigned char* bytes;
    int64_t size;
    int channels;
    int sampleRate;
    int bitsPerSample;
    int64_t dataBytes;
};

// The fmt chunk of `size` bytes whose body starts at `body`: plain PCM, or
// extensible naming PCM, of the file header's channels, rate and bits.
bool FormatAgrees(const HeaderFacts& facts, int64_t body, uint32_t size) {
    if (size < PCM_FMT_BODY_BYTES || body + PCM_FMT_BODY_BYTES > facts.size) return false;
    const unsigned char* fmt = facts.bytes + body;
    const unsigned tag = GetLE16(fmt);
    if (tag == WAVE_FORMAT_EXTENSIBLE) {
        if (size < EXTENSIBLE_FMT_BODY_BYTES || body + EXTENSIBLE_FMT_BODY_BYTES > facts.size)
            return false;
        if (!IsPcmExtension(fmt + PCM_FMT_BODY_BYTES, size - PCM_FMT_BODY_BYTES, GetLE16(fmt + 14)))
            return false;
    } else if (tag != WAVE_FORMAT_PCM) {
        return false;
    }
    return GetLE16(fmt + 2) == facts.channels &&
           GetLE32(fmt + 4) == static_cast<uint32_t>(facts.sampleRate) &&
           GetLE16(fmt + 14) == facts.bitsPerSample;
}

bool DataSizeAgrees(const HeaderFacts& facts, uint32_t size) {
    return size > 0x7FFFFFFFu || size == facts.dataBytes;
}

// The walk the input source makes: every chunk up to the first "fmt " is
// passed over, then every chunk up to the first "data". After an odd-sized
// chunk the next one may start after a pad byte or without one; a header
// passes when either way leads to a fitting end. Chunks only lead forward, so
// one pass over the positions, each marked with the phases that reach it,
// decides it without recursion.
bool ChunksFit(const HeaderFacts& facts) {
    enum : unsigned char { SEEKING_FMT = 1, SEEKING_DATA = 2 };
    std::vector<unsigned char> reached(static_cast<size_t>(facts.size), 0);
    reached[RIFF_PREAMBLE_BYTES] = SEEKING_FMT;
    for (int64_t position = RIFF_PREAMBLE_BYTES; position + CHUNK_HEADER_BYTES <= facts.size;
         ++position) {
        for (unsigned char phase : {SEEKING_FMT, SEEKING_DATA}) {
            if (!(reached[position] & phase)) continue;
            const unsigned char* chunk = facts.bytes + position;
            const uint32_t size = GetLE32(chunk + 4);
            const int64_t body = position + CHUNK_HEADER_BYTES;
            if (phase == SEEKING_DATA && std::memcmp(chunk, "data", 4) == 0) {
                if (body == facts.size && DataSizeAgrees(facts, size)) return true;
                continue;
            }
            // The input source refuses a size with bit 31 set before it skips.
            if (size > 0x7FFFFFFFu) continue;
            unsigned char next = phase;
            if (phase == SEEKING_FMT && std::memcmp(chunk, "fmt ", 4) == 0) {
                if (!FormatAgrees(facts, body, size)) continue;
                next = SEEKING_DATA;
            }
            const int64_t following = body + size;
            if (following < facts.size) reached[following] |= next;
            if ((size & 1) && following + 1 < facts.size) reached[following + 1] |= next;
        }
    }
    return false;
}

// The word end of a stream that ends `bytes` after the first frame's start,
// as the final flush writes it: every word that holds a byte of it, and one
// zero word more when it ends on a word boundary.
int64_t FlushedEnd(int64_t bytes) {
    return (bytes / WORD_BYTES + 1) * WORD_BYTES;
}

}  // namespace

int CheckStoredWavHeader(const unsigned char* header, int bytes, int channels, int sampleRate,
                         int bitsPerSample, int64_t dataBytes) {
    if (bytes == 0) return ERROR_SUCCESS;
    if (!header || bytes < RIFF_PREAMBLE_BYTES + CHUNK_HEADER_BYTES ||
        std::memcmp(header, "RIFF", 4) != 0 || std::memcmp(header + 8, "WAVE", 4) != 0) {
        return ERROR_INVALID_INPUT_FILE;
    }
    const HeaderFacts facts = {header, bytes, channels, sampleRate, bitsPerSample, dataBytes};
    return ChunksFit(facts) ? ERROR_SUCCESS : ERROR_INVALID_INPUT_FILE;
}

bool FrameRegionFits(int64_t firstFrameStart, int64_t lastFrameStart, int64_t trailerStart) {
    return firstFrameStart >= 0 && lastFrameStart >= firstFrameStart &&
           trailerStart >= lastFrameStart + FRAME_CRC_BYTES &&
           (trailerStart - firstFrameStart) % WORD_BYTES == 0;
}

bool FrameEndFits(int version, int64_t firstFrameStart, int64_t codedEnd, int64_t nextStart,
                  bool lastFrame) {
    if (!lastFrame) return codedEnd == nextStart;
    const int64_t coded = codedEnd - firstFrameStart;
    const int64_t end = nextStart - firstFrameStart;
    if (coded < 0 || end % WORD_BYTES != 0) return false;
    if (version > LAST_VERSION_WITH_SHORT_FRAME_END) return end == FlushedEnd(coded);
    return end >= coded && end <= FlushedEnd(coded + SHORT_FRAME_END_BYTES);
}

int64_t TrailerStartAfter(int64_t firstFrameStart, int64_t codedEnd) {
    return firstFrameStart + FlushedEnd(codedEnd - firstFrameStart);
}
