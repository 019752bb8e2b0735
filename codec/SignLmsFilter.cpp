// The sign-sign LMS stage. Both directions keep identical state: the dot
// product never sees the current value, and the adaptation uses the values
// of the previous inputs before the current one is written and halved. The
// encoder learns the residual only after the dot product; with a one-pass
// member it adapts for a value in the pass of the next value's dot product.
#include "codec/SignLmsFilter.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "lib/ErrorCodes.h"

namespace {

const int WINDOW = 512;
const int ORDER_STEP = 16;
const int COEFFICIENT_ALIGNMENT = 32;
const int16_t ADAPT_STEP = 4;

// Branch-free, as the next adaptation value below: the decoder learns x at the
// end of a long chain, and a mispredicted sign of x (every other value of real
// audio) would throw away all the work started after it.
inline int16_t Saturate16(int32_t v) {
    v = v > 32767 ? 32767 : v;
    v = v < -32768 ? -32768 : v;
    return int16_t(v);
}

// The coefficients move against the sign of the residual: direction = -residual (wrapping).
inline int32_t Direction(int32_t residual) {
    return int32_t(0u - uint32_t(residual));
}

// -4 for a positive x, +4 for a negative one, 0 for 0.
inline int16_t AdaptationValue(int32_t x) {
    return int16_t((int(x < 0) - int(x > 0)) * ADAPT_STEP);
}

}  // namespace

int CSignLmsFilter::CheckedOrder(int order) {
    if (order < 1 || order % ORDER_STEP != 0) throw int(CODEC_ERROR_UNSUPPORTED);
    return order;
}

CSignLmsFilter::CSignLmsFilter(int order, int shift)
    : CSignLmsFilter(CheckedOrder(order), shift, ChooseKernels(order)) {}

CSignLmsFilter::CSignLmsFilter(int order, int shift, const KernelSet& kernels)
    : m_order(CheckedOrder(order)),
      m_shift(shift),
      m_rounding(shift > 0 ? int32_t(1) << (shift - 1) : 0),
      m_adapt(kernels.adapt),
      m_dot(kernels.dot),
      m_dotAdapt(kernels.dotAdaptFromSigns != nullptr ? kernels.dotAdaptFromSigns
                                                      : kernels.dotAdapt),
      m_adaptDot(kernels.adaptDot),
      m_synthesizeRun(kernels.synthesizeRun),
      m_synthesizeRunPair16(order == 16 ? kernels.synthesizeRunPair16 : nullptr),
      m_analyzeRun16(order == 16 ? kernels.analyzeRun16 : nullptr),
      m_owedDirection(0),
      m_input(WINDOW, order),
      m_adaptation(WINDOW, order),
      m_coefficientStorage(new unsigned char[2 * order + COEFFICIENT_ALIGNMENT]()),
      m_coefficients(nullptr) {
    // The first 32-byte boundary strictly after the start of the block: 16 bytes
    // as the SSE2 members need, and no AVX2 access to them splits a cache line.
    uintptr_t start = reinterpret_cast<uintptr_t>(m_coefficientStorage.get());
    uintptr_t aligned = (start + COEFFICIENT_ALIGNMENT) & ~uintptr_t(COEFFICIENT_ALIGNMENT - 1);
    m_coefficients = reinterpret_cast<int16_t*>(m_coefficientStorage.get() + (aligned - start));
    if (CHECK_KERNELS) m_check.reset(new CKernelCheck(order, m_dot, m_dotAdapt));
}

CSignLmsFilter::~CSignLmsFilter() = default;

// After a reset the adaptation cursor stands on a zero element: for Analyze
// the value before the first, owed nothing; for Synthesize the next free one.
void CSignLmsFilter::Reset() {
    std::memset(m_coefficients, 0, sizeof(int16_t) * m_order);
    m_input.Clear();
    m_adaptation.Clear();
    m_owedDirection = 0;
}

