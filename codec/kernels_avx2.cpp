// The AVX2 kernel members: 16 lanes of 16 bits, one vector per block of 16,
// 8 lanes of 32-bit sums folded at the end. The direction's sign is applied
// to the adaptation values (+1, -1 or 0 per lane), so no member branches on it.
// Everything here has internal linkage: this file alone is built for AVX2.
#include <immintrin.h>

#include "codec/Kernels.h"

namespace {

const int BLOCK = 16;

inline __m256i Load(const int16_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

inline void Store(int16_t* p, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

// Lanes of +1, -1 or 0: the adaptation values times this give the change.
inline __m256i SignLanes(int32_t direction) {
    return _mm256_set1_epi16(int16_t((direction > 0) - (direction < 0)));
}

// coef + adapt, coef - adapt or coef, in 16-bit wrapping lanes (the sign
// instruction negates -32768 to itself, which is the same modulo 2^16).
inline __m256i Changed(__m256i coef, __m256i adapt, __m256i sign) {
    return _mm256_add_epi16(coef, _mm256_sign_epi16(adapt, sign));
}

// The sign of v: -1, 0 or 1.
inline int32_t Sign(int32_t v) {
    return int32_t(v > 0) - int32_t(v < 0);
}

// The sign by which a residual moves the coefficients, against the direction
// -residual: the residual's own, but +1 for -2147483648, which negates to itself.
inline int32_t ResidualSign(int32_t residual) {
    return -Sign(int32_t(0u - uint32_t(residual)));
}

inline int16_t Saturate16(int32_t v) {
    v = v > 32767 ? 32767 : v;
    v = v < -32768 ? -32768 : v;
    return int16_t(v);
}

// (dot + rounding) >> shift added to the residual, with 32-bit wrap-around.
inline int32_t Reconstruct(int32_t residual, uint32_t dot, int shift, int32_t rounding) {
    return int32_t(uint32_t(residual) + uint32_t(int32_t(dot + uint32_t(rounding)) >> shift));
}

// Lanes 0 ... 15 of a newest block hold the values of age 16 ... 1; their
// adaptation values are 4, 2 and 1 times the input's sign by age.
inline __m256i AgeScale() {
    return _mm256_setr_epi16(1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 4, 4, 4, 4);
}

inline int32_t FoldLanes(__m256i sums) {
    __m128i s = _mm_add_epi32(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
    s = _mm_add_epi32(s, _mm_unpackhi_epi64(s, s));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(1, 1, 1, 1)));
    return _mm_cvtsi128_si32(s);
}

}  // namespace

int32_t DotProduct_Avx2(const int16_t* a, const int16_t* b, int n) {
    __m256i sums = _mm256_setzero_si256();
    for (int blocks = n / BLOCK; blocks > 0; --blocks, a += BLOCK, b += BLOCK) {
        sums = _mm256_add_epi32(sums, _mm256_madd_epi16(Load(a), Load(b)));
    }
    return FoldLanes(sums);
}

void Adapt_Avx2(int16_t* coef, const int16_t* adapt, int32_t direction, int n) {
    const __m256i sign = SignLanes(direction);
    for (int blocks = n / BLOCK; blocks > 0; --blocks, coef += BLOCK, adapt += BLOCK) {
        Store(coef, Changed(Load(coef), Load(adapt), sign));
    }
}

int32_t DotAdapt_Avx2(const int16_t* input, int16_t* coef, const int16_t* adapt, int32_t direction,
                      int n) {
    const __m256i sign = SignLanes(direction);
    __m256i sums = _mm256_setzero_si256();
    for (int blocks = n / BLOCK; blocks > 0;
         --blocks, input += BLOCK, coef += BLOCK, adapt += BLOCK) {
        const __m256i c = Load(coef);
        sums = _mm256_add_epi32(sums, _mm256_madd_epi16(Load(input), c));
        Store(coef, Changed(c, Load(adapt), sign));
    }
    return FoldLanes(sums);
}

int32_t AdaptDot_Avx2(const int16_t* input, int16_t* coef, const int16_t* adapt, int32_t direction,
                      int n) {
    const __m256i sign = SignLanes(direction);
    __m256i sums = _mm256_setzero_si256();
    for (int blocks = n / BLOCK; blocks > 0;
         --blocks, input += BLOCK, coef += BLOCK, adapt += BLOCK) {
        const __m256i c = Changed(Load(coef), Load(adapt), sign);
        Store(coef, c);
        sums = _mm256_add_epi32(sums, _mm256_madd_epi16(Load(input), c));
    }
    return FoldLanes(sums);
}

// In the filter's histories an adaptation value older than the newest 8 is
// minus the sign of its input (the newest 4 are 4 times it, the 4 before twice),
// so below the newest block the change is the direction's sign against the
// input's: one load fewer per block, the input loaded once for both uses.
int32_t DotAdapt_Avx2FromSigns(const int16_t* input, int16_t* coef, const int16_t* adapt,
                               int32_t direction, int n) {
    const __m256i sign = SignLanes(direction);
    const __m256i against = _mm256_sub_epi16(_mm256_setzero_si256(), sign);
    __m256i sums = _mm256_setzero_si256();
    const int older = n - BLOCK;
    for (int blocks = older / BLOCK; blocks > 0; --blocks, input += BLOCK, coef += BLOCK) {
        const __m256i x = Load(input);
        const __m256i c = Load(coef);
        sums = _mm256_add_epi32(sums, _mm256_madd_epi16(x, c));
        Store(coef, _mm256_add_epi16(c, _mm256_sign_epi16(against, x)));
    }
    const __m256i c = Load(coef);
    sums = _mm256_add_epi32(sums, _mm256_madd_epi16(Load(input), c));
    Store(coef, Changed(c, Load(adapt + older), sign));
    return FoldLanes(sums);
}

namespace {

// The coefficients' step signs of count residuals as 16-bit lanes, 16 at a
// time: minus the sign of minus each residual, as ResidualSign. The loops
// below then take each one with a single load instead of the scalar steps.
void ResidualSigns(const int32_t* values, int count, int16_t* signs) {
    const __m256i minusOnes = _mm256_set1_epi32(-1);
    int i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m256i low = _mm256_sign_epi32(
            minusOnes, _mm256_sub_epi32(_mm256_setzero_si256(),
                                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + i))));
        const __m256i high = _mm256_sign_epi32(
            minusOnes,
            _mm256_sub_epi32(_mm256_setzero_si256(),
                             _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + i + 8))));
        // The pack interleaves the halves of its inputs; the permute puts
        // them back in order.
        Store(signs + i, _mm256_permute4x64_epi64(_mm256_packs_epi32(low, high), 0xD8));
    }
    for (; i < count; ++i) signs[i] = int16_t(ResidualSign(values[i]));
}

