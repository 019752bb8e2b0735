// CPredictorCompressNormal: worked residuals and coefficients, the rounding
// of the first-order difference, the level table and its refusals, and a
// fresh start after Restart at every level.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "encoder/PredictorCompress.h"
#include "lib/ErrorCodes.h"

namespace {

const int LEVELS[] = {1000, 2000, 3000, 4000, 5000, 6000};

std::vector<int32_t> Residuals(IPredictorCompress* predictor, const std::vector<int32_t>& a,
                               const std::vector<int32_t>& b) {
    std::vector<int32_t> out;
    for (size_t i = 0; i < a.size(); ++i) out.push_back(predictor->ToResidual(a[i], b[i]));
    return out;
}

TEST(PredictorCompress, WorkedValuesAtLevel1000) {
    struct Case {
        const char* name;
        int32_t b;
        std::vector<int32_t> bCoefficients;
    };
    const Case cases[] = {
        {"other channel silent", 0, {0, 0, 0, 0, 0}},
        {"other channel constant", 50, {0, 2, -2, 2, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CPredictorCompressNormal predictor(1000);
        predictor.Restart();
        EXPECT_EQ(Residuals(&predictor, {100, 100, 100, 100}, {c.b, c.b, c.b, c.b}),
                  (std::vector<int32_t>{100, -62, 43, -17}));
        const int32_t* a = predictor.ACoefficients();
        EXPECT_EQ(std::vector<int32_t>(a, a + 4), (std::vector<int32_t>{359, 315, -107, 97}));
        const int32_t* b = predictor.BCoefficients();
        EXPECT_EQ(std::vector<int32_t>(b, b + 5), c.bCoefficients);
    }
}

TEST(PredictorCompress, FirstOrderDifferenceRoundsTowardMinusInfinity) {
    // After -1 the difference subtracts (-31) >> 5 = -1, so 5 gives 6; the
    // prediction from -1 is (-360 - 317) >> 10 = -1, so the residual is 7.
    // Rounding toward zero would give 6.
    CPredictorCompressNormal predictor(1000);
    predictor.Restart();
    EXPECT_EQ(-1, predictor.ToResidual(-1, 0));
    EXPECT_EQ(7, predictor.ToResidual(5, 0));
}

TEST(PredictorCompress, ALevelOutsideTheTableIsRefusedWithCode1) {
    try {
        CPredictorCompressNormal predictor(1500);
        ADD_FAILURE() << "constructed";
    } catch (int code) {
        EXPECT_EQ(CODEC_ERROR_UNSUPPORTED, code);
    }
}

TEST(PredictorCompress, FirstValueAfterRestartPassesUnchangedAtEveryLevel) {
    for (int level : LEVELS) {
        SCOPED_TRACE(level);
        CPredictorCompressNormal predictor(level);
        predictor.Restart();
        EXPECT_EQ(-123456, predictor.ToResidual(-123456, 777));
    }
}

// Long enough to cross several re-centrings of the histories and to let
// the largest stages adapt; at every level Restart must give a fresh start
// (frames are decoded on their own), and wide 24-bit input must not upset
// the wrapping arithmetic.
TEST(PredictorCompress, RestartForgetsEverythingAtEveryLevel) {
    const int count = 1800;
    std::vector<int32_t> a(count), b(count);
    uint32_t seed = 99;
    for (int i = 0; i < count; ++i) {
        seed = seed * 1664525u + 1013904223u;
        int32_t noise = static_cast<int32_t>(seed >> 8) - (1 << 23);  // 24-bit range
        a[i] = (i % 300 < 150 ? 4000000 : -4000000) + noise / 64;
        b[i] = noise;
    }
    for (int level : LEVELS) {
        SCOPED_TRACE(level);
        CPredictorCompressNormal predictor(level);
        predictor.Restart();
        std::vector<int32_t> first = Residuals(&predictor, a, b);
        predictor.Restart();
        EXPECT_EQ(first, Residuals(&predictor, a, b));

        CPredictorCompressNormal fresh(level);
        fresh.Restart();
        EXPECT_EQ(first, Residuals(&fresh, a, b));
    }
}

TEST(PredictorCompress, StagesChangeTheResidualsAboveLevel1000) {
    // A short irregular period that every stage spans but the four own taps
    // cannot follow: the levels with stages leave smaller residuals.
    const int32_t period[13] = {9000, -4000, 1200, 7700, -9100, 300,  -2500,
                                6100, -7000, 4400, -800, 2900,  -6600};
    const int count = 1500;
    std::vector<int32_t> a(count), b(count, 0);
    for (int i = 0; i < count; ++i) a[i] = period[i % 13];
    std::vector<std::vector<int32_t>> results;
    std::vector<int64_t> tailSums;
    for (int level : LEVELS) {
        CPredictorCompressNormal predictor(level);
        predictor.Restart();
        results.push_back(Residuals(&predictor, a, b));
        int64_t sum = 0;
        for (int i = count - 300; i < count; ++i) sum += std::abs(results.back()[i]);
        tailSums.push_back(sum);
    }
    for (size_t i = 1; i < results.size(); ++i) {
        SCOPED_TRACE(LEVELS[i]);
        EXPECT_NE(results[0], results[i]);
        EXPECT_LT(tailSums[i], tailSums[0]);
    }
}

}  // namespace
