// The three vector kernel roles of the adaptive filter and their members.
// Members for an instruction set live in codec/kernels_<isa>.cpp; a filter
// reaches them only through the pointers that the run-time choice fills.
#pragma once

#include <cstdint>

// Sum of a[i] * b[i], reduced to 32 bits.
typedef int32_t (*DotProductKernel)(const int16_t* a, const int16_t* b, int n);
// direction > 0: coef += adapt; < 0: coef -= adapt; 0: nothing (16-bit wrap).
typedef void (*AdaptKernel)(int16_t* coef, const int16_t* adapt, int32_t direction, int n);
// Dot product of input with coef as they were at the call, then the adaptation.
typedef int32_t (*DotAdaptKernel)(const int16_t* input, int16_t* coef, const int16_t* adapt,
                                  int32_t direction, int n);

// Override codes of the members, as read from the environment.
enum KernelMember : int {
    KERNEL_PORTABLE = 0,
    KERNEL_MMX = 2,
    KERNEL_SSE2 = 3,
    KERNEL_X87 = 4,
    KERNEL_X87_PIPELINED = 5,
    KERNEL_REGISTER_PAIRS = 6,
    KERNEL_INT32 = 7,
};
