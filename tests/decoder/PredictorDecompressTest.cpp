// The decompression predictors: exact outputs of both generations, the
// inverse of the compression predictor at every level with a cross input,
// the older generation against its test-only encoder, and refused levels.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "decoder/PredictorDecompress.h"
#include "encoder/PredictorCompress.h"
#include "support/OldStreamEncoder.h"

namespace {

const int LEVELS[] = {1000, 2000, 3000, 4000, 5000, 6000};

// Residuals in -1000 ... 1000 from a small linear congruential generator.
std::vector<int32_t> LcgResiduals(int count, uint32_t seed) {
    std::vector<int32_t> values;
    uint64_t x = seed;
    for (int i = 0; i < count; ++i) {
        x = (x * 1103515245u + 12345u) & 0x7FFFFFFFu;
        values.push_back(static_cast<int32_t>((x >> 8) % 2001) - 1000);
    }
    return values;
}

TEST(PredictorDecompressTest, Level1000UndoesTheCompressorsFourResiduals) {
    // The compressor turns 100 four times into 100, -62, 43, -17; with the
    // cross input 50 the B taps move and the result is the same.
    for (int32_t cross : {0, 50}) {
        SCOPED_TRACE(cross);
        CPredictorDecompress3950toCurrent predictor(1000);
        for (int32_t r : {100, -62, 43, -17}) EXPECT_EQ(100, predictor.FromResidual(r, cross));
        const int32_t a[4] = {359, 315, -107, 97};
        const int32_t b0[5] = {0, 0, 0, 0, 0};
        const int32_t b50[5] = {0, 2, -2, 2, -1};
        const int32_t* b = cross == 0 ? b0 : b50;
        for (int i = 0; i < 4; ++i) EXPECT_EQ(a[i], predictor.ACoefficients()[i]) << "a" << i;
        for (int i = 0; i < 5; ++i) EXPECT_EQ(b[i], predictor.BCoefficients()[i]) << "b" << i;
    }
}

TEST(PredictorDecompressTest, OlderGenerationShiftsBy9AndAdaptsOnZeroDifferences) {
    // By hand: the first step moves every coefficient although all
    // differences are 0; the second predicts (361 * 100 + 318 * 100) >> 9.
    CPredictorDecompressNormal3930to3950 predictor(1000);
    const int32_t residuals[5] = {100, 100, -50, 0, 7};
    const int32_t expected[5] = {100, 328, 492, 555, 577};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(expected[i], predictor.FromResidual(residuals[i], 12345)) << "value " << i;
        if (i == 0) {
            const int32_t a[4] = {361, 318, -108, 99};
            for (int k = 0; k < 4; ++k) EXPECT_EQ(a[k], predictor.ACoefficients()[k]);
        }
    }
}

// Outputs of an unbounded-history model of each generation at level 1000,
// around the re-centring of the windows every 512 values.
TEST(PredictorDecompressTest, RecentredWindowsGiveWhatAnUnboundedHistoryGives) {
    struct Checkpoint {
        int index;
        int32_t current;
        int32_t older;
    };
    const Checkpoint checkpoints[] = {
        {0, -500, -500},     {1, -328, -657},     {510, 2906, 5935},  {511, 2876, 6249},
        {512, 2823, 6407},   {513, 2881, 6541},   {1023, 4662, 7669}, {1024, 6228, 9925},
        {1025, 7046, 12394}, {1599, 9163, 16403},
    };
    std::vector<int32_t> residuals = LcgResiduals(1600, 1);
    std::vector<int32_t> cross = LcgResiduals(1600, 2);
    CPredictorDecompress3950toCurrent current(1000);
    CPredictorDecompressNormal3930to3950 older(1000);
    std::vector<int32_t> outCurrent, outOlder;
    for (size_t i = 0; i < residuals.size(); ++i) {
        outCurrent.push_back(current.FromResidual(residuals[i], cross[i]));
        outOlder.push_back(older.FromResidual(residuals[i], 0));
    }
    for (const Checkpoint& c : checkpoints) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(c.current, outCurrent[c.index]);
        EXPECT_EQ(c.older, outOlder[c.index]);
    }
    const int32_t a[4] = {343, 340, -111, 115};
    const int32_t b[5] = {-6, -12, 37, 42, 21};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(a[i], current.ACoefficients()[i]);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(b[i], current.BCoefficients()[i]);
}

