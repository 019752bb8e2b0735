// The SSE4.1 slice members of the decompression's tap prediction: the four A
// taps and the first four B taps each in one register of lanes, the fifth B
// tap in a lane of its own; sums and products wrap in 32 bits, as the
// portable members' do. Compiled with -msse4.1 only and reached only through
// ChooseTapKernels; self-contained, so that no inline code of a shared
// header is compiled with these flags.
#include <smmintrin.h>

#include <cstdint>

#include "codec/TapKernels.h"

namespace {

#if defined(__GNUC__)
#define ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define ALWAYS_INLINE inline
#endif

// v - floor(previous * 31 / 32), wrapping.
ALWAYS_INLINE int32_t Difference(int32_t v, int32_t previous) {
    const uint32_t scaled = static_cast<uint32_t>(previous) * 31u;
    return static_cast<int32_t>(static_cast<uint32_t>(v) -
                                static_cast<uint32_t>(static_cast<int32_t>(scaled) >> 5));
}

ALWAYS_INLINE int32_t Undifference(int32_t filtered, int32_t previous) {
    const uint32_t scaled = static_cast<uint32_t>(previous) * 31u;
    return static_cast<int32_t>(static_cast<uint32_t>(filtered) +
                                static_cast<uint32_t>(static_cast<int32_t>(scaled) >> 5));
}

ALWAYS_INLINE int32_t Add(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// One channel's taps in registers.
struct Lanes {
    __m128i aHistory;  // previous filtered A, then its last three first differences
    __m128i bHistory;  // current filtered B, then its last three first differences
    __m128i bOldest;   // the fourth first difference of B in lane 0, zeros
    __m128i a;
    __m128i b;   // b0 ... b3
    __m128i b4;  // b4 in lane 0, zeros
    int32_t lastB;
    int32_t lastFilteredA;
};

ALWAYS_INLINE Lanes Load(const TapState& s) {
    Lanes l;
    l.aHistory = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.aHistory));
    l.bHistory = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.bHistory));
    l.bOldest = _mm_cvtsi32_si128(s.bHistory[4]);
    l.a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.a));
    l.b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.b));
    l.b4 = _mm_cvtsi32_si128(s.b[4]);
    l.lastB = s.lastB;
    l.lastFilteredA = s.lastFilteredA;
    return l;
}

ALWAYS_INLINE void Store(const Lanes& l, TapState& s) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(s.aHistory), l.aHistory);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(s.bHistory), l.bHistory);
    s.bHistory[4] = _mm_cvtsi128_si32(l.bOldest);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(s.a), l.a);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(s.b), l.b);
    s.b[4] = _mm_cvtsi128_si32(l.b4);
    s.lastB = l.lastB;
    s.lastFilteredA = l.lastFilteredA;
}

// [v, v - h0, h1, h2] from [h0, h1, h2, h3]: the newest value and its
// difference come in, the oldest difference goes out.
ALWAYS_INLINE __m128i Shifted(__m128i history, int32_t v) {
    const __m128i older = _mm_slli_si128(history, 4);
    const __m128i fresh = _mm_sub_epi32(_mm_set1_epi32(v), older);
    return _mm_blend_epi16(fresh, older, 0xF0);
}

