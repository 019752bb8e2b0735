// The block-at-a-time join the decoder's many-block join must match: one
// block of X/Y values to interleaved PCM bytes, with the CRC byte by byte.
#pragma once

#include <cstdint>

#include "io/WaveFormat.h"

namespace qortest {

// Writes one block at output and feeds its bytes into *crc. Returns false,
// writing nothing, for 16-bit stereo values outside 16 bits; wider and
// narrower samples wrap. A format of another width or channel count writes
// nothing and returns true.
bool JoinBlockReference(int32_t x, int32_t y, const WaveFormat& format, unsigned char* output,
                        uint32_t* crc);

}  // namespace qortest