const int16_t* CSignLmsFilter::Coefficients() {
    Adapt(m_owedDirection);
    m_owedDirection = 0;
    return m_coefficients;
}

// The older adaptation values weigh less once the current one is written.
inline void CSignLmsFilter::HalveAndAdvanceAdaptation() {
    m_adaptation[-4] = int16_t(m_adaptation[-4] >> 1);
    m_adaptation[-8] = int16_t(m_adaptation[-8] >> 1);
    m_adaptation.Advance();
}

inline void CSignLmsFilter::Adapt(int32_t direction) {
    const int16_t* adaptation = m_adaptation.Cursor() - m_order;
    if (CHECK_KERNELS) {
        m_check->Adapt(m_adapt, m_coefficients, adaptation, direction, m_order);
    } else {
        m_adapt(m_coefficients, adaptation, direction, m_order);
    }
}

inline int32_t CSignLmsFilter::Dot() {
    const int16_t* input = m_input.Cursor() - m_order;
    if (CHECK_KERNELS) return m_check->Dot(m_dot, input, m_coefficients, m_order);
    return m_dot(input, m_coefficients, m_order);
}

inline int32_t CSignLmsFilter::AdaptThenDot(int32_t direction) {
    const int16_t* input = m_input.Cursor() - m_order;
    const int16_t* adaptation = m_adaptation.Cursor() - m_order;
    if (CHECK_KERNELS) {
        return m_check->AdaptDot(m_adaptDot, input, m_coefficients, adaptation, direction, m_order);
    }
    return m_adaptDot(input, m_coefficients, adaptation, direction, m_order);
}

inline int32_t CSignLmsFilter::DotThenAdapt(int32_t direction) {
    const int16_t* input = m_input.Cursor() - m_order;
    const int16_t* adaptation = m_adaptation.Cursor() - m_order;
    if (CHECK_KERNELS) {
        return m_check->DotAdapt(m_dotAdapt, input, m_coefficients, adaptation, direction, m_order);
    }
    return m_dotAdapt(input, m_coefficients, adaptation, direction, m_order);
}

// With a one-pass member the adaptation for a value is owed to the next call,
// and between two calls the adaptation cursor stands on the previous value's
// element. With two passes (which measured faster so at order 16) the
// adaptation follows the dot product at once.
int32_t CSignLmsFilter::Analyze(int32_t x) {
    m_input[0] = Saturate16(x);
    if (m_adaptDot == nullptr) {
        int32_t dot = Dot();
        int32_t prediction = int32_t(uint32_t(dot) + uint32_t(m_rounding)) >> m_shift;
        int32_t residual = int32_t(uint32_t(x) - uint32_t(prediction));
        Adapt(Direction(residual));
        m_adaptation[0] = AdaptationValue(x);
        HalveAndAdvanceAdaptation();
        m_input.Advance();
        return residual;
    }
    int32_t dot = AdaptThenDot(m_owedDirection);
    HalveAndAdvanceAdaptation();
    int32_t prediction = int32_t(uint32_t(dot) + uint32_t(m_rounding)) >> m_shift;
    int32_t residual = int32_t(uint32_t(x) - uint32_t(prediction));
    m_adaptation[0] = AdaptationValue(x);
    m_owedDirection = Direction(residual);
    m_input.Advance();
    return residual;
}

int32_t CSignLmsFilter::Synthesize(int32_t residual) {
    int32_t dot = DotThenAdapt(Direction(residual));
    int32_t prediction = int32_t(uint32_t(dot) + uint32_t(m_rounding)) >> m_shift;
    int32_t x = int32_t(uint32_t(residual) + uint32_t(prediction));
    m_input[0] = Saturate16(x);
    m_adaptation[0] = AdaptationValue(x);
    HalveAndAdvanceAdaptation();
    m_input.Advance();
    return x;
}

