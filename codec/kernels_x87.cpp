// The x87 kernel members: each product formed on the floating-point stack
// from 16-bit integer loads and multiplies, the sum stored as a 32-bit
// integer. The stack's 64-bit mantissa holds every sum exactly; a sum outside
// the 32-bit range stores the integer indefinite value, -2147483648.
#include "codec/Kernels.h"

namespace {

const int BLOCK = 16;

// st(0) accumulates; each element is loaded, multiplied and added in turn.
#define QOR_X87_STEP(offset) \
    "filds " #offset         \
    "(%[a])\n\t"             \
    "fimuls " #offset        \
    "(%[b])\n\t"             \
    "faddp\n\t"

// Pipelined: st(0) holds the previous product, st(1) the sum. The next load
// is issued before the pending addition, then the product is completed.
#define QOR_X87_PIPELINED_STEP(offset) \
    "filds " #offset                   \
    "(%[a])\n\t"                       \
    "fxch %%st(1)\n\t"                 \
    "faddp %%st, %%st(2)\n\t"          \
    "fimuls " #offset "(%[b])\n\t"

#define QOR_X87_BLOCK(STEP)                                                                        \
    STEP(0)                                                                                        \
    STEP(2) STEP(4) STEP(6) STEP(8) STEP(10) STEP(12) STEP(14) STEP(16) STEP(18) STEP(20) STEP(22) \
        STEP(24) STEP(26) STEP(28) STEP(30)

// The pipelined block starts from product 0 and adds the last product at its end.
#define QOR_X87_PIPELINED_BLOCK                                                                  \
    "filds 0(%[a])\n\t"                                                                          \
    "fimuls 0(%[b])\n\t" QOR_X87_PIPELINED_STEP(2) QOR_X87_PIPELINED_STEP(4)                     \
        QOR_X87_PIPELINED_STEP(6) QOR_X87_PIPELINED_STEP(8) QOR_X87_PIPELINED_STEP(10)           \
            QOR_X87_PIPELINED_STEP(12) QOR_X87_PIPELINED_STEP(14) QOR_X87_PIPELINED_STEP(16)     \
                QOR_X87_PIPELINED_STEP(18) QOR_X87_PIPELINED_STEP(20) QOR_X87_PIPELINED_STEP(22) \
                    QOR_X87_PIPELINED_STEP(24) QOR_X87_PIPELINED_STEP(26)                        \
                        QOR_X87_PIPELINED_STEP(28) QOR_X87_PIPELINED_STEP(30) "faddp\n\t"

int32_t Dot(const int16_t* a, const int16_t* b, int n) {
    int blocks = n / BLOCK;
    if (blocks <= 0) return 0;
    int32_t result;
    __asm__ volatile(
        "fldz\n\t"
        "1:\n\t"
        QOR_X87_BLOCK(QOR_X87_STEP)
        "add $32, %[a]\n\t"
        "add $32, %[b]\n\t"
        "dec %[blocks]\n\t"
        "jnz 1b\n\t"
        "fistpl %[result]\n\t"
        : [a] "+r"(a), [b] "+r"(b), [blocks] "+r"(blocks), [result] "=m"(result)
        :
        : "cc", "memory", "st", "st(1)");
    return result;
}

int32_t DotPipelined(const int16_t* a, const int16_t* b, int n) {
    int blocks = n / BLOCK;
    if (blocks <= 0) return 0;
    int32_t result;
    __asm__ volatile(
        "fldz\n\t"
        "1:\n\t" QOR_X87_PIPELINED_BLOCK
        "add $32, %[a]\n\t"
        "add $32, %[b]\n\t"
        "dec %[blocks]\n\t"
        "jnz 1b\n\t"
        "fistpl %[result]\n\t"
        : [a] "+r"(a), [b] "+r"(b), [blocks] "+r"(blocks), [result] "=m"(result)
        :
        : "cc", "memory", "st", "st(1)", "st(2)");
    return result;
}

// The 16-bit integer coefficient update after the product, wrapping per element.
void Adapt(int16_t* coef, const int16_t* adapt, int32_t direction, int n) {
    const int count = n / BLOCK * BLOCK;
    if (direction > 0) {
        for (int i = 0; i < count; ++i) coef[i] = int16_t(uint16_t(coef[i] + adapt[i]));
    } else if (direction < 0) {
        for (int i = 0; i < count; ++i) coef[i] = int16_t(uint16_t(coef[i] - adapt[i]));
    }
}

}  // namespace

int32_t DotProduct_X87(const int16_t* a, const int16_t* b, int n) {
    return Dot(a, b, n);
}

int32_t DotProduct_X87Pipelined(const int16_t* a, const int16_t* b, int n) {
    return DotPipelined(a, b, n);
}

int32_t DotAdapt_X87(const int16_t* input, int16_t* coef, const int16_t* adapt, int32_t direction,
                     int n) {
    int32_t dot = Dot(input, coef, n);
    Adapt(coef, adapt, direction, n);
    return dot;
}

int32_t DotAdapt_X87Pipelined(const int16_t* input, int16_t* coef, const int16_t* adapt,
                              int32_t direction, int n) {
    int32_t dot = DotPipelined(input, coef, n);
    Adapt(coef, adapt, direction, n);
    return dot;
}
