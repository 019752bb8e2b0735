// Builds the WAVE format record from its three free parameters, and the
// canonical 44-byte header written when a file stores no header of its own.
#include "io/WaveFormat.h"

#include <cstring>

namespace {

// Reads and writes little-endian fields one byte at a time, so the result doesn't depend on the
// host's byte order or alignment. FillWaveFormat derives the block and rate fields, and
// FillRiffHeader copies them out as they stand, so the record must be filled first. IsPcmExtension
// works apart from both, on raw chunk bytes.
void PutLE16(unsigned char* at, uint32_t value) {
    at[0] = static_cast<unsigned char>(value);
    at[1] = static_cast<unsigned char>(value >> 8);
}

void PutLE32(unsigned char* at, uint32_t value) {
    PutLE16(at, value & 0xFFFF);
    PutLE16(at + 2, value >> 16);
}

unsigned GetLE16(const unsigned char* at) {
    return static_cast<unsigned>(at[0] | (at[1] << 8));
}

enum : unsigned { EXTENSION_MIN_CB_SIZE = 22, EXTENSION_SUBFORMAT_OFFSET = 8 };

// The PCM subformat, 00000001-0000-0010-8000-00aa00389b71, as it lies in the file.
const unsigned char kPcmSubformat[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                         0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

}  // namespace

bool IsPcmExtension(const unsigned char* extension, unsigned available, unsigned containerBits) {
    const unsigned cbSize = GetLE16(extension);
    const unsigned validBits = GetLE16(extension + 2);
    // cbSize doesn't count its own two bytes: 22 needs 24 available, and 23 with 24 available is
    // refused.
    if (cbSize < EXTENSION_MIN_CB_SIZE || cbSize + 2 > available) return false;
    // More valid bits than the container holds contradicts the header itself.
    if (validBits > containerBits) return false;
    return std::memcmp(extension + EXTENSION_SUBFORMAT_OFFSET, kPcmSubformat,
                       sizeof kPcmSubformat) == 0;
}

int FillWaveFormat(WaveFormat* format, int sampleRate, int bitsPerSample, int channels) {
    format->formatTag = WAVE_FORMAT_PCM;
    format->channels = static_cast<uint16_t>(channels);
    format->sampleRate = static_cast<uint32_t>(sampleRate);
    format->bitsPerSample = static_cast<uint16_t>(bitsPerSample);
    // Whole bytes per sample: 24-bit stereo gives 3 * 2 = 6, while 12 bits would count as 1 byte.
    format->blockAlign = static_cast<uint16_t>((bitsPerSample / 8) * channels);
    // Needs blockAlign set above; 6 * 44100 gives 264600.
    format->avgBytesPerSec = static_cast<uint32_t>(format->blockAlign) * format->sampleRate;
    format->extraSize = 0;
    return 0;
}

int FillRiffHeader(unsigned char* header44, int dataBytes, const WaveFormat* format,
                   int terminatingBytes) {
    // The RIFF size leaves out its own 8-byte chunk header, hence 44 - 8 = 36: 1000 data and 10
    // terminating bytes give 1046.
    uint32_t riffBytes =
        static_cast<uint32_t>(dataBytes) + static_cast<uint32_t>(terminatingBytes) + 36u;
    std::memcpy(header44 + 0, "RIFF", 4);
    PutLE32(header44 + 4, riffBytes);
    std::memcpy(header44 + 8, "WAVE", 4);
    std::memcpy(header44 + 12, "fmt ", 4);
    // The fmt body is 16 bytes, so extraSize isn't written.
    PutLE32(header44 + 16, 16);
    PutLE16(header44 + 20, format->formatTag);
    PutLE16(header44 + 22, format->channels);
    PutLE32(header44 + 24, format->sampleRate);
    PutLE32(header44 + 28, format->avgBytesPerSec);
    PutLE16(header44 + 32, format->blockAlign);
    PutLE16(header44 + 34, format->bitsPerSample);
    std::memcpy(header44 + 36, "data", 4);
    // Terminating bytes count in the RIFF size only, not here.
    PutLE32(header44 + 40, static_cast<uint32_t>(dataBytes));
    return 0;
}