// A whole run of an order-16 filter's Synthesize with the window and the
// coefficients in registers. A wide load of the history would wait for the
// narrow store of the value just made; here the two newest values join the
// sum as scalar products, so the vector work on the older fourteen runs two
// values behind and overlaps with the scalar chain of the values in between.
void Synthesize16(int16_t* history, int16_t* coef, int32_t* values, int count, int shift,
                  int32_t rounding) {
    // The change of a coefficient is the scale of its input's age times the
    // residual's and the input's signs.
    const __m256i scale = AgeScale();
    const __m256i lane13 = _mm256_setr_epi16(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1, 0, 0);
    const __m256i lanes0To13 =
        _mm256_setr_epi16(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 0);
    const int32_t NEWEST_STEP = 4;
    const int CHUNK = 256;
    int16_t signs[CHUNK];
    __m256i c = Load(coef);
    __m256i older = _mm256_and_si256(Load(history), lanes0To13);
    int32_t coef14 = coef[14], coef15 = coef[15];
    int32_t second = history[14], newest = history[15];
    int32_t secondSign = Sign(second), newestSign = Sign(newest);
    uint32_t partial = uint32_t(FoldLanes(_mm256_madd_epi16(older, c)));
    for (int start = 0; start < count; start += CHUNK) {
        const int n = count - start < CHUNK ? count - start : CHUNK;
        int32_t* run = values + start;
        int16_t* made = history + BLOCK + start;
        ResidualSigns(run, n, signs);
        for (int i = 0; i < n; ++i) {
            // Everything but the newest value's product is summed before that
            // value is known, so the chain from one value to the next is a
            // multiply, an add, the shift and the residual's add.
            uint32_t known = partial + uint32_t(second * coef14) + uint32_t(rounding);
            __asm__("" : "+r"(known));  // summed as it stands, not after the newest product
            const int32_t x =
                int32_t(uint32_t(run[i]) + uint32_t(int32_t(known + uint32_t(newest * coef15)) >> shift));
            run[i] = x;
            // A value out of the 16-bit range is rare, so a branch predicts it
            // well and keeps the saturation's compares off the chain; the asm
            // keeps the compiler from making it a conditional move again.
            int32_t saturated = x;
            if (__builtin_expect(x != int16_t(x), 0)) {
                saturated = Saturate16(x);
                __asm__("" : "+r"(saturated));
            }
            made[i] = int16_t(saturated);

            const int32_t residualSign = signs[i];
            coef14 = int16_t(coef14 + NEWEST_STEP * residualSign * secondSign);
            coef15 = int16_t(coef15 + NEWEST_STEP * residualSign * newestSign);
            const __m256i change = _mm256_sign_epi16(scale, _mm256_set1_epi16(signs[i]));
            c = _mm256_add_epi16(c, _mm256_sign_epi16(change, older));
            // The next value's older fourteen: one lane down, the second newest in lane 13.
            const __m256i down =
                _mm256_alignr_epi8(_mm256_permute2x128_si256(older, older, 0x81), older, 2);
            older = _mm256_blendv_epi8(down, _mm256_set1_epi16(int16_t(second)), lane13);
            partial = uint32_t(FoldLanes(_mm256_madd_epi16(older, c)));
            second = newest;
            secondSign = newestSign;
            newest = saturated;
            newestSign = Sign(saturated);
        }
    }
    Store(coef, c);
    coef[14] = int16_t(coef14);
    coef[15] = int16_t(coef15);
}

}  // namespace

