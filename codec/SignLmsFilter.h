// One sign-sign LMS stage with 16-bit coefficients: Analyze turns a value
// into a residual, Synthesize undoes it from the same state.
#pragma once

#include <cstdint>
#include <memory>

#include "codec/KernelChoice.h"
#include "codec/Kernels.h"
#include "codec/SlidingWindow.h"

class CSignLmsFilter {
public:
    // order: a positive multiple of 16, else the int 1 is thrown. shift: 0 ... 31
    // (the levels use 10 ... 15). The kernels are chosen for this processor.
    CSignLmsFilter(int order, int shift);
    // With the given members, which must be able to run `order` elements here
    // (see KernelMemberRuns); for tests and benchmarks.
    CSignLmsFilter(int order, int shift, const KernelSet& kernels);
    ~CSignLmsFilter();

    int32_t Analyze(int32_t x);
    int32_t Synthesize(int32_t residual);
    void Reset();

    // For tests and benchmarks.
    int Order() const { return m_order; }
    const int16_t* Coefficients() const { return m_coefficients; }
    AdaptKernel ChosenAdapt() const { return m_adapt; }
    DotProductKernel ChosenDot() const { return m_dot; }
    DotAdaptKernel ChosenDotAdapt() const { return m_dotAdapt; }

private:
    static int CheckedOrder(int order);
    void RecordInput(int32_t x);

    int m_order;
    int m_shift;
    int32_t m_rounding;
    AdaptKernel m_adapt;
    DotProductKernel m_dot;
    DotAdaptKernel m_dotAdapt;
    CSlidingWindow<int16_t> m_input;
    CSlidingWindow<int16_t> m_adaptation;
    std::unique_ptr<unsigned char[]> m_coefficientStorage;
    int16_t* m_coefficients;
};