TEST(PredictorDecompressTest, ZeroResidualsGiveZerosAfterRestartAtEveryLevel) {
    for (int level : LEVELS) {
        SCOPED_TRACE(level);
        CPredictorDecompress3950toCurrent current(level);
        CPredictorDecompressNormal3930to3950 older(level);
        // Some history first, so that Restart has something to clear.
        for (int32_t r : LcgResiduals(600, 5)) {
            current.FromResidual(r, r / 2);
            older.FromResidual(r, 0);
        }
        EXPECT_EQ(0, current.Restart());
        EXPECT_EQ(0, older.Restart());
        for (int i = 0; i < 1100; ++i) {
            ASSERT_EQ(0, current.FromResidual(0, 0)) << "value " << i;
            ASSERT_EQ(0, older.FromResidual(0, 0)) << "value " << i;
        }
        for (int i = 0; i < 5; ++i) EXPECT_EQ(0, current.BCoefficients()[i]);
    }
}

TEST(PredictorDecompressTest, AnUnsupportedLevelIsRefusedByBothGenerations) {
    try {
        CPredictorDecompress3950toCurrent predictor(1500);
        ADD_FAILURE() << "current generation accepted the level";
    } catch (int code) {
        EXPECT_EQ(CODEC_ERROR_UNSUPPORTED, code);
    }
    try {
        CPredictorDecompressNormal3930to3950 predictor(1500);
        ADD_FAILURE() << "older generation accepted the level";
    } catch (int code) {
        EXPECT_EQ(CODEC_ERROR_UNSUPPORTED, code);
    }
}

// A stereo-like pair of signals: a wandering tone with noise, and a second
// channel that follows it partly, in 16 or 24 bits.
struct SignalPair {
    std::vector<int32_t> x, y;
};
SignalPair MakeSignals(int blocks, int bits, uint32_t seed) {
    std::mt19937 random(seed);
    SignalPair s;
    int32_t limit = (1 << (bits - 1)) - 1;
    int32_t left = 0;
    int32_t right = 0;
    for (int i = 0; i < blocks; ++i) {
        int32_t step = static_cast<int32_t>(random() % 2001) - 1000;
        left = std::max(-limit, std::min(limit, left + step * (1 << (bits - 16))));
        right = std::max(
            -limit, std::min(limit, (left * 3) / 4 + static_cast<int32_t>(random() % 301) - 150));
        if (i % 1500 > 1400) right = random() & 1 ? limit : -limit - 1;  // full-scale bursts
        s.y.push_back(right - left);
        s.x.push_back(left + s.y.back() / 2);
    }
    return s;
}

TEST(PredictorDecompressTest, InvertsTheCompressionPredictorAtEveryLevel) {
    // The frame encoder's order: Y with the previous X, then X with this Y;
    // two frames, so that Restart between them is covered too.
    const int blocks = 2600;
    for (int bits : {16, 24}) {
        SignalPair signals = MakeSignals(blocks, bits, static_cast<uint32_t>(bits));
        for (int level : LEVELS) {
            SCOPED_TRACE(std::to_string(level) + ", " + std::to_string(bits) + " bits");
            CPredictorCompressNormal encodeX(level), encodeY(level);
            CPredictorDecompress3950toCurrent decodeX(level), decodeY(level);
            for (int frame = 0; frame < 2; ++frame) {
                encodeX.Restart();
                encodeY.Restart();
                decodeX.Restart();
                decodeY.Restart();
                int32_t lastX = 0;
                int first = frame * blocks / 2;
                for (int i = first; i < first + blocks / 2; ++i) {
                    int32_t rY = encodeY.ToResidual(signals.y[i], i > first ? signals.x[i - 1] : 0);
                    int32_t rX = encodeX.ToResidual(signals.x[i], signals.y[i]);
                    int32_t y = decodeY.FromResidual(rY, lastX);
                    int32_t x = decodeX.FromResidual(rX, y);
                    ASSERT_EQ(signals.y[i], y) << "block " << i;
                    ASSERT_EQ(signals.x[i], x) << "block " << i;
                    lastX = x;
                }
            }
        }
    }
}

TEST(PredictorDecompressTest, OlderGenerationInvertsItsTestEncoderAtEveryLevel) {
    SignalPair signals = MakeSignals(2600, 24, 9);
    for (int level : LEVELS) {
        SCOPED_TRACE(level);
        qortest::COldPredictorCompress encoder(level);
        CPredictorDecompressNormal3930to3950 decoder(level);
        for (size_t i = 0; i < signals.x.size(); ++i) {
            if (i == 1300) {
                encoder.Restart();
                decoder.Restart();
            }
            ASSERT_EQ(signals.x[i], decoder.FromResidual(encoder.ToResidual(signals.x[i]), 0))
                << "value " << i;
        }
    }
}

}  // namespace
