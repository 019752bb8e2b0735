// The check build (QOR_CHECK_KERNELS): every call of a run-time chosen
// member also runs the portable reference on the same input and aborts the
// program on any difference, so that a test suite exercises every fast path.
#pragma once

#include <cstdint>
#include <memory>

#include "codec/Kernels.h"

#ifdef QOR_CHECK_KERNELS
constexpr bool CHECK_KERNELS = true;
#else
constexpr bool CHECK_KERNELS = false;
#endif

// Reports a chosen member that disagreed with the reference on stderr and
// aborts. For every run-time chosen code, not only the filter's kernels.
[[noreturn]] void KernelMismatch(const char* role, int n);

// Runs a filter's chosen members beside the portable ones. The x87 members
// may return -2147483648 instead of a wrapped sum outside the 32-bit range;
// that exception is allowed for them alone.
class CKernelCheck {
public:
    CKernelCheck(int order, DotProductKernel dot, DotAdaptKernel dotAdapt);
    ~CKernelCheck();

    int32_t Dot(DotProductKernel chosen, const int16_t* a, const int16_t* b, int n);
    void Adapt(AdaptKernel chosen, int16_t* coef, const int16_t* adapt, int32_t direction, int n);
    int32_t DotAdapt(DotAdaptKernel chosen, const int16_t* input, int16_t* coef,
                     const int16_t* adapt, int32_t direction, int n);
    int32_t AdaptDot(AdaptDotKernel chosen, const int16_t* input, int16_t* coef,
                     const int16_t* adapt, int32_t direction, int n);

private:
    void CheckSum(const char* role, int32_t got, const int16_t* a, const int16_t* b, int n,
                  bool exactSum) const;
    void CheckCoefficients(const char* role, const int16_t* got, int n) const;

    int m_order;
    bool m_dotExact;
    bool m_dotAdaptExact;
    std::unique_ptr<int16_t[]> m_reference;  // the coefficients as the portable member leaves them
};
