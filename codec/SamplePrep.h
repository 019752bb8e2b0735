// Conversion between interleaved PCM bytes and the channel arrays X and Y,
// with the frame CRC, the special-frame flags and the peak level in one pass.
#pragma once

#include <cstdint>

#include "io/WaveFormat.h"

enum : uint32_t {
    FRAME_FLAG_CHANNEL2_ZERO = 1,
    FRAME_FLAG_CHANNEL1_ZERO = 2,
    FRAME_FLAG_CHANNELS_EQUAL = 4,
    FRAME_FLAGS_PRESENT = 0x80000000u,
};

class CSamplePrep {
public:
    CSamplePrep();  // fills the shared CRC table

    // Returns 0, or 5000 when pcm or format is missing (outputs untouched).
    int SplitFrame(const unsigned char* pcm, int byteCount, const WaveFormat* format, int32_t* x,
                   int32_t* y, uint32_t* crcWord, uint32_t* flags, int32_t* peak);

    // Writes one block at output and feeds its bytes into *crc. Throws the
    // int -2 for 16-bit stereo values outside 16 bits, before writing.
    void JoinBlock(int32_t x, int32_t y, const WaveFormat* format, unsigned char* output,
                   uint32_t* crc);

    static const uint32_t* CrcTable();
};