// A run of Synthesize for an order of 32 or more, two values per pass over
// the coefficients: in the decoder both residuals are known before the
// pass, so the coefficients after the first adaptation meet the second
// value's window in registers, and each block is loaded and stored once per
// pair. The second value's window ends with the first value, unknown during
// the pass: it joins that sum as a scalar product, and the newest block's
// second change and store wait for it.
void SynthesizeRun_Avx2(int16_t* history, int16_t* coef, int n, int32_t* values, int count,
                        int shift, int32_t rounding) {
    if (n == BLOCK) {
        Synthesize16(history, coef, values, count, shift, rounding);
        return;
    }
    const __m256i scale = AgeScale();
    const __m256i newestLane = _mm256_setr_epi16(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1);
    const int older = n - BLOCK;
    int i = 0;
    for (; i + 2 <= count; i += 2) {
        const int16_t* input = history + i;
        const int32_t firstSign = ResidualSign(values[i]);
        const int32_t secondSign = ResidualSign(values[i + 1]);
        const __m256i first = _mm256_set1_epi16(int16_t(firstSign));
        const __m256i second = _mm256_set1_epi16(int16_t(secondSign));
        __m256i sums = _mm256_setzero_si256();
        __m256i nextSums = _mm256_setzero_si256();
        for (int b = 0; b < older; b += BLOCK) {
            const __m256i x = Load(input + b);
            const __m256i nextX = Load(input + b + 1);
            const __m256i c = Load(coef + b);
            sums = _mm256_add_epi32(sums, _mm256_madd_epi16(x, c));
            const __m256i c1 = _mm256_add_epi16(c, _mm256_sign_epi16(first, x));
            nextSums = _mm256_add_epi32(nextSums, _mm256_madd_epi16(nextX, c1));
            Store(coef + b, _mm256_add_epi16(c1, _mm256_sign_epi16(second, nextX)));
        }
        // The newest block: scaled changes, and the first value left out of
        // the second window until it is known.
        const __m256i x = Load(input + older);
        const __m256i nextOlder = _mm256_andnot_si256(newestLane, Load(input + older + 1));
        const __m256i c = Load(coef + older);
        sums = _mm256_add_epi32(sums, _mm256_madd_epi16(x, c));
        const __m256i c1 =
            _mm256_add_epi16(c, _mm256_sign_epi16(_mm256_sign_epi16(scale, first), x));
        nextSums = _mm256_add_epi32(nextSums, _mm256_madd_epi16(nextOlder, c1));

        const int32_t x0 = Reconstruct(values[i], uint32_t(FoldLanes(sums)), shift, rounding);
        const int16_t saturated0 = Saturate16(x0);
        const int32_t newestCoef = int16_t(_mm256_extract_epi16(c1, 15));
        const uint32_t nextDot = uint32_t(FoldLanes(nextSums)) + uint32_t(saturated0 * newestCoef);
        const int32_t x1 = Reconstruct(values[i + 1], nextDot, shift, rounding);
        values[i] = x0;
        values[i + 1] = x1;
        const __m256i nextX =
            _mm256_blendv_epi8(nextOlder, _mm256_set1_epi16(saturated0), newestLane);
        Store(coef + older,
              _mm256_add_epi16(c1, _mm256_sign_epi16(_mm256_sign_epi16(scale, second), nextX)));
        // The window after both, stored whole so that the next pass's load of
        // it can take the stored bytes at once.
        const __m256i down =
            _mm256_alignr_epi8(_mm256_permute2x128_si256(nextX, nextX, 0x81), nextX, 2);
        Store(history + i + 2 + older,
              _mm256_blendv_epi8(down, _mm256_set1_epi16(Saturate16(x1)), newestLane));
    }
    // An odd last value: one pass as DotAdapt_Avx2FromSigns, the newest block scaled.
    if (i < count) {
        const int16_t* input = history + i;
        const __m256i first = _mm256_set1_epi16(int16_t(ResidualSign(values[i])));
        __m256i sums = _mm256_setzero_si256();
        for (int b = 0; b < n; b += BLOCK) {
            const __m256i x = Load(input + b);
            const __m256i c = Load(coef + b);
            sums = _mm256_add_epi32(sums, _mm256_madd_epi16(x, c));
            const __m256i change = b == older ? _mm256_sign_epi16(scale, first) : first;
            Store(coef + b, _mm256_add_epi16(c, _mm256_sign_epi16(change, x)));
        }
        values[i] = Reconstruct(values[i], uint32_t(FoldLanes(sums)), shift, rounding);
        history[n + i] = Saturate16(values[i]);
    }
}

