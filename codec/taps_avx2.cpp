// The AVX2 slice member of the compression's tap prediction: one register of
// eight lanes holds the four A taps' history and the first four B taps', the
// coefficients another, the fifth B tap runs in scalar registers; sums and
// products wrap in 32 bits, as the portable member's do. Compiled with -mavx2
// only and reached only through ChooseTapKernels; self-contained, so that no
// inline code of a shared header is compiled with these flags.
#include <immintrin.h>

#include <cstdint>

#include "codec/TapKernels.h"

namespace {

#if defined(__GNUC__)
#define ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define ALWAYS_INLINE inline
#endif

// Values whose inputs are prepared before the value-by-value loop.
const int CHUNK = 256;
const int LANES = 8;

ALWAYS_INLINE int32_t Add(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

ALWAYS_INLINE int32_t Sub(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

ALWAYS_INLINE int32_t Multiply(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

// v - floor(previous * 31 / 32), wrapping.
ALWAYS_INLINE int32_t Difference(int32_t v, int32_t previous) {
    return Sub(v, Multiply(previous, 31) >> 5);
}

ALWAYS_INLINE __m256i Difference(__m256i v, __m256i previous) {
    const __m256i scaled = _mm256_sub_epi32(_mm256_slli_epi32(previous, 5), previous);
    return _mm256_sub_epi32(v, _mm256_srai_epi32(scaled, 5));
}

ALWAYS_INLINE int32_t Sign(int32_t v) {
    return static_cast<int32_t>(v > 0) - static_cast<int32_t>(v < 0);
}

// out[i] = Difference(in[i], in[i - 1]) for i = 0 ... n - 1, in[-1] being previous.
void Differences(const int32_t* in, int32_t previous, int32_t* out, int n) {
    if (n == 0) return;
    out[0] = Difference(in[0], previous);
    int i = 1;
    for (; i + LANES <= n; i += LANES) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
        const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i - 1));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), Difference(v, p));
    }
    for (; i < n; ++i) out[i] = Difference(in[i], in[i - 1]);
}

// Compression knows every input before the slice, so every history is known
// and only the coefficients wait for the residuals. As in the SSE4.1 member,
// the dot product with the coefficients after an adaptation is the one before
// it plus the residual's sign times the one with the history signs; here the
// filtered inputs, the fifth B tap's history, its signs and that tap's part
// of the second dot product are made for a chunk of values in vector passes
// first, and the loop keeps a multiply, a sign and two horizontal sums per
// value besides the scalar chain.
class Channel {
public:
    Channel(TapState& state, int32_t& lastA) : m_state(state), m_lastA(lastA) {
        // Lanes 0 ... 3: the A history; 4 ... 7: the first four of the B history.
        m_history = _mm256_setr_m128i(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(state.aHistory)),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(state.bHistory)));
        m_previous = m_history;
        m_coef = _mm256_setr_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state.a)),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(state.b)));
        m_b4 = state.b[4];
        m_oldestBefore = state.bHistory[4];
        m_lastFilteredA = state.lastFilteredA;
        m_lastB = state.lastB;
        m_last = lastA;
    }

    // The vector passes over the next n values (n <= CHUNK).
    ALWAYS_INLINE void Prepare(const int32_t* a, const int32_t* b, int n) {
        m_filteredA[0] = m_lastFilteredA;
        Differences(a, m_last, m_filteredA + 1, n);
        m_last = a[n - 1];
        // The four filtered B values before the chunk, back from the B history.
        alignas(32) int32_t lanes[LANES];
        _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), m_history);
        m_filteredB[3] = lanes[4];
        m_filteredB[2] = Sub(m_filteredB[3], lanes[5]);
        m_filteredB[1] = Sub(m_filteredB[2], lanes[6]);
        m_filteredB[0] = Sub(m_filteredB[1], lanes[7]);
        Differences(b, m_lastB, m_filteredB + 4, n);
        m_lastB = b[n - 1];
        // The fifth B tap's history is the first difference of B three values back.
        m_oldest[0] = m_oldestBefore;
        for (int i = 0; i < n; i += LANES) {
            const __m256i newer = Load(m_filteredB + i + 1);
            const __m256i older = Load(m_filteredB + i);
            Store(m_oldest + i + 1, _mm256_sub_epi32(newer, older));
        }
        const __m256i ones = _mm256_set1_epi32(1);
        for (int i = 0; i < n; i += LANES) {
            const __m256i now = Load(m_oldest + i + 1);
            const __m256i before = Load(m_oldest + i);
            Store(m_oldestSign + i, _mm256_sign_epi32(ones, before));
            Store(m_oldestAlong + i, _mm256_sign_epi32(now, before));
        }
        m_lastFilteredA = m_filteredA[n];
        m_oldestBefore = m_oldest[n];
    }

    // Value i of the prepared chunk.
    ALWAYS_INLINE int32_t Step(int i) {
        // [x, x - h0, h1, h2] from [h0, h1, h2, h3] in each half: x the
        // previous filtered A in the A half, this value's filtered B in the B half.
        const __m256i newest =
            _mm256_setr_m128i(_mm_set1_epi32(m_filteredA[i]), _mm_set1_epi32(m_filteredB[i + 4]));
        const __m256i older = _mm256_bslli_epi128(m_history, 4);
        m_history = _mm256_blend_epi32(_mm256_sub_epi32(newest, older), older, 0xCC);

        const __m256i with = _mm256_mullo_epi32(m_history, m_coef);
        const __m256i along = _mm256_sign_epi32(m_history, m_previous);
        // Per half: [with, along, with, along].
        const __m256i pairs = _mm256_hadd_epi32(with, along);
        const __m256i sums = _mm256_hadd_epi32(pairs, pairs);
        const __m128i sumsB = _mm256_extracti128_si256(sums, 1);
        const int32_t q = m_oldest[i + 1];
        const int32_t predictA =
            Add(_mm256_cvtsi256_si32(sums), Multiply(m_sign, _mm256_extract_epi32(sums, 1)));
        const int32_t predictB =
            Add(Add(_mm_cvtsi128_si32(sumsB), Multiply(q, m_b4)),
                Multiply(m_sign, Add(_mm_extract_epi32(sumsB, 1), m_oldestAlong[i])));
        // The previous value's adaptation, for the next value's products.
        m_coef = _mm256_add_epi32(m_coef, _mm256_sign_epi32(_mm256_set1_epi32(m_sign), m_previous));
        m_b4 = Add(m_b4, Multiply(m_sign, m_oldestSign[i]));

        const int32_t residual = Sub(m_filteredA[i + 1], Add(predictA, predictB >> 1) >> 10);
        m_sign = Sign(residual);
        m_previous = m_history;
        return residual;
    }

    // The last value's adaptation, and the state back.
    void Finish() {
        m_coef = _mm256_add_epi32(m_coef, _mm256_sign_epi32(_mm256_set1_epi32(m_sign), m_history));
        m_b4 = Add(m_b4, Multiply(m_sign, Sign(m_oldestBefore)));
        TapState& s = m_state;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(s.aHistory), _mm256_castsi256_si128(m_history));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(s.bHistory),
                         _mm256_extracti128_si256(m_history, 1));
        s.bHistory[4] = m_oldestBefore;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(s.a), _mm256_castsi256_si128(m_coef));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(s.b), _mm256_extracti128_si256(m_coef, 1));
        s.b[4] = m_b4;
        s.lastB = m_lastB;
        s.lastFilteredA = m_lastFilteredA;
        m_lastA = m_last;
    }

