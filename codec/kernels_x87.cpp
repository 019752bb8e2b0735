// The x87 kernel members: each product formed on the floating-point stack
// from 16-bit integer loads and multiplies, the sum stored as a 32-bit
// integer. The stack's 64-bit mantissa holds every sum exactly; a sum outside
// the 32-bit range stores the integer indefinite value, -2147483648. The fused
// members update the coefficients with the portable integer member.
#include "codec/Kernels.h"

namespace {

const int BLOCK = 16;

// clang-format off

// st(0) accumulates; each element is loaded, multiplied and added in turn.
#define QOR_X87_STEP(offset)                     \
    "filds   " #offset "(%[a])\n\t"              \
    "fimuls  " #offset "(%[b])\n\t"              \
    "faddp\n\t"

// Pipelined: st(0) holds the previous product, st(1) the sum. The next load
// is issued before the pending addition, then the product is completed.
#define QOR_X87_PIPELINED_STEP(offset)           \
    "filds   " #offset "(%[a])\n\t"              \
    "fxch    %%st(1)\n\t"                        \
    "faddp   %%st, %%st(2)\n\t"                  \
    "fimuls  " #offset "(%[b])\n\t"

#define QOR_X87_BLOCK                                                              \
    QOR_X87_STEP(0) QOR_X87_STEP(2) QOR_X87_STEP(4) QOR_X87_STEP(6)                \
    QOR_X87_STEP(8) QOR_X87_STEP(10) QOR_X87_STEP(12) QOR_X87_STEP(14)             \
    QOR_X87_STEP(16) QOR_X87_STEP(18) QOR_X87_STEP(20) QOR_X87_STEP(22)            \
    QOR_X87_STEP(24) QOR_X87_STEP(26) QOR_X87_STEP(28) QOR_X87_STEP(30)

// Starts from product 0 and adds the last product at its end.
#define QOR_X87_PIPELINED_BLOCK                                                    \
    "filds   0(%[a])\n\t"                                                          \
    "fimuls  0(%[b])\n\t"                                                          \
    QOR_X87_PIPELINED_STEP(2) QOR_X87_PIPELINED_STEP(4) QOR_X87_PIPELINED_STEP(6)  \
    QOR_X87_PIPELINED_STEP(8) QOR_X87_PIPELINED_STEP(10)                           \
    QOR_X87_PIPELINED_STEP(12) QOR_X87_PIPELINED_STEP(14)                          \
    QOR_X87_PIPELINED_STEP(16) QOR_X87_PIPELINED_STEP(18)                          \
    QOR_X87_PIPELINED_STEP(20) QOR_X87_PIPELINED_STEP(22)                          \
    QOR_X87_PIPELINED_STEP(24) QOR_X87_PIPELINED_STEP(26)                          \
    QOR_X87_PIPELINED_STEP(28) QOR_X87_PIPELINED_STEP(30)                          \
    "faddp\n\t"

// The loop over blocks around one block's instructions; the stack is empty
// before and after, and the sum leaves as a 32-bit integer.
#define QOR_X87_DOT_LOOP(BLOCK_CODE, ...)                                          \
    __asm__ volatile(                                                              \
        "fldz\n\t"                                                                 \
        "1:\n\t"                                                                   \
        BLOCK_CODE                                                                 \
        "add     $32, %[a]\n\t"                                                    \
        "add     $32, %[b]\n\t"                                                    \
        "dec     %[blocks]\n\t"                                                    \
        "jnz     1b\n\t"                                                           \
        "fistpl  %[result]\n\t"                                                    \
        : [a] "+r"(a), [b] "+r"(b), [blocks] "+r"(blocks), [result] "=m"(result)   \
        :                                                                          \
        : "cc", "memory", __VA_ARGS__)

// clang-format on

}  // namespace

int32_t DotProduct_X87(const int16_t* a, const int16_t* b, int n) {
    int blocks = n / BLOCK;
    if (blocks <= 0) return 0;
    int32_t result;
    QOR_X87_DOT_LOOP(QOR_X87_BLOCK, "st", "st(1)");
    return result;
}

int32_t DotProduct_X87Pipelined(const int16_t* a, const int16_t* b, int n) {
    int blocks = n / BLOCK;
    if (blocks <= 0) return 0;
    int32_t result;
    QOR_X87_DOT_LOOP(QOR_X87_PIPELINED_BLOCK, "st", "st(1)", "st(2)");
    return result;
}

int32_t DotAdapt_X87(const int16_t* input, int16_t* coef, const int16_t* adapt, int32_t direction,
                     int n) {
    int32_t dot = DotProduct_X87(input, coef, n);
    Adapt_Portable(coef, adapt, direction, n);
    return dot;
}

int32_t DotAdapt_X87Pipelined(const int16_t* input, int16_t* coef, const int16_t* adapt,
                              int32_t direction, int n) {
    int32_t dot = DotProduct_X87Pipelined(input, coef, n);
    Adapt_Portable(coef, adapt, direction, n);
    return dot;
}
