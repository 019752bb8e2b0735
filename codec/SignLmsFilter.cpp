// The sign-sign LMS stage. Both directions keep identical state: the dot
// product never sees the current value, and the adaptation uses the values
// of the previous inputs before the current one is written and halved.
#include "codec/SignLmsFilter.h"

#include <cstdint>
#include <cstring>

namespace {

const int WINDOW = 512;
const int ORDER_STEP = 16;
const int COEFFICIENT_ALIGNMENT = 16;
const int16_t ADAPT_STEP = 4;

inline int16_t Saturate16(int32_t v) {
    if (v > 32767) return 32767;
    if (v < -32768) return -32768;
    return int16_t(v);
}

// The coefficients move against the sign of the residual: direction = -residual (wrapping).
inline int32_t Direction(int32_t residual) {
    return int32_t(0u - uint32_t(residual));
}

}  // namespace

int CSignLmsFilter::CheckedOrder(int order) {
    if (order < 1 || order % ORDER_STEP != 0) throw int(1);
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
      m_dotAdapt(kernels.dotAdapt),
      m_input(WINDOW, order),
      m_adaptation(WINDOW, order),
      m_coefficientStorage(new unsigned char[2 * order + COEFFICIENT_ALIGNMENT]()),
      m_coefficients(nullptr) {
    // The first 16-byte boundary strictly after the start of the block.
    uintptr_t start = reinterpret_cast<uintptr_t>(m_coefficientStorage.get());
    uintptr_t aligned = (start + COEFFICIENT_ALIGNMENT) & ~uintptr_t(COEFFICIENT_ALIGNMENT - 1);
    m_coefficients = reinterpret_cast<int16_t*>(m_coefficientStorage.get() + (aligned - start));
}

CSignLmsFilter::~CSignLmsFilter() = default;

void CSignLmsFilter::Reset() {
    std::memset(m_coefficients, 0, sizeof(int16_t) * m_order);
    m_input.Clear();
    m_adaptation.Clear();
}

// Steps shared by both directions once x is known: its adaptation value,
// the halving of the older ones, and the move to the next position.
inline void CSignLmsFilter::RecordInput(int32_t x) {
    m_adaptation[0] = x == 0 ? 0 : (x > 0 ? -ADAPT_STEP : ADAPT_STEP);
    m_adaptation[-4] = int16_t(m_adaptation[-4] >> 1);
    m_adaptation[-8] = int16_t(m_adaptation[-8] >> 1);
    m_input.Advance();
    m_adaptation.Advance();
}

int32_t CSignLmsFilter::Analyze(int32_t x) {
    m_input[0] = Saturate16(x);
    int32_t dot = m_dot(m_input.Cursor() - m_order, m_coefficients, m_order);
    int32_t prediction = int32_t(uint32_t(dot) + uint32_t(m_rounding)) >> m_shift;
    int32_t residual = int32_t(uint32_t(x) - uint32_t(prediction));
    m_adapt(m_coefficients, m_adaptation.Cursor() - m_order, Direction(residual), m_order);
    RecordInput(x);
    return residual;
}

int32_t CSignLmsFilter::Synthesize(int32_t residual) {
    int32_t dot = m_dotAdapt(m_input.Cursor() - m_order, m_coefficients,
                             m_adaptation.Cursor() - m_order, Direction(residual), m_order);
    int32_t prediction = int32_t(uint32_t(dot) + uint32_t(m_rounding)) >> m_shift;
    int32_t x = int32_t(uint32_t(residual) + uint32_t(prediction));
    m_input[0] = Saturate16(x);
    RecordInput(x);
    return x;
}