private:
    static ALWAYS_INLINE __m256i Load(const int32_t* p) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    }
    static ALWAYS_INLINE void Store(int32_t* p, __m256i v) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
    }

    TapState& m_state;
    int32_t& m_lastA;
    __m256i m_history;
    __m256i m_previous;  // the previous value's history, for its signs
    __m256i m_coef;
    int32_t m_b4;
    int32_t m_oldestBefore;
    int32_t m_lastFilteredA;
    int32_t m_lastB;
    int32_t m_last;
    int32_t m_sign = 0;  // the previous residual's, its adaptation not yet made
    // By value i of a chunk: m_filteredA[i + 1] is its filtered A
    // (m_filteredA[0] the previous one's); m_filteredB[i + 4] its filtered B
    // after the four before it; m_oldest[i + 1] the fifth B tap's history value
    // (m_oldest[0] the previous value's), m_oldestSign[i] the sign of
    // m_oldest[i], m_oldestAlong[i] value i's one times that sign. The passes
    // run in whole vectors, so each array has a vector's room past the chunk.
    alignas(32) int32_t m_filteredA[CHUNK + LANES];
    alignas(32) int32_t m_filteredB[CHUNK + 4 + LANES];
    alignas(32) int32_t m_oldest[CHUNK + LANES];
    alignas(32) int32_t m_oldestSign[CHUNK + LANES];
    alignas(32) int32_t m_oldestAlong[CHUNK + LANES];
};

}  // namespace

void TapResiduals_Avx2(TapState& state, int32_t& lastA, const int32_t* a, const int32_t* b,
                       int32_t* residuals, int count) {
    Channel channel(state, lastA);
    for (int start = 0; start < count; start += CHUNK) {
        const int n = count - start < CHUNK ? count - start : CHUNK;
        channel.Prepare(a + start, b + start, n);
        for (int i = 0; i < n; ++i) residuals[start + i] = channel.Step(i);
    }
    channel.Finish();
}

// Two channels side by side: each one's chain waits on its own residuals
// only, so the two chains overlap.
void TapResidualPairs_Avx2(TapState& first, TapState& second, int32_t& lastFirst,
                           int32_t& lastSecond, const int32_t* aFirst, const int32_t* bFirst,
                           const int32_t* aSecond, const int32_t* bSecond, int32_t* residualsFirst,
                           int32_t* residualsSecond, int count) {
    Channel one(first, lastFirst);
    Channel two(second, lastSecond);
    for (int start = 0; start < count; start += CHUNK) {
        const int n = count - start < CHUNK ? count - start : CHUNK;
        one.Prepare(aFirst + start, bFirst + start, n);
        two.Prepare(aSecond + start, bSecond + start, n);
        for (int i = 0; i < n; ++i) {
            residualsFirst[start + i] = one.Step(i);
            residualsSecond[start + i] = two.Step(i);
        }
    }
    one.Finish();
    two.Finish();
}
