// The check that runs the portable members beside the chosen ones: it lets
// agreeing members through, allows the x87 members their one exception, and
// stops the program at the first member that disagrees.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

#include "codec/KernelCheck.h"
#include "codec/KernelChoice.h"
#include "codec/SignLmsFilter.h"

namespace {

// Hands CKernelCheck members that agree with the portable ones and members that are slightly
// wrong, and looks at whether the call returns its result or ends the program. The first tests
// call the check directly with small constant vectors. The last one puts wrong members into a
// KernelSet and drives CSignLmsFilter, which has to pass its calls through the check by itself.
const int N = 32;

int32_t DotOffByOne(const int16_t* a, const int16_t* b, int n) {
    return DotProduct_Portable(a, b, n) + 1;
}

// Leaves the last coefficient as it was.
void AdaptShort(int16_t* coef, const int16_t* adapt, int32_t direction, int n) {
    // Only element n - 1 misses its change, so a comparison that stopped short of the end would
    // not notice this member.
    int16_t last = coef[n - 1];
    Adapt_Portable(coef, adapt, direction, n);
    coef[n - 1] = last;
}

// The product with the changed coefficients instead of the old ones.
int32_t DotAdaptTooLate(const int16_t* input, int16_t* coef, const int16_t* adapt,
                        int32_t direction, int n) {
    Adapt_Portable(coef, adapt, direction, n);
    return DotProduct_Portable(input, coef, n);
}

// The product with the old coefficients instead of the changed ones.
int32_t AdaptDotTooEarly(const int16_t* input, int16_t* coef, const int16_t* adapt,
                         int32_t direction, int n) {
    return DotAdapt_Portable(input, coef, adapt, direction, n);
}

// A run whose last value is one too large.
void RunOffByOne(int16_t* history, int16_t*, int, int32_t* values, int count, int, int32_t) {
    for (int i = 0; i < count; ++i) history[16 + i] = 0;
    values[count - 1] += 1;
}

// A run of two filters whose second one's last value is one too large.
void RunPairOffByOne(int16_t* historyA, int16_t*, int32_t*, int16_t* historyB, int16_t*,
                     int32_t* valuesB, int count, int, int32_t) {
    for (int i = 0; i < count; ++i) historyA[16 + i] = historyB[16 + i] = 0;
    valuesB[count - 1] += 1;
}

// Constant vectors make every result easy to work out: inputs of 3 and coefficients of 5 over 32
// elements give 480, and one step in direction 1 lifts each coefficient from 5 to 9.
struct Vectors {
    std::vector<int16_t> input, coef, adapt;
    Vectors() : input(N, 3), coef(N, 5), adapt(N, 4) {}
};

TEST(KernelCheck, AgreeingMembersPass) {
    Vectors v;
    CKernelCheck check(N, DotProduct_Portable, DotAdapt_Portable);
    EXPECT_EQ(check.Dot(DotProduct_Int32, v.input.data(), v.coef.data(), N), 3 * 5 * N);
    check.Adapt(Adapt_Portable, v.coef.data(), v.adapt.data(), 1, N);
    EXPECT_EQ(v.coef[0], 9);
    EXPECT_EQ(
        check.DotAdapt(DotAdapt_Portable, v.input.data(), v.coef.data(), v.adapt.data(), -1, N),
        3 * 9 * N);
    // The calls share v, so the coefficients go from 5 to 9, back to 5 and now to 1. Adapting
    // first is wrong for a fused member but is just what AdaptDot requires, so the same helper
    // passes here and fails below.
    EXPECT_EQ(check.AdaptDot(DotAdaptTooLate, v.input.data(), v.coef.data(), v.adapt.data(), -1, N),
              3 * 1 * N);
}

TEST(KernelCheckDeathTest, DisagreeingMembersStopTheProgram) {
    Vectors v;
    CKernelCheck check(N, DotProduct_Portable, DotAdapt_Portable);
    // Each death statement runs in a child process, so its changes to v are lost and the next one
    // starts again from coefficients of 5. The text is matched against what the child prints to
    // stderr.
    EXPECT_DEATH(check.Dot(DotOffByOne, v.input.data(), v.coef.data(), N), "dot product");
    EXPECT_DEATH(check.Adapt(AdaptShort, v.coef.data(), v.adapt.data(), 1, N), "adaptation");
    EXPECT_DEATH(
        check.DotAdapt(DotAdaptTooLate, v.input.data(), v.coef.data(), v.adapt.data(), 1, N),
        "fused");
    EXPECT_DEATH(
        check.AdaptDot(AdaptDotTooEarly, v.input.data(), v.coef.data(), v.adapt.data(), 1, N),
        "adapt-then-dot");
}

#ifdef QOR_HAVE_X86_KERNELS
TEST(KernelCheckDeathTest, OnlyTheX87MembersMayNotWrap) {
    // Eight products of 2^30: 2^33, which wraps to 0.
    std::vector<int16_t> a(N, 0), b(N, 0);
    for (int i = 0; i < 8; ++i) a[i] = b[i] = -32768;
    CKernelCheck x87(N, DotProduct_X87, DotAdapt_X87Pipelined);
    EXPECT_EQ(x87.Dot(DotProduct_X87, a.data(), b.data(), N), INT32_MIN);
    std::vector<int16_t> adapt(N, 0);
    // The adaptation values are all zero, so b keeps its contents and the calls below see the same
    // sum.
    EXPECT_EQ(x87.DotAdapt(DotAdapt_X87Pipelined, a.data(), b.data(), adapt.data(), 1, N),
              INT32_MIN);
    CKernelCheck wrapping(N, DotProduct_Portable, DotAdapt_Portable);
    EXPECT_EQ(wrapping.Dot(DotProduct_Portable, a.data(), b.data(), N), 0);
    // The exception belongs to the members the check was constructed with: the same x87 call
    // passed above and must stop the program here.
    EXPECT_DEATH(wrapping.Dot(DotProduct_X87, a.data(), b.data(), N), "dot product");
}
#endif

TEST(KernelCheckDeathTest, TheCheckBuildChecksEveryFilterCall) {
    if (!CHECK_KERNELS) GTEST_SKIP() << "built without QOR_CHECK_KERNELS";
    const KernelSet wrong[] = {
        {Adapt_Portable, DotOffByOne, DotAdapt_Portable},
        {AdaptShort, DotProduct_Portable, DotAdapt_Portable},
        {Adapt_Portable, DotProduct_Portable, DotAdapt_Portable, AdaptDotTooEarly},
    };
    for (const KernelSet& kernels : wrong) {
        CSignLmsFilter f(16, 11, kernels);
        // A wrong member shows only when its result differs. AdaptShort, for one, agrees for as
        // long as the last coefficient does not change, so the filter gets twenty values of both
        // signs.
        EXPECT_DEATH(for (int i = 0; i < 20; ++i) f.Analyze(i % 3 == 0 ? 900 : -700),
                     "kernel check");
    }
    CSignLmsFilter s(16, 11, {Adapt_Portable, DotProduct_Portable, DotAdaptTooLate});
    EXPECT_DEATH(for (int i = 0; i < 20; ++i) s.Synthesize(i % 3 == 0 ? 900 : -700),
                 "kernel check");
    KernelSet run = {Adapt_Portable, DotProduct_Portable, DotAdapt_Portable};
    run.synthesizeRun = RunOffByOne;
    CSignLmsFilter r(16, 11, run);
    std::vector<int32_t> values(20, 500);
    EXPECT_DEATH(r.SynthesizeRun(values.data(), 20), "run");
    KernelSet pair = {Adapt_Portable, DotProduct_Portable, DotAdapt_Portable};
    pair.synthesizeRunPair16 = RunPairOffByOne;
    CSignLmsFilter a(16, 11, pair), b(16, 11, pair);
    std::vector<int32_t> other(20, -500);
    // The run above died in its own process, so values still holds 500 throughout.
    EXPECT_DEATH(CSignLmsFilter::SynthesizeRunPair(a, values.data(), b, other.data(), 20),
                 "run pair");
}

}  // namespace