void CSignLmsFilter::SynthesizeRun(int32_t* values, int count) {
    if (m_synthesizeRun == nullptr) {
        for (int i = 0; i < count; ++i) values[i] = Synthesize(values[i]);
        return;
    }
    while (count > 0) {
        // The run writes its inputs after the history, as far as its end.
        const int n = count < m_input.Room() ? count : m_input.Room();
        SynthesizeInRegisters(values, n);
        values += n;
        count -= n;
    }
}

void CSignLmsFilter::SynthesizeRunPair(CSignLmsFilter& a, int32_t* valuesA, CSignLmsFilter& b,
                                       int32_t* valuesB, int count) {
    // The member takes one shift for both.
    if (a.m_synthesizeRunPair16 == nullptr || b.m_synthesizeRunPair16 != a.m_synthesizeRunPair16 ||
        a.m_shift != b.m_shift) {
        a.SynthesizeRun(valuesA, count);
        b.SynthesizeRun(valuesB, count);
        return;
    }
    while (count > 0) {
        // Each run writes its inputs after its history, as far as its end.
        int n = count < a.m_input.Room() ? count : a.m_input.Room();
        n = n < b.m_input.Room() ? n : b.m_input.Room();
        a.SynthesizePairInRegisters(b, valuesA, valuesB, n);
        valuesA += n;
        valuesB += n;
        count -= n;
    }
}

// The run kernel reads the adaptation values off the inputs' signs and
// writes none; afterwards the adaptation history of the whole window is
// rebuilt from the inputs: minus each sign times 4, halved once past the
// newest four values and twice past the newest eight.
void CSignLmsFilter::AfterSynthesizeRun(int n) {
    m_input.Skip(n);
    m_adaptation.Skip(n);
    const int16_t* input = m_input.Cursor() - m_order;
    int16_t* adaptation = m_adaptation.Cursor() - m_order;
    for (int i = 0; i < m_order; ++i) {
        const int age = m_order - i;
        const int halvings = age <= 4 ? 0 : (age <= 8 ? 1 : 2);
        adaptation[i] = int16_t(AdaptationValue(input[i]) >> halvings);
    }
}

// For the check build: whether a run on copies of the state left what the
// filter, since run value by value over the same n values, holds now.
bool CSignLmsFilter::SameAsRun(const std::vector<int16_t>& runHistory,
                               const std::vector<int16_t>& runCoefficients,
                               const std::vector<int32_t>& run, const int32_t* values, int n) {
    return run == std::vector<int32_t>(values, values + n) &&
           std::memcmp(runCoefficients.data(), m_coefficients, sizeof(int16_t) * m_order) == 0 &&
           std::memcmp(runHistory.data() + n, m_input.Cursor() - m_order,
                       sizeof(int16_t) * m_order) == 0;
}

void CSignLmsFilter::SynthesizeInRegisters(int32_t* values, int n) {
    int16_t* history = m_input.Cursor() - m_order;
    if (CHECK_KERNELS) {
        // The run on copies, then the filter value by value as the reference.
        std::vector<int16_t> runHistory(history, history + m_order + n);
        std::vector<int16_t> runCoefficients(m_coefficients, m_coefficients + m_order);
        std::vector<int32_t> run(values, values + n);
        m_synthesizeRun(runHistory.data(), runCoefficients.data(), m_order, run.data(), n, m_shift,
                        m_rounding);
        for (int i = 0; i < n; ++i) values[i] = Synthesize(values[i]);
        if (!SameAsRun(runHistory, runCoefficients, run, values, n)) KernelMismatch("run", n);
        return;
    }
    m_synthesizeRun(history, m_coefficients, m_order, values, n, m_shift, m_rounding);
    AfterSynthesizeRun(n);
}

