// The vector kernel roles of the adaptive filter and their members. Members
// for an instruction set live in codec/kernels_<isa>.cpp; a filter reaches
// them only through the pointers that the run-time choice fills.
#pragma once

#include <cstdint>

// Sum of a[i] * b[i], reduced to 32 bits.
typedef int32_t (*DotProductKernel)(const int16_t* a, const int16_t* b, int n);
// direction > 0: coef += adapt; < 0: coef -= adapt; 0: nothing (16-bit wrap).
typedef void (*AdaptKernel)(int16_t* coef, const int16_t* adapt, int32_t direction, int n);
// Dot product of input with coef as they were at the call, then the adaptation.
typedef int32_t (*DotAdaptKernel)(const int16_t* input, int16_t* coef, const int16_t* adapt,
                                  int32_t direction, int n);
// The adaptation first, then the dot product of input with the changed coef:
// the encoder's adaptation for one value and its dot product for the next in
// one pass. Only a member that has both other roles has this one.
typedef int32_t (*AdaptDotKernel)(const int16_t* input, int16_t* coef, const int16_t* adapt,
                                  int32_t direction, int n);

// The filter's Synthesize for `count` values in place: history[0 ... n - 1] are
// the n newest inputs, saturated, and the new ones are written after them;
// coef (n elements) is updated. The adaptation values must follow the inputs'
// signs as in the filter (see DotAdapt_Avx2FromSigns); they are not read.
typedef void (*SynthesizeRunKernel)(int16_t* history, int16_t* coef, int n, int32_t* values,
                                    int count, int shift, int32_t rounding);

// SynthesizeRunKernel with n = 16 for two filters with the same shift at once:
// each channel's values, history and coefficients as that member's.
typedef void (*SynthesizeRunPair16Kernel)(int16_t* historyA, int16_t* coefA, int32_t* valuesA,
                                          int16_t* historyB, int16_t* coefB, int32_t* valuesB,
                                          int count, int shift, int32_t rounding);

// The filter's Analyze for `count` values of an order-16 filter in place, every
// adaptation made (none owed at the end): history[0 ... 15] are the 16 newest
// inputs, saturated, and the new ones are written after them; coef (16
// elements) is updated. The adaptation values follow the inputs' signs.
typedef void (*AnalyzeRun16Kernel)(int16_t* history, int16_t* coef, int32_t* values, int count,
                                   int shift, int32_t rounding);

// Override codes of the members, as read from the environment.
enum KernelMember : int {
    KERNEL_PORTABLE = 0,
    KERNEL_MMX = 2,
    KERNEL_SSE2 = 3,
    KERNEL_X87 = 4,
    KERNEL_X87_PIPELINED = 5,
    KERNEL_REGISTER_PAIRS = 6,
    KERNEL_INT32 = 7,
    KERNEL_AVX2 = 8,
};

// n is a positive multiple of the member's block length: 16, or 32 for SSE2.
// Wrapping members reduce the sum modulo 2^32; the x87 members return the
// exact sum, or -2147483648 when it does not fit in 32 bits.

// kernels_portable.cpp: plain integer arithmetic, the reference for all others.
int32_t DotProduct_Portable(const int16_t* a, const int16_t* b, int n);
void Adapt_Portable(int16_t* coef, const int16_t* adapt, int32_t direction, int n);
int32_t DotAdapt_Portable(const int16_t* input, int16_t* coef, const int16_t* adapt,
                          int32_t direction, int n);
// The sum kept as two 16-bit halves with a carry between them.
int32_t DotProduct_RegisterPairs(const int16_t* a, const int16_t* b, int n);
// Sign-extended 32-bit multiplies and additions.
int32_t DotProduct_Int32(const int16_t* a, const int16_t* b, int n);

#ifdef QOR_HAVE_X86_KERNELS
// kernels_mmx.cpp: 4 lanes of 16 bits, 2 lanes of 32-bit sums; MMX state cleared on return.
int32_t DotProduct_Mmx(const int16_t* a, const int16_t* b, int n);
void Adapt_Mmx(int16_t* coef, const int16_t* adapt, int32_t direction, int n);
int32_t DotAdapt_Mmx(const int16_t* input, int16_t* coef, const int16_t* adapt, int32_t direction,
                     int n);

// kernels_sse2.cpp: 8 lanes, blocks of 32; coef (b for the dot product) 16-byte aligned.
int32_t DotProduct_Sse2(const int16_t* a, const int16_t* b, int n);
void Adapt_Sse2(int16_t* coef, const int16_t* adapt, int32_t direction, int n);
int32_t DotAdapt_Sse2(const int16_t* input, int16_t* coef, const int16_t* adapt, int32_t direction,
                      int n);

// kernels_x87.cpp: products summed on the floating-point stack.
int32_t DotProduct_X87(const int16_t* a, const int16_t* b, int n);
int32_t DotProduct_X87Pipelined(const int16_t* a, const int16_t* b, int n);
int32_t DotAdapt_X87(const int16_t* input, int16_t* coef, const int16_t* adapt, int32_t direction,
                     int n);
int32_t DotAdapt_X87Pipelined(const int16_t* input, int16_t* coef, const int16_t* adapt,
                              int32_t direction, int n);

// kernels_avx2.cpp: 16 lanes, one vector per block of 16, no alignment needed;
// the direction's sign is applied to the adaptation values instead of a branch.
int32_t DotProduct_Avx2(const int16_t* a, const int16_t* b, int n);
void Adapt_Avx2(int16_t* coef, const int16_t* adapt, int32_t direction, int n);
int32_t DotAdapt_Avx2(const int16_t* input, int16_t* coef, const int16_t* adapt, int32_t direction,
                      int n);
int32_t AdaptDot_Avx2(const int16_t* input, int16_t* coef, const int16_t* adapt, int32_t direction,
                      int n);
// DotAdapt_Avx2 for histories in which adapt[i] is minus the sign of input[i]
// for i < n - 16, as in the filter: only the newest block reads adapt.
int32_t DotAdapt_Avx2FromSigns(const int16_t* input, int16_t* coef, const int16_t* adapt,
                               int32_t direction, int n);
void SynthesizeRun_Avx2(int16_t* history, int16_t* coef, int n, int32_t* values, int count,
                        int shift, int32_t rounding);
void SynthesizeRunPair16_Avx2(int16_t* historyA, int16_t* coefA, int32_t* valuesA,
                              int16_t* historyB, int16_t* coefB, int32_t* valuesB, int count,
                              int shift, int32_t rounding);
void AnalyzeRun16_Avx2(int16_t* history, int16_t* coef, int32_t* values, int count, int shift,
                       int32_t rounding);
#endif
