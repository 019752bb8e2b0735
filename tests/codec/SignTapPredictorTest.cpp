// CSignTapPredictor, which keeps its histories in registers, and every slice
// member of the decompression's taps against the windowed reference value for
// value: predictions, outputs and all nine coefficients, across several
// re-centrings of the reference's windows, for signals that reach the
// wrap-around of 32-bit arithmetic.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "codec/ProcessorInfo.h"
#include "codec/SignTapPredictor.h"
#include "codec/TapKernels.h"
#include "support/WindowedTapPredictor.h"

namespace {

// Feeds the same input to a tap predictor under test and to a windowed reference and demands equal
// 32-bit results. This test goes value by value through Predict and then Update; the two kernel
// tests further down hand whole slices to the function pointers of a TapKernelSet while the
// reference still steps one value at a time. Prediction comes before Update throughout, because
// the residual or the filtered value passed to Update is derived from it. The previous raw value
// is carried outside the predictors, beside their state. The generators have fixed seeds, so a
// failure repeats with the same numbers.
TEST(SignTapPredictor, MatchesTheWindowedReferenceValueForValue) {
    struct Case {
        const char* name;
        std::function<int32_t(std::mt19937&, int)> own;    // the channel's raw values
        std::function<int32_t(std::mt19937&, int)> other;  // the cross input
    };
    auto noise = [](int32_t amplitude) {
        return [amplitude](std::mt19937& random, int) {
            // For an amplitude of 100 the modulus is 201, so remainders 0 to 200 become -100 to
            // 100.
            return static_cast<int32_t>(random() % (2u * amplitude + 1)) - amplitude;
        };
    };
    auto wide = [](std::mt19937& random, int) { return static_cast<int32_t>(random()); };
    // Holds each 24-bit extreme for 37 values: indices 0 to 36 give -8388608, 37 to 73 give
    // 8388607.
    auto square = [](std::mt19937&, int i) { return (i / 37) % 2 ? 8388607 : -8388608; };
    auto silence = [](std::mt19937&, int) { return 0; };
    const Case cases[] = {
        {"quiet noise, silent other channel", noise(100), silence},
        {"16-bit noise on both", noise(32767), noise(32767)},
        {"full-scale 24-bit square against noise", square, noise(8388607)},
        {"32-bit values that wrap every product", wide, wide},
        {"silence against wide values", silence, wide},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Seeded per case, so that a case does not depend on those before it. The generator runs
        // on between the two frames, which gives the second frame other noise than the first.
        std::mt19937 random(3);
        CSignTapPredictor taps;
        qortest::CWindowedTapPredictor reference;
        int32_t lastA = 0;
        // Two frames: Restart must bring back the start state.
        for (int frame = 0; frame < 2; ++frame) {
            taps.Restart();
            reference.Restart();
            // This value lives outside both predictors, so Restart cannot reset it and each frame
            // has to zero it here.
            lastA = 0;
            for (int i = 0; i < 1800; ++i) {
                // Two statements fix the order of the draws from the shared generator; as
                // arguments of one call their order would be unspecified.
                const int32_t a = c.own(random, i);
                const int32_t b = c.other(random, i);
                const int32_t filteredA = FirstOrderDifference(a, lastA);
                lastA = a;
                const int32_t prediction = taps.Predict(b);
                ASSERT_EQ(reference.Predict(b), prediction) << "frame " << frame << " value " << i;
                // Full-range inputs can push this difference out of 32 bits, where plain signed
                // subtraction would be undefined. Both updates may share the residual because the
                // predictions were just asserted equal.
                const int32_t residual = WrapSub(filteredA, prediction);
                taps.Update(residual, filteredA);
                reference.Update(residual, filteredA);
                for (int k = 0; k < CSignTapPredictor::A_TAPS; ++k)
                    ASSERT_EQ(reference.ACoefficients()[k], taps.ACoefficients()[k]) << "a" << k;
                for (int k = 0; k < CSignTapPredictor::B_TAPS; ++k)
                    ASSERT_EQ(reference.BCoefficients()[k], taps.BCoefficients()[k]) << "b" << k;
            }
        }
    }
}

}  // namespace