ALWAYS_INLINE int32_t Multiply(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

// The prediction, with only two multiplies waiting for this value's inputs.
// With [x, x - h0, h1, h2] the A history after the step (x the previous
// filtered A, [h0 ... h3] the history before it), its sum is
// x (a0 + a1) + (-h0 a1 + h1 a2 + h2 a3), and the B history's the same with
// five taps; the bracketed parts depend on the history before the step only,
// and wrap-around sums may be regrouped freely. So the lanes work on those
// while the other channel's value, on which this one waits, is still being
// made.
ALWAYS_INLINE int32_t PredictFiltered(Lanes& l, int32_t b, int32_t filteredB) {
    const __m128i negateFirst = _mm_setr_epi32(-1, 1, 1, 1);
    const __m128i olderA = _mm_sign_epi32(_mm_srli_si128(l.a, 4), negateFirst);
    const __m128i olderB = _mm_sign_epi32(_mm_alignr_epi8(l.b4, l.b, 4), negateFirst);
    __m128i rest =
        _mm_hadd_epi32(_mm_mullo_epi32(l.aHistory, olderA), _mm_mullo_epi32(l.bHistory, olderB));
    rest = _mm_hadd_epi32(rest, rest);                // [rest of A, rest of B, ...]
    const __m128i newest = _mm_hadd_epi32(l.a, l.b);  // [a0 + a1, a2 + a3, b0 + b1, b2 + b3]
    const int32_t restA = _mm_cvtsi128_si32(rest);
    const int32_t restB = _mm_extract_epi32(rest, 1);
    const int32_t newestA = _mm_cvtsi128_si32(newest);
    const int32_t newestB = _mm_extract_epi32(newest, 2);

    l.lastB = b;
    const int32_t predictA = Add(Multiply(l.lastFilteredA, newestA), restA);
    const int32_t predictB = Add(Multiply(filteredB, newestB), restB);

    l.aHistory = Shifted(l.aHistory, l.lastFilteredA);
    l.bOldest = _mm_srli_si128(l.bHistory, 12);
    l.bHistory = Shifted(l.bHistory, filteredB);
    return Add(predictA, predictB >> 1) >> 10;
}

ALWAYS_INLINE int32_t Predict(Lanes& l, int32_t b) {
    return PredictFiltered(l, b, Difference(b, l.lastB));
}

// Each coefficient moves by sign(residual) * sign(its history value).
ALWAYS_INLINE void Update(Lanes& l, int32_t residual, int32_t filteredA) {
    const __m128i ones = _mm_set1_epi32(1);
    const __m128i direction = _mm_set1_epi32(residual);
    l.a = _mm_add_epi32(l.a, _mm_sign_epi32(_mm_sign_epi32(ones, l.aHistory), direction));
    l.b = _mm_add_epi32(l.b, _mm_sign_epi32(_mm_sign_epi32(ones, l.bHistory), direction));
    l.b4 = _mm_add_epi32(l.b4, _mm_sign_epi32(_mm_sign_epi32(ones, l.bOldest), direction));
    l.lastFilteredA = filteredA;
}

ALWAYS_INLINE int32_t Reconstruct(Lanes& l, int32_t& lastA, int32_t residual, int32_t cross) {
    const int32_t filteredA = Add(residual, Predict(l, cross));
    Update(l, residual, filteredA);
    lastA = Undifference(filteredA, lastA);
    return lastA;
}

// The same, with the cross input's filtered value given.
ALWAYS_INLINE int32_t ReconstructFiltered(Lanes& l, int32_t& lastA, int32_t residual,
                                          int32_t cross, int32_t filteredCross) {
    const int32_t filteredA = Add(residual, PredictFiltered(l, cross, filteredCross));
    Update(l, residual, filteredA);
    lastA = Undifference(filteredA, lastA);
    return lastA;
}

}  // namespace

void TapValues_Sse41(TapState& state, int32_t& lastA, int32_t* values, int count) {
    Lanes l = Load(state);
    int32_t last = lastA;
    for (int i = 0; i < count; ++i) values[i] = Reconstruct(l, last, values[i], 0);
    Store(l, state);
    lastA = last;
}

void TapValuePairs_Sse41(TapState& stateY, TapState& stateX, int32_t& lastY, int32_t& lastX,
                         int32_t* y, int32_t* x, int count) {
    Lanes ly = Load(stateY);
    Lanes lx = Load(stateX);
    int32_t valueY = lastY;
    int32_t valueX = lastX;
    if (count > 0) {
        y[0] = Reconstruct(ly, valueY, y[0], valueX);
        x[0] = Reconstruct(lx, valueX, x[0], y[0]);
    }
    // From the second block on, each channel's cross input is the other's
    // value made in this slice, from its filtered A and the value before it,
    // which is the cross input's previous value: the first-order difference
    // of the cross input gives back that filtered A exactly, with wrap-around.
    // Taken as it is, it leaves a multiply and two steps off each value's
    // chain between the channels.
    for (int i = 1; i < count; ++i) {
        y[i] = ReconstructFiltered(ly, valueY, y[i], valueX, lx.lastFilteredA);
        x[i] = ReconstructFiltered(lx, valueX, x[i], y[i], ly.lastFilteredA);
    }
    Store(ly, stateY);
    Store(lx, stateX);
    lastY = valueY;
    lastX = valueX;
}

