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

namespace {

// Values per chunk of a two-channel run: the residual pairs and their steps
// live on the stack.
const int PAIR_CHUNK = 256;

// The older fourteen inputs of a window two lanes up, lanes 2 ... 15 for the
// ages 16 ... 3, so that one shift takes the next one in at lane 15; lanes 0
// and 1 have a coefficient and a change of 0. Down again for the store.
inline __m256i TwoLanesUp(__m256i v) {
    return _mm256_alignr_epi8(v, _mm256_permute2x128_si256(v, v, 0x08), 12);
}

inline __m256i TwoLanesDown(__m256i v) {
    return _mm256_alignr_epi8(_mm256_permute2x128_si256(v, v, 0x81), v, 4);
}

// The residuals of both channels interleaved, a before b, and for each its
// step: 4 times the residual's sign (ResidualSign) in both halves of a word.
void PairsAndSteps(const int32_t* a, const int32_t* b, int n, int32_t* pairs, int32_t* steps) {
    const __m256i zero = _mm256_setzero_si256();
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i ra = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i));
        const __m256i rb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i));
        const __m256i low = _mm256_unpacklo_epi32(ra, rb);
        const __m256i high = _mm256_unpackhi_epi32(ra, rb);
        const __m256i halves[2] = {_mm256_permute2x128_si256(low, high, 0x20),
                                   _mm256_permute2x128_si256(low, high, 0x31)};
        for (int h = 0; h < 2; ++h) {
            _mm256_store_si256(reinterpret_cast<__m256i*>(pairs + 2 * i + 8 * h), halves[h]);
            const __m256i against = _mm256_sub_epi32(zero, halves[h]);
            const __m256i sign = _mm256_sub_epi32(_mm256_cmpgt_epi32(against, zero),
                                                  _mm256_cmpgt_epi32(zero, against));
            const __m256i step = _mm256_slli_epi32(sign, 2);
            _mm256_store_si256(reinterpret_cast<__m256i*>(steps + 2 * i + 8 * h),
                               _mm256_blend_epi16(step, _mm256_slli_epi32(step, 16), 0xAA));
        }
    }
    for (; i < n; ++i) {
        pairs[2 * i] = a[i];
        pairs[2 * i + 1] = b[i];
        for (int k = 0; k < 2; ++k) {
            const uint32_t step = uint32_t(4 * ResidualSign(pairs[2 * i + k]));
            steps[2 * i + k] = int32_t((step & 0xFFFFu) | (step << 16));
        }
    }
}

void SplitPairs(const int32_t* pairs, int n, int32_t* a, int32_t* b) {
    const __m256i split = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i first = _mm256_permutevar8x32_epi32(
            _mm256_load_si256(reinterpret_cast<const __m256i*>(pairs + 2 * i)), split);
        const __m256i last = _mm256_permutevar8x32_epi32(
            _mm256_load_si256(reinterpret_cast<const __m256i*>(pairs + 2 * i + 8)), split);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(a + i),
                            _mm256_permute2x128_si256(first, last, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(b + i),
                            _mm256_permute2x128_si256(first, last, 0x31));
    }
    for (; i < n; ++i) {
        a[i] = pairs[2 * i];
        b[i] = pairs[2 * i + 1];
    }
}

// The saturated values after the window, as a run leaves them.
void WriteSaturated(int16_t* history, const int32_t* values, int count) {
    int i = 0;
    for (; i + BLOCK <= count; i += BLOCK) {
        const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + i));
        const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + i + 8));
        Store(history + BLOCK + i, _mm256_permute4x64_epi64(_mm256_packs_epi32(low, high), 0xD8));
    }
    for (; i < count; ++i) history[BLOCK + i] = Saturate16(values[i]);
}

// The two channels' sums of the older fourteen products: a's in the low 32
// bits, b's in the next.
inline __m128i FoldPair(__m256i a, __m256i b) {
    const __m256i s = _mm256_add_epi32(_mm256_unpacklo_epi32(a, b), _mm256_unpackhi_epi32(a, b));
    const __m128i t = _mm_add_epi32(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1));
    return _mm_add_epi32(t, _mm_unpackhi_epi64(t, t));
}

}  // namespace

