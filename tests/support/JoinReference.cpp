/*
 * Rebuilds left and right from one X/Y pair and writes them as little-endian bytes, each passing
 * through the CRC register on its way out.
 */
#include "support/JoinReference.h"

namespace qortest {

namespace {

// Reflected CRC-32, low bit first; presetting and final inversion are left to the caller.
uint32_t CrcByte(uint32_t crc, unsigned char byte) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    return crc;
}

void Put(int32_t value, int bytes, unsigned char*& output, uint32_t& crc) {
    uint32_t u = uint32_t(value);
    // 8-bit PCM is unsigned: -128 is stored as 0 and 0 as 128.
    if (bytes == 1) u += 128;
    for (int k = 0; k < bytes; ++k) {
        const unsigned char b = static_cast<unsigned char>(u >> (8 * k));
        *output++ = b;
        crc = CrcByte(crc, b);
    }
}

}  // namespace

bool JoinBlockReference(int32_t x, int32_t y, const WaveFormat& format, unsigned char* output,
                        uint32_t* crc) {
    const int bits = format.bitsPerSample;
    if ((format.channels != 1 && format.channels != 2) || (bits != 8 && bits != 16 && bits != 24))
        return true;
    const int bytes = bits / 8;
    uint32_t reg = *crc;
    if (format.channels == 1) {
        Put(x, bytes, output, reg);
    } else {
        // The division rounds toward zero: x = 10, y = -3 gives left 11 and right 8.
        const int32_t left = int32_t(uint32_t(x) - uint32_t(y / 2));
        const int32_t right = int32_t(uint32_t(left) + uint32_t(y));
        // Tested before either Put, so a refused block leaves output and *crc untouched.
        if (bytes == 2 && (left < -32768 || left > 32767 || right < -32768 || right > 32767))
            return false;
        Put(left, bytes, output, reg);
        Put(right, bytes, output, reg);
    }
    *crc = reg;
    return true;
}

}  // namespace qortest
