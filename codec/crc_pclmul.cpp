// The frame CRC (reflected, polynomial 0xEDB88320) by carry-less
// multiplication: four 128-bit lanes of the message are folded forward 64
// bytes a step, then into one lane, then reduced to 32 bits (Barrett). The
// constants are x^k mod P for the fold distances, bit-reflected, and the
// Barrett pair for P. Compiled with -mpclmul -msse4.1 only; self-contained.
#include <smmintrin.h>
#include <wmmintrin.h>

#include <cstddef>
#include <cstdint>

#include "codec/CrcKernels.h"

namespace {

// x^(4*128+32) and x^(4*128-32) mod P: a lane folded over 64 bytes.
const uint64_t FOLD_BY_FOUR_LOW = 0x0154442bd4u;
const uint64_t FOLD_BY_FOUR_HIGH = 0x01c6e41596u;
// x^(128+32) and x^(128-32) mod P: a lane folded over 16 bytes.
const uint64_t FOLD_BY_ONE_LOW = 0x01751997d0u;
const uint64_t FOLD_BY_ONE_HIGH = 0x00ccaa009eu;
// x^64 mod P: 64 bits folded into 32.
const uint64_t FOLD_64 = 0x0163cd6124u;
// P itself and floor(x^64 / P), for the Barrett reduction.
const uint64_t POLYNOMIAL = 0x01db710641u;
const uint64_t QUOTIENT = 0x01f7011641u;

inline __m128i Load(const unsigned char* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// lane * k (low half with low, high half with high), folded onto next.
inline __m128i Fold(__m128i lane, __m128i k, __m128i next) {
    const __m128i low = _mm_clmulepi64_si128(lane, k, 0x00);
    const __m128i high = _mm_clmulepi64_si128(lane, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(low, high), next);
}

}  // namespace

uint32_t CrcFold_Pclmul(uint32_t crc, const unsigned char* bytes, size_t count) {
    __m128i lane0 = _mm_xor_si128(Load(bytes), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i lane1 = Load(bytes + 16);
    __m128i lane2 = Load(bytes + 32);
    __m128i lane3 = Load(bytes + 48);
    bytes += 64;
    count -= 64;

    const __m128i byFour = _mm_set_epi64x(static_cast<long long>(FOLD_BY_FOUR_HIGH),
                                          static_cast<long long>(FOLD_BY_FOUR_LOW));
    for (; count >= 64; count -= 64, bytes += 64) {
        lane0 = Fold(lane0, byFour, Load(bytes));
        lane1 = Fold(lane1, byFour, Load(bytes + 16));
        lane2 = Fold(lane2, byFour, Load(bytes + 32));
        lane3 = Fold(lane3, byFour, Load(bytes + 48));
    }

    const __m128i byOne = _mm_set_epi64x(static_cast<long long>(FOLD_BY_ONE_HIGH),
                                         static_cast<long long>(FOLD_BY_ONE_LOW));
    __m128i lane = Fold(lane0, byOne, lane1);
    lane = Fold(lane, byOne, lane2);
    lane = Fold(lane, byOne, lane3);
    for (; count >= 16; count -= 16, bytes += 16) lane = Fold(lane, byOne, Load(bytes));

    // 128 bits to 64 (the low half moved over the high one), then to 64 bits
    // whose low 32 are folded once more.
    const __m128i low32 = _mm_setr_epi32(-1, 0, -1, 0);
    lane = _mm_xor_si128(_mm_srli_si128(lane, 8), _mm_clmulepi64_si128(lane, byOne, 0x10));
    const __m128i by64 = _mm_set_epi64x(0, static_cast<long long>(FOLD_64));
    lane = _mm_xor_si128(_mm_srli_si128(lane, 4),
                         _mm_clmulepi64_si128(_mm_and_si128(lane, low32), by64, 0x00));

    // Barrett: q = (r mod x^32) * floor(x^64 / P), then r ^ (q mod x^32) * P.
    const __m128i barrett =
        _mm_set_epi64x(static_cast<long long>(QUOTIENT), static_cast<long long>(POLYNOMIAL));
    __m128i q = _mm_clmulepi64_si128(_mm_and_si128(lane, low32), barrett, 0x10);
    q = _mm_clmulepi64_si128(_mm_and_si128(q, low32), barrett, 0x00);
    lane = _mm_xor_si128(lane, q);
    return static_cast<uint32_t>(_mm_extract_epi32(lane, 1));
}
