// The portable member beside the chosen one: the coefficients are copied
// before a call, changed by both, and compared after it.
#include "codec/KernelCheck.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "codec/KernelChoice.h"

namespace {

// Runs a chosen kernel and the portable one on the same input and aborts at the first difference.
// Kernels that change coefficients work on the caller's array, while the portable one works on a
// copy in m_reference taken before the call. The chosen kernel's result is what the caller gets
// back, so checking doesn't alter the filter's values.
bool IsExactSumMember(const KernelMemberInfo* member) {
    return member != nullptr && member->exactSum;
}

}  // namespace

void KernelMismatch(const char* role, int n) {
    std::fprintf(stderr,
                 "qor: kernel check: the chosen %s member differs from the portable one "
                 "(n = %d)\n",
                 role, n);
    std::abort();
}

// The exact-sum rule is looked up once here, so later Dot and DotAdapt calls must pass these same
// members. A member not found in the table is held to the wrapped sum.
CKernelCheck::CKernelCheck(int order, DotProductKernel dot, DotAdaptKernel dotAdapt)
    : m_order(order),
      m_dotExact(IsExactSumMember(FindDotMember(dot))),
      m_dotAdaptExact(IsExactSumMember(FindDotAdaptMember(dotAdapt))),
      m_reference(new int16_t[order]) {}

CKernelCheck::~CKernelCheck() = default;

void CKernelCheck::CheckSum(const char* role, int32_t got, const int16_t* a, const int16_t* b,
                            int n, bool exactSum) const {
    int32_t want = DotProduct_Portable(a, b, n);
    if (exactSum) {
        int64_t exact = 0;
        for (int i = 0; i < n; ++i) exact += int64_t(a[i]) * b[i];
        // Four products of -32768 by -32768 add up to 2^32, which wraps to 0; an exact-sum member
        // must give -2147483648 instead.
        if (exact < INT32_MIN || exact > INT32_MAX) want = INT32_MIN;
    }
    if (got != want) KernelMismatch(role, n);
}

void CKernelCheck::CheckCoefficients(const char* role, const int16_t* got, int n) const {
    if (std::memcmp(got, m_reference.get(), sizeof(int16_t) * n) != 0) KernelMismatch(role, n);
}

int32_t CKernelCheck::Dot(DotProductKernel chosen, const int16_t* a, const int16_t* b, int n) {
    const int32_t got = chosen(a, b, n);
    CheckSum("dot product", got, a, b, n, m_dotExact);
    return got;
}

void CKernelCheck::Adapt(AdaptKernel chosen, int16_t* coef, const int16_t* adapt, int32_t direction,
                         int n) {
    // The copy has room for m_order coefficients, so a longer call must stop before the memcpy.
    if (n > m_order) KernelMismatch("adaptation", n);
    std::memcpy(m_reference.get(), coef, sizeof(int16_t) * n);
    Adapt_Portable(m_reference.get(), adapt, direction, n);
    chosen(coef, adapt, direction, n);
    CheckCoefficients("adaptation", coef, n);
}

int32_t CKernelCheck::DotAdapt(DotAdaptKernel chosen, const int16_t* input, int16_t* coef,
                               const int16_t* adapt, int32_t direction, int n) {
    if (n > m_order) KernelMismatch("fused", n);
    std::memcpy(m_reference.get(), coef, sizeof(int16_t) * n);
    const int32_t got = chosen(input, coef, adapt, direction, n);
    // The sum is of the coefficients before the change.
    CheckSum("fused", got, input, m_reference.get(), n, m_dotAdaptExact);
    // Has to follow the sum check, which still needs the old coefficients in m_reference.
    Adapt_Portable(m_reference.get(), adapt, direction, n);
    CheckCoefficients("fused", coef, n);
    return got;
}

int32_t CKernelCheck::AdaptDot(AdaptDotKernel chosen, const int16_t* input, int16_t* coef,
                               const int16_t* adapt, int32_t direction, int n) {
    if (n > m_order) KernelMismatch("adapt-then-dot", n);
    std::memcpy(m_reference.get(), coef, sizeof(int16_t) * n);
    Adapt_Portable(m_reference.get(), adapt, direction, n);
    const int32_t got = chosen(input, coef, adapt, direction, n);
    // Comes before the sum check, which reads coef: by then the new coefficients are known to
    // match, so a difference there lies in the sum itself.
    CheckCoefficients("adapt-then-dot", coef, n);
    CheckSum("adapt-then-dot", got, input, coef, n, false);
    return got;
}
