// The SSE2 kernel members: 8 lanes of 16 bits, blocks of 32 elements (four
// groups of 8), 4 lanes of 32-bit sums folded at the end. The coefficient
// vector is read and written with aligned accesses, the histories unaligned.
#include <emmintrin.h>

#include "codec/Kernels.h"

namespace {

// Computes dot products and wrapping coefficient changes over whole blocks, ignoring elements past
// the last one: n = 40 handles 32. The sign of direction picks a change type as template argument,
// so the loops hold no branch on it. Sums stay in four lanes that wrap modulo 2^32 until the final
// fold.
const int BLOCK = 32;
const int LANES = 8;

// Adds the upper two lanes to the lower two, then lane 1 to lane 0: [1, 2, 3, 4] gives 4 and 6 in
// the low lanes, then 10.
inline int32_t FoldLanes(__m128i sums) {
    sums = _mm_add_epi32(sums, _mm_unpackhi_epi64(sums, sums));
    sums = _mm_add_epi32(sums, _mm_shuffle_epi32(sums, _MM_SHUFFLE(1, 1, 1, 1)));
    return _mm_cvtsi128_si32(sums);
}

inline __m128i LoadU(const int16_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// The address must be a multiple of 16, or the load faults.
inline __m128i LoadA(const int16_t* p) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(p));
}

inline void StoreA(int16_t* p, __m128i v) {
    _mm_store_si128(reinterpret_cast<__m128i*>(p), v);
}

}  // namespace

int32_t DotProduct_Sse2(const int16_t* a, const int16_t* b, int n) {
    __m128i sums = _mm_setzero_si128();
    for (int blocks = n / BLOCK; blocks > 0; --blocks, a += BLOCK, b += BLOCK) {
        for (int g = 0; g < BLOCK; g += LANES) {
            // Each 32-bit lane gains two neighbouring products. Four inputs of -32768 make 2^31,
            // which wraps to -2^31 but stays correct modulo 2^32.
            sums = _mm_add_epi32(sums, _mm_madd_epi16(LoadU(a + g), LoadA(b + g)));
        }
    }
    return FoldLanes(sums);
}

namespace {

// The coefficient change, chosen once per call.
struct AddAdaptation {
    static __m128i Apply(__m128i coef, __m128i adapt) { return _mm_add_epi16(coef, adapt); }
};
struct SubtractAdaptation {
    static __m128i Apply(__m128i coef, __m128i adapt) { return _mm_sub_epi16(coef, adapt); }
};

template <class Change>
void AdaptBlocks(int16_t* coef, const int16_t* adapt, int n) {
    for (int blocks = n / BLOCK; blocks > 0; --blocks, coef += BLOCK, adapt += BLOCK) {
        for (int g = 0; g < BLOCK; g += LANES) {
            StoreA(coef + g, Change::Apply(LoadA(coef + g), LoadU(adapt + g)));
        }
    }
}

template <class Change>
int32_t FusedBlocks(const int16_t* input, int16_t* coef, const int16_t* adapt, int n) {
    __m128i sums = _mm_setzero_si128();
    for (int blocks = n / BLOCK; blocks > 0;
         --blocks, input += BLOCK, coef += BLOCK, adapt += BLOCK) {
        for (int g = 0; g < BLOCK; g += LANES) {
            // The old coefficients stay in c, so the product below uses them although the changed
            // ones are stored first.
            __m128i c = LoadA(coef + g);
            StoreA(coef + g, Change::Apply(c, LoadU(adapt + g)));
            sums = _mm_add_epi32(sums, _mm_madd_epi16(LoadU(input + g), c));
        }
    }
    return FoldLanes(sums);
}

}  // namespace

void Adapt_Sse2(int16_t* coef, const int16_t* adapt, int32_t direction, int n) {
    if (direction > 0) {
        AdaptBlocks<AddAdaptation>(coef, adapt, n);
    } else if (direction < 0) {
        AdaptBlocks<SubtractAdaptation>(coef, adapt, n);
    }
}

int32_t DotAdapt_Sse2(const int16_t* input, int16_t* coef, const int16_t* adapt, int32_t direction,
                      int n) {
    if (direction > 0) return FusedBlocks<AddAdaptation>(input, coef, adapt, n);
    if (direction < 0) return FusedBlocks<SubtractAdaptation>(input, coef, adapt, n);
    // With direction 0 the coefficients are only read, never stored.
    return DotProduct_Sse2(input, coef, n);
}
