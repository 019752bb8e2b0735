// Conversion between interleaved PCM bytes and the channel arrays X and Y,
// with the frame CRC, the special-frame flags and the peak level in one pass.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/CrcKernels.h"
#include "io/WaveFormat.h"

enum : uint32_t {
    FRAME_FLAG_CHANNEL2_ZERO = 1,
    FRAME_FLAG_CHANNEL1_ZERO = 2,
    FRAME_FLAG_CHANNELS_EQUAL = 4,
    FRAME_FLAGS_PRESENT = 0x80000000u,
};

class CSamplePrep {
public:
    // The CRC tables are constant data, shared by every instance; the CRC's
    // member is chosen here, for this processor unless facts are given.
    explicit CSamplePrep(const ProcessorFacts& facts = ThisProcessor());

    // Returns 0, or 5000 when pcm or format is missing (outputs untouched).
    int SplitFrame(const unsigned char* pcm, int byteCount, const WaveFormat* format, int32_t* x,
                   int32_t* y, uint32_t* crcWord, uint32_t* flags, int32_t* peak);
    // SplitFrame in two parts, so that a frame is converted a slice at a
    // time after its flags are known: the CRC word, flags and peak of the
    // whole frame (the same returns) ...
    int ScanFrame(const unsigned char* pcm, int byteCount, const WaveFormat* format,
                  uint32_t* crcWord, uint32_t* flags, int32_t* peak) const;
    // ... and X and Y of blocks [first, first + count), which the caller
    // keeps within the frame. y is written for stereo only; an unsupported
    // layout gives zeros.
    static void SplitBlocks(const unsigned char* pcm, int first, int count,
                            const WaveFormat* format, int32_t* x, int32_t* y);

    // Writes `blocks` blocks at output in order and feeds their bytes into
    // *crc. Stops before the first 16-bit stereo block whose values fall
    // outside 16 bits, writing nothing of it, and returns the number of
    // blocks written. y is read for stereo only.
    int JoinBlocks(const int32_t* x, const int32_t* y, int blocks, const WaveFormat* format,
                   unsigned char* output, uint32_t* crc);

    // Feeds count bytes into the CRC register crc and returns the register:
    // the portable reference ...
    static uint32_t UpdateCrc(uint32_t crc, const unsigned char* bytes, size_t count);
    // ... and the same through the member chosen for this processor.
    uint32_t Crc(uint32_t crc, const unsigned char* bytes, size_t count) const;

    static const uint32_t* CrcTable();

private:
    CrcFoldKernel m_fold;  // null: the portable code alone
};