// Two order-16 runs in one loop, their chains side by side in the lanes of one
// register: the newest and second newest inputs of both channels are the four
// 16-bit lanes of one multiply-add, so a value's chain (saturate, multiply,
// add, shift, add) is vector work for both channels at once and never
// crosses to the scalar registers. The older fourteen inputs of each window
// are a register of their own, two values behind, as in Synthesize16.
void SynthesizeRunPair16_Avx2(int16_t* historyA, int16_t* coefA, int32_t* valuesA,
                              int16_t* historyB, int16_t* coefB, int32_t* valuesB, int count,
                              int shift, int32_t rounding) {
    // The change of an older coefficient is the scale of its age times the
    // residual's and the input's signs.
    const __m256i scale = _mm256_setr_epi16(0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 4, 4);
    const __m128i shiftCount = _mm_cvtsi32_si128(shift);
    const __m128i round = _mm_set1_epi32(rounding);
    const __m256i zeroLanes0And1 = _mm256_setr_epi32(0, -1, -1, -1, -1, -1, -1, -1);
    __m256i cA = _mm256_and_si256(TwoLanesUp(Load(coefA)), zeroLanes0And1);
    __m256i cB = _mm256_and_si256(TwoLanesUp(Load(coefB)), zeroLanes0And1);
    __m256i olderA = TwoLanesUp(Load(historyA));
    __m256i olderB = TwoLanesUp(Load(historyB));
    // 16-bit lanes: a's newest and second coefficients, then b's.
    __m128i newestCoef = _mm_setr_epi16(coefA[15], coefA[14], coefB[15], coefB[14], 0, 0, 0, 0);
    // The newest inputs as 32-bit values, unsaturated (a, b), and the second
    // newest saturated (16-bit lanes a, b).
    __m128i newest = _mm_setr_epi32(historyA[15], historyB[15], 0, 0);
    __m128i second = _mm_setr_epi16(historyA[14], historyB[14], 0, 0, 0, 0, 0, 0);
    // The older products' sums of both and the rounding.
    __m128i olderSums = _mm_add_epi32(
        FoldPair(_mm256_madd_epi16(olderA, cA), _mm256_madd_epi16(olderB, cB)), round);
    alignas(32) int32_t pairs[2 * PAIR_CHUNK];
    alignas(32) int32_t steps[2 * PAIR_CHUNK];
    for (int done = 0; done < count; done += PAIR_CHUNK) {
        const int n = count - done < PAIR_CHUNK ? count - done : PAIR_CHUNK;
        PairsAndSteps(valuesA + done, valuesB + done, n, pairs, steps);
        for (int i = 0; i < n; ++i) {
            __m128i* pair = reinterpret_cast<__m128i*>(pairs + 2 * i);
            const __m128i saturated = _mm_packs_epi32(newest, newest);
            const __m128i window = _mm_unpacklo_epi16(saturated, second);
            const __m128i dot = _mm_add_epi32(olderSums, _mm_madd_epi16(window, newestCoef));
            const __m128i x = _mm_add_epi32(_mm_loadl_epi64(pair), _mm_sra_epi32(dot, shiftCount));
            _mm_storel_epi64(pair, x);

            const __m128i step = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(steps + 2 * i));
            newestCoef = _mm_add_epi16(newestCoef, _mm_sign_epi16(step, window));
            const __m256i stepA = _mm256_set1_epi32(steps[2 * i]);
            const __m256i stepB = _mm256_set1_epi32(steps[2 * i + 1]);
            cA = _mm256_add_epi16(cA, _mm256_sign_epi16(_mm256_sign_epi16(scale, stepA), olderA));
            cB = _mm256_add_epi16(cB, _mm256_sign_epi16(_mm256_sign_epi16(scale, stepB), olderB));
            // The next windows' older fourteen: the second newest comes in at lane 15.
            olderA = _mm256_alignr_epi8(
                _mm256_permute2x128_si256(olderA, _mm256_castsi128_si256(second), 0x21), olderA, 2);
            olderB = _mm256_alignr_epi8(
                _mm256_permute2x128_si256(olderB, _mm256_castsi128_si256(_mm_srli_si128(second, 2)),
                                          0x21),
                olderB, 2);
            olderSums = _mm_add_epi32(
                FoldPair(_mm256_madd_epi16(olderA, cA), _mm256_madd_epi16(olderB, cB)), round);
            second = saturated;
            newest = x;
        }
        SplitPairs(pairs, n, valuesA + done, valuesB + done);
    }
    Store(coefA, TwoLanesDown(cA));
    Store(coefB, TwoLanesDown(cB));
    coefA[15] = int16_t(_mm_extract_epi16(newestCoef, 0));
    coefA[14] = int16_t(_mm_extract_epi16(newestCoef, 1));
    coefB[15] = int16_t(_mm_extract_epi16(newestCoef, 2));
    coefB[14] = int16_t(_mm_extract_epi16(newestCoef, 3));
    WriteSaturated(historyA, valuesA, count);
    WriteSaturated(historyB, valuesB, count);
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