namespace {

// One kernel set to test, with the name that goes into the failure trace.
struct TapMember {
    const char* name;
    TapKernelSet kernels;
};

// The portable set is listed on every machine. A vector set is added when ChooseTapKernels picked
// its function here, since running instructions the processor lacks would crash the test.
std::vector<TapMember> TapMembers() {
    std::vector<TapMember> members = {{"portable", PortableTapKernels()}};
#ifdef QOR_HAVE_X86_KERNELS
    // Comparing function pointers serves as the processor check. The last slot of this set is
    // null, so it has no pair kernel for encoding and must be run through RunTapResidualPairs.
    if (ChooseTapKernels().values == TapValues_Sse41)
        members.push_back(
            {"sse4.1", {TapValues_Sse41, TapValuePairs_Sse41, TapResiduals_Sse41, nullptr}});
    // The AVX2 members code only; the decoding slots keep the portable members.
    if (ChooseTapKernels().residuals == TapResiduals_Avx2)
        members.push_back({"avx2",
                           {TapValues_Portable, TapValuePairs_Portable, TapResiduals_Avx2,
                            TapResidualPairs_Avx2}});
#endif
    return members;
}

// The signals both kernel checks run through every member.
struct Signal {
    const char* name;
    uint32_t mask;  // bits kept, before the sign
    bool zeros;     // every other stretch of 100 values silent
};
// The masks keep the low bits of a random word, so 0xFF gives magnitudes 0 to 255. Decoding draws
// a sign on top; encoding takes a quarter of the magnitude as one step of a random walk.
const Signal kSignals[] = {
    {"small", 0xFF, false},
    {"16-bit", 0xFFFF, false},
    {"wide, wrapping every product", 0xFFFFFFFF, false},
    {"stretches of silence", 0x3FF, true},
};
// Slices of uneven length, so that the state crosses every boundary.
const int kSlices[] = {1, 7, 512, 3, 1000, 2, 600};

// The windowed reference's decompression of one value.
int32_t ReferenceValue(qortest::CWindowedTapPredictor& taps, int32_t& last, int32_t residual,
                       int32_t cross) {
    // The filtered value is the residual plus the prediction, and Update needs it before the next
    // Predict.
    const int32_t filteredA = WrapAdd(residual, taps.Predict(cross));
    taps.Update(residual, filteredA);
    // On entry last is the previous output, on return the new one, so successive calls continue
    // the signal.
    last = UndoFirstOrderDifference(filteredA, last);
    return last;
}

// Decodes random residuals with each kernel set and with the reference. The predictors and last
// values outlive the slices, so state lost at a slice boundary shows up in the values that follow.
TEST(TapKernels, EveryMemberDecodesAsTheWindowedReferenceBitForBit) {
    for (const TapMember& member : TapMembers()) {
        for (const Signal& signal : kSignals) {
            SCOPED_TRACE(std::string(member.name) + ", " + signal.name);
            std::mt19937 random(5);
            auto residual = [&](int i) {
                // Indices 0 to 99 are silent, 100 to 199 random, 200 to 299 silent again. The
                // index counts across slices, so the stretches ignore slice borders.
                if (signal.zeros && (i / 100) % 2 == 0) return 0;
                const int32_t v = static_cast<int32_t>(random() & signal.mask);
                // Negated as unsigned, because with the full mask v can be the smallest 32-bit
                // integer, whose signed negation overflows; here it maps to itself.
                return (random() & 1) ? v : static_cast<int32_t>(0u - static_cast<uint32_t>(v));
            };
            qortest::CWindowedTapPredictor refY, refX, refMono;
            int32_t refLastY = 0, refLastX = 0, refLastMono = 0;
            CSignTapPredictor tapsY, tapsX, tapsMono;
            int32_t lastY = 0, lastX = 0, lastMono = 0;
            int index = 0;
            for (int n : kSlices) {
                std::vector<int32_t> y(n), x(n), mono(n);
                for (int i = 0; i < n; ++i) {
                    y[i] = residual(index + i);
                    x[i] = residual(index + i);
                    mono[i] = residual(index + i);
                }
                // The kernels overwrite their residuals with decoded values, so the expected
                // output has to be computed before they run.
                std::vector<int32_t> expectY(n), expectX(n), expectMono(n);
                for (int i = 0; i < n; ++i) {
                    // Y is predicted from the previous X, then X from the Y just decoded. The
                    // channels therefore have to advance together, one value of each at a time.
                    expectY[i] = ReferenceValue(refY, refLastY, y[i], refLastX);
                    expectX[i] = ReferenceValue(refX, refLastX, x[i], expectY[i]);
                    expectMono[i] = ReferenceValue(refMono, refLastMono, mono[i], 0);
                }
                member.kernels.valuePairs(tapsY.State(), tapsX.State(), lastY, lastX, y.data(),
                                          x.data(), n);
                member.kernels.values(tapsMono.State(), lastMono, mono.data(), n);
                ASSERT_EQ(expectY, y) << "slice at " << index;
                ASSERT_EQ(expectX, x) << "slice at " << index;
                ASSERT_EQ(expectMono, mono) << "slice at " << index;
                // One loop covers both coefficient sets, which relies on B_TAPS being no smaller
                // than A_TAPS.
                for (int k = 0; k < CSignTapPredictor::B_TAPS; ++k) {
                    if (k < CSignTapPredictor::A_TAPS) {
                        ASSERT_EQ(refY.ACoefficients()[k], tapsY.ACoefficients()[k]);
                        ASSERT_EQ(refX.ACoefficients()[k], tapsX.ACoefficients()[k]);
                    }
                    ASSERT_EQ(refY.BCoefficients()[k], tapsY.BCoefficients()[k]);
                    ASSERT_EQ(refX.BCoefficients()[k], tapsX.BCoefficients()[k]);
                }
                index += n;
            }
        }
    }
}

// The reference encodes a with b as cross input and b with a. The single kernel must match the
// first direction, the pair kernel both at once.
TEST(TapKernels, EveryMemberEncodesAsTheWindowedReferenceBitForBit) {
    for (const TapMember& member : TapMembers()) {
        for (const Signal& signal : kSignals) {
            SCOPED_TRACE(std::string(member.name) + ", " + signal.name);
            std::mt19937 random(9);
            // A drifting signal, so that the residuals keep one sign for a while.
            int32_t drift = 0;
            auto value = [&](int i) {
                // Silence leaves drift untouched, so the walk resumes from the level it had
                // before.
                if (signal.zeros && (i / 100) % 2 == 0) return 0;
                const uint32_t v = (random() & signal.mask) / 4;
                // Summed as unsigned so that the walk may wrap. With the mask 0xFF a step is at
                // most 63 up or down.
                drift = static_cast<int32_t>(static_cast<uint32_t>(drift) + (random() & 1 ? v : 0u - v));
                return drift;
            };
            // One channel through the residuals member, and two side by side
            // (the same inputs, and the inputs swapped) through the pairs.
            qortest::CWindowedTapPredictor reference, swappedReference;
            int32_t referenceLast = 0, swappedReferenceLast = 0;
            CSignTapPredictor taps, first, second;
            int32_t last = 0, lastFirst = 0, lastSecond = 0;
            // An ASSERT inside this lambda leaves the lambda and not the test, so the slices after
            // a mismatch still run.
            auto expectSame = [](const qortest::CWindowedTapPredictor& ref,
                                 const CSignTapPredictor& got) {
                for (int k = 0; k < CSignTapPredictor::B_TAPS; ++k) {
                    if (k < CSignTapPredictor::A_TAPS) {
                        ASSERT_EQ(ref.ACoefficients()[k], got.ACoefficients()[k]);
                    }
                    ASSERT_EQ(ref.BCoefficients()[k], got.BCoefficients()[k]);
                }
            };
            int index = 0;
            for (int n : kSlices) {
                std::vector<int32_t> a(n), b(n), residuals(n), expect(n), swapped(n);
                for (int i = 0; i < n; ++i) {
                    // Both channels take turns on one walk, so a[i] and b[i] are neighbouring
                    // points and closely related.
                    a[i] = value(index + i);
                    b[i] = value(index + i);
                }
                for (int i = 0; i < n; ++i) {
                    const int32_t filteredA = FirstOrderDifference(a[i], referenceLast);
                    referenceLast = a[i];
                    expect[i] = WrapSub(filteredA, reference.Predict(b[i]));
                    reference.Update(expect[i], filteredA);
                    const int32_t filteredB = FirstOrderDifference(b[i], swappedReferenceLast);
                    swappedReferenceLast = b[i];
                    swapped[i] = WrapSub(filteredB, swappedReference.Predict(a[i]));
                    swappedReference.Update(swapped[i], filteredB);
                }
                member.kernels.residuals(taps.State(), last, a.data(), b.data(), residuals.data(), n);
                ASSERT_EQ(expect, residuals) << "slice at " << index;
                ASSERT_EQ(referenceLast, last);
                expectSame(reference, taps);

                std::vector<int32_t> residualsFirst(n), residualsSecond(n);
                // Takes the whole kernel set instead of one slot, because the pair slot may be
                // null. The inputs are passed as a with b, then b with a.
                RunTapResidualPairs(member.kernels, first.State(), second.State(), lastFirst,
                                    lastSecond, a.data(), b.data(), b.data(), a.data(),
                                    residualsFirst.data(), residualsSecond.data(), n);
                ASSERT_EQ(expect, residualsFirst) << "pairs, slice at " << index;
                ASSERT_EQ(swapped, residualsSecond) << "pairs, slice at " << index;
                ASSERT_EQ(referenceLast, lastFirst);
                ASSERT_EQ(swappedReferenceLast, lastSecond);
                expectSame(reference, first);
                expectSame(swappedReference, second);
                index += n;
            }
        }
    }
}

}  // namespace