// Compression knows every input before the slice, so the histories of all
// values are known and only the coefficients wait for the residuals. The dot
// product of a history with the coefficients after an adaptation is the one
// with the coefficients before it plus the residual's sign times the one
// with the history signs of the adaptation (exact in wrapping 32-bit lanes):
// both are made while the previous residual is still being formed, and a
// value's own chain is a multiply, the shifts and the subtraction.
void TapResiduals_Sse41(TapState& state, int32_t& lastA, const int32_t* a, const int32_t* b,
                        int32_t* residuals, int count) {
    const __m128i ones = _mm_set1_epi32(1);
    Lanes l = Load(state);
    int32_t last = lastA;
    // The previous value's history signs and residual sign, not yet applied.
    __m128i signsA = _mm_setzero_si128();
    __m128i signsB = _mm_setzero_si128();
    __m128i signsB4 = _mm_setzero_si128();
    int32_t sign = 0;
    for (int i = 0; i < count; ++i) {
        const int32_t filteredA = Difference(a[i], last);
        last = a[i];
        const int32_t filteredB = Difference(b[i], l.lastB);
        l.lastB = b[i];
        l.aHistory = Shifted(l.aHistory, l.lastFilteredA);
        l.bOldest = _mm_srli_si128(l.bHistory, 12);
        l.bHistory = Shifted(l.bHistory, filteredB);
        l.lastFilteredA = filteredA;

        const __m128i withA = _mm_mullo_epi32(l.aHistory, l.a);
        const __m128i alongA = _mm_mullo_epi32(l.aHistory, signsA);
        const __m128i withB = _mm_add_epi32(_mm_mullo_epi32(l.bHistory, l.b),
                                            _mm_mullo_epi32(l.bOldest, l.b4));
        const __m128i alongB = _mm_add_epi32(_mm_mullo_epi32(l.bHistory, signsB),
                                             _mm_mullo_epi32(l.bOldest, signsB4));
        // [with A, along A, with B, along B]
        const __m128i sums =
            _mm_hadd_epi32(_mm_hadd_epi32(withA, alongA), _mm_hadd_epi32(withB, alongB));
        // The previous value's adaptation, for the next value's products.
        const __m128i direction = _mm_set1_epi32(sign);
        l.a = _mm_add_epi32(l.a, _mm_sign_epi32(signsA, direction));
        l.b = _mm_add_epi32(l.b, _mm_sign_epi32(signsB, direction));
        l.b4 = _mm_add_epi32(l.b4, _mm_sign_epi32(signsB4, direction));

        const int32_t predictA =
            Add(_mm_cvtsi128_si32(sums), Multiply(sign, _mm_extract_epi32(sums, 1)));
        const int32_t predictB =
            Add(_mm_extract_epi32(sums, 2), Multiply(sign, _mm_extract_epi32(sums, 3)));
        const int32_t residual = static_cast<int32_t>(
            static_cast<uint32_t>(filteredA) -
            static_cast<uint32_t>(Add(predictA, predictB >> 1) >> 10));
        residuals[i] = residual;
        sign = (residual > 0) - (residual < 0);
        signsA = _mm_sign_epi32(ones, l.aHistory);
        signsB = _mm_sign_epi32(ones, l.bHistory);
        signsB4 = _mm_sign_epi32(ones, l.bOldest);
    }
    const __m128i direction = _mm_set1_epi32(sign);
    l.a = _mm_add_epi32(l.a, _mm_sign_epi32(signsA, direction));
    l.b = _mm_add_epi32(l.b, _mm_sign_epi32(signsB, direction));
    l.b4 = _mm_add_epi32(l.b4, _mm_sign_epi32(signsB4, direction));
    Store(l, state);
    lastA = last;
}
