// The portable kernel members in plain integer arithmetic: the reference
// every other member is tested against. Sums wrap through uint32_t, since
// signed overflow would be undefined.
#include "codec/Kernels.h"

namespace {

// Forms dot products of 16-bit vectors modulo 2^32 and adds or subtracts a vector into the
// coefficients in place. Work is done in whole blocks, so n = 40 handles 32 elements and n below
// 16 gives 0. The fused member chains the plain product and the change.
const int BLOCK = 16;

inline uint32_t Product(int16_t a, int16_t b) {
    return uint32_t(int32_t(a) * int32_t(b));
}

}  // namespace

int32_t DotProduct_Portable(const int16_t* a, const int16_t* b, int n) {
    uint32_t sum = 0;
    for (int blocks = n / BLOCK; blocks > 0; --blocks, a += BLOCK, b += BLOCK) {
        for (int i = 0; i < BLOCK; ++i) sum += Product(a[i], b[i]);
    }
    return int32_t(sum);
}

void Adapt_Portable(int16_t* coef, const int16_t* adapt, int32_t direction, int n) {
    const int count = n / BLOCK * BLOCK;
    if (direction > 0) {
        // Wraps instead of saturating: 32767 + 1 becomes -32768.
        for (int i = 0; i < count; ++i) coef[i] = int16_t(uint16_t(coef[i] + adapt[i]));
    } else if (direction < 0) {
        for (int i = 0; i < count; ++i) coef[i] = int16_t(uint16_t(coef[i] - adapt[i]));
    }
}

int32_t DotAdapt_Portable(const int16_t* input, int16_t* coef, const int16_t* adapt,
                          int32_t direction, int n) {
    // The product must come first, because the next call overwrites the coefficients it reads.
    int32_t dot = DotProduct_Portable(input, coef, n);
    Adapt_Portable(coef, adapt, direction, n);
    return dot;
}

int32_t DotProduct_RegisterPairs(const int16_t* a, const int16_t* b, int n) {
    uint32_t low = 0;
    uint32_t high = 0;
    for (int blocks = n / BLOCK; blocks > 0; --blocks, a += BLOCK, b += BLOCK) {
        for (int i = 0; i < BLOCK; ++i) {
            uint32_t p = Product(a[i], b[i]);
            low += p & 0xFFFFu;
            // The carry must move up before the mask clears it: low 0xFFFF plus p 0x00010001 gives
            // low 0x10000, so high gains 1 + 1 and low becomes 0.
            high = (high + (p >> 16) + (low >> 16)) & 0xFFFFu;
            low &= 0xFFFFu;
        }
    }
    return int32_t((high << 16) | low);
}

int32_t DotProduct_Int32(const int16_t* a, const int16_t* b, int n) {
    uint32_t sum = 0;
    for (int blocks = n / BLOCK; blocks > 0; --blocks, a += BLOCK, b += BLOCK) {
        for (int i = 0; i < BLOCK; ++i) sum += uint32_t(int32_t(a[i])) * uint32_t(int32_t(b[i]));
    }
    return int32_t(sum);
}
