// The MMX kernel members: 4 lanes of 16 bits, blocks of 16 elements (four
// groups of 4), 2 lanes of 32-bit sums folded once at the end. Written in
// MMX instructions directly, since compilers may map the MMX intrinsics onto
// SSE registers; every member clears the MMX state (emms) before it returns.
#include "codec/Kernels.h"

namespace {

const int BLOCK = 16;

// clang-format off

// One group of 4: multiply-add pairs of a and b into the two sums of mm0.
#define QOR_MMX_DOT_GROUP(offset)                \
    "movq    " #offset "(%[a]), %%mm1\n\t"       \
    "pmaddwd " #offset "(%[b]), %%mm1\n\t"       \
    "paddd   %%mm1, %%mm0\n\t"

// One group of 4 coefficients changed by `op` (paddw or psubw) with adapt.
#define QOR_MMX_ADAPT_GROUP(op, offset)          \
    "movq    " #offset "(%[c]), %%mm1\n\t"       \
    op "     " #offset "(%[d]), %%mm1\n\t"       \
    "movq    %%mm1, " #offset "(%[c])\n\t"

// One fused group: the product with the old coefficients, then the change.
#define QOR_MMX_FUSED_GROUP(op, offset)          \
    "movq    " #offset "(%[c]), %%mm1\n\t"       \
    "movq    " #offset "(%[a]), %%mm2\n\t"       \
    "pmaddwd %%mm1, %%mm2\n\t"                   \
    "paddd   %%mm2, %%mm0\n\t"                   \
    op "     " #offset "(%[d]), %%mm1\n\t"       \
    "movq    %%mm1, " #offset "(%[c])\n\t"

#define QOR_MMX_FOLD_AND_EMPTY                   \
    "movq    %%mm0, %%mm1\n\t"                   \
    "psrlq   $32, %%mm1\n\t"                     \
    "paddd   %%mm1, %%mm0\n\t"                   \
    "movd    %%mm0, %[result]\n\t"               \
    "emms\n\t"

#define QOR_MMX_ADAPT_LOOP(op)                                            \
    __asm__ volatile(                                                     \
        "1:\n\t"                                                          \
        QOR_MMX_ADAPT_GROUP(op, 0) QOR_MMX_ADAPT_GROUP(op, 8)             \
        QOR_MMX_ADAPT_GROUP(op, 16) QOR_MMX_ADAPT_GROUP(op, 24)           \
        "add     $32, %[c]\n\t"                                           \
        "add     $32, %[d]\n\t"                                           \
        "dec     %[blocks]\n\t"                                           \
        "jnz     1b\n\t"                                                  \
        "emms\n\t"                                                        \
        : [c] "+r"(coef), [d] "+r"(adapt), [blocks] "+r"(blocks)          \
        :                                                                 \
        : "cc", "memory", "mm1")

#define QOR_MMX_FUSED_LOOP(op)                                            \
    __asm__ volatile(                                                     \
        "pxor    %%mm0, %%mm0\n\t"                                        \
        "1:\n\t"                                                          \
        QOR_MMX_FUSED_GROUP(op, 0) QOR_MMX_FUSED_GROUP(op, 8)             \
        QOR_MMX_FUSED_GROUP(op, 16) QOR_MMX_FUSED_GROUP(op, 24)           \
        "add     $32, %[a]\n\t"                                           \
        "add     $32, %[c]\n\t"                                           \
        "add     $32, %[d]\n\t"                                           \
        "dec     %[blocks]\n\t"                                           \
        "jnz     1b\n\t"                                                  \
        QOR_MMX_FOLD_AND_EMPTY                                            \
        : [a] "+r"(input), [c] "+r"(coef), [d] "+r"(adapt),               \
          [blocks] "+r"(blocks), [result] "=r"(result)                    \
        :                                                                 \
        : "cc", "memory", "mm0", "mm1", "mm2")

// clang-format on

}  // namespace

int32_t DotProduct_Mmx(const int16_t* a, const int16_t* b, int n) {
    int blocks = n / BLOCK;
    if (blocks <= 0) return 0;
    int32_t result;
    // clang-format off
    __asm__ volatile(
        "pxor    %%mm0, %%mm0\n\t"
        "1:\n\t"
        QOR_MMX_DOT_GROUP(0) QOR_MMX_DOT_GROUP(8) QOR_MMX_DOT_GROUP(16) QOR_MMX_DOT_GROUP(24)
        "add     $32, %[a]\n\t"
        "add     $32, %[b]\n\t"
        "dec     %[blocks]\n\t"
        "jnz     1b\n\t"
        QOR_MMX_FOLD_AND_EMPTY
        : [a] "+r"(a), [b] "+r"(b), [blocks] "+r"(blocks), [result] "=r"(result)
        :
        : "cc", "memory", "mm0", "mm1");
    // clang-format on
    return result;
}

void Adapt_Mmx(int16_t* coef, const int16_t* adapt, int32_t direction, int n) {
    int blocks = n / BLOCK;
    if (blocks <= 0 || direction == 0) return;
    if (direction > 0) {
        QOR_MMX_ADAPT_LOOP("paddw");
    } else {
        QOR_MMX_ADAPT_LOOP("psubw");
    }
}

int32_t DotAdapt_Mmx(const int16_t* input, int16_t* coef, const int16_t* adapt, int32_t direction,
                     int n) {
    int blocks = n / BLOCK;
    if (blocks <= 0) return 0;
    if (direction == 0) return DotProduct_Mmx(input, coef, n);
    int32_t result;
    if (direction > 0) {
        QOR_MMX_FUSED_LOOP("paddw");
    } else {
        QOR_MMX_FUSED_LOOP("psubw");
    }
    return result;
}