void CSignLmsFilter::SynthesizePairInRegisters(CSignLmsFilter& b, int32_t* valuesA,
                                               int32_t* valuesB, int n) {
    int16_t* historyA = m_input.Cursor() - m_order;
    int16_t* historyB = b.m_input.Cursor() - b.m_order;
    if (CHECK_KERNELS) {
        // The run on copies, then both filters value by value as the reference.
        std::vector<int16_t> runHistoryA(historyA, historyA + m_order + n);
        std::vector<int16_t> runHistoryB(historyB, historyB + b.m_order + n);
        std::vector<int16_t> runCoefficientsA(m_coefficients, m_coefficients + m_order);
        std::vector<int16_t> runCoefficientsB(b.m_coefficients, b.m_coefficients + b.m_order);
        std::vector<int32_t> runA(valuesA, valuesA + n);
        std::vector<int32_t> runB(valuesB, valuesB + n);
        m_synthesizeRunPair16(runHistoryA.data(), runCoefficientsA.data(), runA.data(),
                              runHistoryB.data(), runCoefficientsB.data(), runB.data(), n, m_shift,
                              m_rounding);
        for (int i = 0; i < n; ++i) valuesA[i] = Synthesize(valuesA[i]);
        for (int i = 0; i < n; ++i) valuesB[i] = b.Synthesize(valuesB[i]);
        if (!SameAsRun(runHistoryA, runCoefficientsA, runA, valuesA, n) ||
            !b.SameAsRun(runHistoryB, runCoefficientsB, runB, valuesB, n)) {
            KernelMismatch("run pair", n);
        }
        return;
    }
    m_synthesizeRunPair16(historyA, m_coefficients, valuesA, historyB, b.m_coefficients, valuesB, n,
                          m_shift, m_rounding);
    AfterSynthesizeRun(n);
    b.AfterSynthesizeRun(n);
}

void CSignLmsFilter::AnalyzeRun(int32_t* values, int count) {
    // The run makes every adaptation itself, and needs the one-pass member's
    // cursor convention, which only a filter with an adapt-then-dot member has.
    if (m_analyzeRun16 == nullptr || m_adaptDot == nullptr) {
        for (int i = 0; i < count; ++i) values[i] = Analyze(values[i]);
        return;
    }
    Adapt(m_owedDirection);
    m_owedDirection = 0;
    while (count > 0) {
        // Both windows move in step; the run writes its inputs after the history.
        const int room =
            m_input.Room() < m_adaptation.Room() ? m_input.Room() : m_adaptation.Room();
        const int n = count < room ? count : room;
        AnalyzeInRegisters(values, n);
        values += n;
        count -= n;
    }
}

// Between two Analyze calls the adaptation cursor stands on the previous
// value's element, and the values behind it have been halved once past the
// newest five elements and twice past the newest nine; the run writes none,
// so the elements are rebuilt from the inputs afterwards.
void CSignLmsFilter::AnalyzeInRegisters(int32_t* values, int n) {
    int16_t* history = m_input.Cursor() - m_order;
    if (CHECK_KERNELS) {
        // The run on copies, then the filter value by value as the reference.
        std::vector<int16_t> runHistory(history, history + m_order + n);
        std::vector<int16_t> runCoefficients(m_coefficients, m_coefficients + m_order);
        std::vector<int32_t> run(values, values + n);
        m_analyzeRun16(runHistory.data(), runCoefficients.data(), run.data(), n, m_shift,
                       m_rounding);
        for (int i = 0; i < n; ++i) values[i] = Analyze(values[i]);
        if (run != std::vector<int32_t>(values, values + n) ||
            std::memcmp(runCoefficients.data(), Coefficients(), sizeof(int16_t) * m_order) != 0 ||
            std::memcmp(runHistory.data() + n, m_input.Cursor() - m_order,
                        sizeof(int16_t) * m_order) != 0) {
            KernelMismatch("analysis run", n);
        }
        return;
    }
    m_analyzeRun16(history, m_coefficients, values, n, m_shift, m_rounding);
    m_input.Skip(n);
    m_adaptation.Skip(n);
    const int16_t* input = m_input.Cursor();
    for (int k = 0; k < m_order; ++k) {
        const int halvings = k <= 4 ? 0 : (k <= 8 ? 1 : 2);
        m_adaptation[-k] = int16_t(AdaptationValue(input[-1 - k]) >> halvings);
    }
}