// A run of an order-16 filter's Analyze with the coefficients in registers.
// The inputs are known before the run, so the whole window is written first,
// and only the residual's sign is learnt value by value. The dot product with
// the coefficients after an adaptation is the one with the coefficients
// before it plus the sign times the dot product with the change: both are
// made while the previous value's residual is still being formed, and the
// value's own chain is a multiply and an add. That sum holds unless a
// coefficient lane wraps, which a saturating add detects; the dot product is
// then made again from the changed coefficients.
void AnalyzeRun16_Avx2(int16_t* history, int16_t* coef, int32_t* values, int count, int shift,
                       int32_t rounding) {
    for (int i = 0; i < count; ++i) history[BLOCK + i] = Saturate16(values[i]);
    const __m256i scale = AgeScale();
    __m256i c = Load(coef);                   // before the previous value's adaptation
    __m256i change = _mm256_setzero_si256();  // the previous value's change, before its sign
    int32_t sign = 0;                         // the previous residual's
    for (int i = 0; i < count; ++i) {
        const __m256i x = Load(history + i);
        const uint32_t before = uint32_t(FoldLanes(_mm256_madd_epi16(x, c)));
        const uint32_t along = uint32_t(FoldLanes(_mm256_madd_epi16(x, change)));
        const __m256i step = _mm256_sign_epi16(change, _mm256_set1_epi16(int16_t(sign)));
        const __m256i next = _mm256_add_epi16(c, step);
        uint32_t dot = before + uint32_t(sign) * along;
        if (__builtin_expect(
                _mm256_movemask_epi8(_mm256_cmpeq_epi16(next, _mm256_adds_epi16(c, step))) != -1,
                0)) {
            dot = uint32_t(FoldLanes(_mm256_madd_epi16(x, next)));
        }
        const int32_t residual =
            int32_t(uint32_t(values[i]) - uint32_t(int32_t(dot + uint32_t(rounding)) >> shift));
        values[i] = residual;
        sign = ResidualSign(residual);
        change = _mm256_sign_epi16(scale, x);
        c = next;
    }
    Store(coef, _mm256_add_epi16(c, _mm256_sign_epi16(change, _mm256_set1_epi16(int16_t(sign)))));
}
