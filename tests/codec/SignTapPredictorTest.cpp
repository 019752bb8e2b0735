// CSignTapPredictor, which keeps its histories in registers, against the
// windowed reference value for value: predictions and all nine coefficients,
// across several re-centrings of the reference's windows, for signals that
// reach the wrap-around of 32-bit arithmetic.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "codec/SignTapPredictor.h"
#include "support/WindowedTapPredictor.h"

namespace {

TEST(SignTapPredictor, MatchesTheWindowedReferenceValueForValue) {
    struct Case {
        const char* name;
        std::function<int32_t(std::mt19937&, int)> own;    // the channel's raw values
        std::function<int32_t(std::mt19937&, int)> other;  // the cross input
    };
    auto noise = [](int32_t amplitude) {
        return [amplitude](std::mt19937& random, int) {
            return static_cast<int32_t>(random() % (2u * amplitude + 1)) - amplitude;
        };
    };
    auto wide = [](std::mt19937& random, int) { return static_cast<int32_t>(random()); };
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
        std::mt19937 random(3);
        CSignTapPredictor taps;
        qortest::CWindowedTapPredictor reference;
        int32_t lastA = 0;
        // Two frames: Restart must bring back the start state.
        for (int frame = 0; frame < 2; ++frame) {
            taps.Restart();
            reference.Restart();
            lastA = 0;
            for (int i = 0; i < 1800; ++i) {
                const int32_t a = c.own(random, i);
                const int32_t b = c.other(random, i);
                const int32_t filteredA = FirstOrderDifference(a, lastA);
                lastA = a;
                const int32_t prediction = taps.Predict(b);
                ASSERT_EQ(reference.Predict(b), prediction) << "frame " << frame << " value " << i;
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
