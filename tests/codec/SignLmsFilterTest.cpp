// The sign-sign LMS stage: its first values, the saturated history, the
// orders it accepts, and Synthesize undoing Analyze with every kernel member.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "codec/KernelChoice.h"
#include "codec/SignLmsFilter.h"

namespace {

std::vector<int32_t> RandomSignal(int count, uint32_t seed, int amplitude) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int32_t> noise(-amplitude, amplitude);
    std::vector<int32_t> v(count);
    // A slowly moving tone under the noise, so that the coefficients learn something.
    for (int i = 0; i < count; ++i) v[i] = noise(rng) + ((i / 37) % 2 ? amplitude : -amplitude);
    return v;
}

bool AllZeroExcept(CSignLmsFilter& f, int a, int b) {
    for (int i = 0; i < f.Order(); ++i) {
        if (i != a && i != b && f.Coefficients()[i] != 0) return false;
    }
    return true;
}

TEST(SignLmsFilter, OrdersMustBePositiveMultiplesOf16) {
    for (int order : {8, 0, -16, 24, 1, 17}) {
        SCOPED_TRACE(order);
        bool threw = false;
        try {
            CSignLmsFilter f(order, 11);
        } catch (int code) {
            threw = true;
            EXPECT_EQ(code, 1);
        }
        EXPECT_TRUE(threw);
    }
    for (int order : {16, 32, 48, 64, 256, 1024}) {
        SCOPED_TRACE(order);
        CSignLmsFilter f(order, 11);
        EXPECT_EQ(f.Order(), order);
        // A 32-byte boundary inside the storage, all zero.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(f.Coefficients()) % 32, 0u);
        EXPECT_TRUE(AllZeroExcept(f, -1, -1));
    }
}

TEST(SignLmsFilter, FirstResidualIsTheInput) {
    for (int32_t x : {0, 1, -1, 100, 65536, INT32_MIN, INT32_MAX}) {
        SCOPED_TRACE(x);
        CSignLmsFilter a(32, 10), s(32, 10);
        EXPECT_EQ(a.Analyze(x), x);
        EXPECT_EQ(s.Synthesize(x), x);
    }
}

TEST(SignLmsFilter, ThreeValuesOf100TeachTheNewestTaps) {
    CSignLmsFilter analyze(16, 11), synthesize(16, 11);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(analyze.Analyze(100), 100);
        EXPECT_EQ(synthesize.Synthesize(100), 100);
    }
    for (CSignLmsFilter* f : {&analyze, &synthesize}) {
        EXPECT_EQ(f->Coefficients()[15], 8);
        EXPECT_EQ(f->Coefficients()[14], 4);
        EXPECT_TRUE(AllZeroExcept(*f, 14, 15));
    }
    // Reset returns to the state after construction.
    analyze.Reset();
    EXPECT_TRUE(AllZeroExcept(analyze, -1, -1));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(analyze.Analyze(100), 100);
    EXPECT_EQ(analyze.Coefficients()[15], 8);
}

TEST(SignLmsFilter, LargeInputsSaturateInTheHistoryOnly) {
    // The coefficients learn as from 100, but from the saturated history:
    // the third prediction is (32767 * 4 + 1024) >> 11 = 64, the fourth
    // (32767 * 8 + 32767 * 4 + 1024) >> 11 = 192 (-64 and -192 below zero).
    struct Case {
        int32_t x;
        int32_t third, fourth;
    } cases[] = {{65536, 64, 192}, {-65536, -64, -192}, {32767, 64, 192}, {-32768, -64, -192}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        CSignLmsFilter a(16, 11), s(16, 11);
        const int32_t predictions[4] = {0, 0, c.third, c.fourth};
        for (int32_t prediction : predictions) {
            ASSERT_EQ(a.Analyze(c.x), c.x - prediction);
            ASSERT_EQ(s.Synthesize(c.x - prediction), c.x);
        }
        EXPECT_EQ(a.Coefficients()[15], 12);  // 8 + 4 from the fourth value
    }
}

TEST(SignLmsFilter, ZeroInputsNeverMoveTheCoefficients) {
    CSignLmsFilter f(16, 11);
    for (int i = 0; i < 40; ++i) EXPECT_EQ(f.Analyze(0), 0);
    EXPECT_TRUE(AllZeroExcept(f, -1, -1));
    // 100 after zeros: no earlier value carries an adaptation, so nothing learns yet.
    f.Analyze(100);
    EXPECT_TRUE(AllZeroExcept(f, -1, -1));
}

// Every combination of members that the choice could make for an order here.
std::vector<std::pair<std::string, KernelSet>> KernelSetsFor(int order) {
    int count = 0;
    const KernelMemberInfo* members = KernelMembers(&count);
    const ProcessorFacts& facts = ThisProcessor();
    std::vector<std::pair<std::string, KernelSet>> sets;
    for (int i = 0; i < count; ++i) {
        const KernelMemberInfo& m = members[i];
        if (!KernelMemberRuns(m, order, facts)) continue;
        // The member in each role it has, portable in the others.
        KernelSet set = {m.adapt ? m.adapt : Adapt_Portable, m.dot ? m.dot : DotProduct_Portable,
                         m.dotAdapt ? m.dotAdapt : DotAdapt_Portable};
        sets.push_back({m.name, set});
        // The encoder's one-pass form and the decoder's form for the filter's
        // histories, where the member has them.
        if (m.adaptDot || m.dotAdaptFromSigns || m.synthesizeRun || m.analyzeRun16 ||
            m.synthesizeRunPair16) {
            set.adaptDot = m.adaptDot;
            set.dotAdaptFromSigns = m.dotAdaptFromSigns;
            set.synthesizeRun = m.synthesizeRun;
            set.analyzeRun16 = m.analyzeRun16;
            set.synthesizeRunPair16 = m.synthesizeRunPair16;
            sets.push_back({std::string(m.name) + " for the filter", set});
        }
    }
    return sets;
}

TEST(SignLmsFilter, SynthesizeUndoesAnalyzeWithEveryMember) {
    struct Shape {
        int order, shift, amplitude;
    } shapes[] = {
        {16, 11, 20000}, {64, 11, 30000}, {256, 13, 8000}, {32, 10, 40000}, {1024, 15, 32000}};
    const int count = 3000;  // past the re-centring at 512, 1024, ...
    for (const Shape& shape : shapes) {
        std::vector<int32_t> signal =
            RandomSignal(count, uint32_t(shape.order * 31 + shape.shift), shape.amplitude);
        // The portable members give the reference residuals.
        CSignLmsFilter reference(shape.order, shape.shift,
                                 {Adapt_Portable, DotProduct_Portable, DotAdapt_Portable});
        std::vector<int32_t> residuals(count);
        for (int i = 0; i < count; ++i) residuals[i] = reference.Analyze(signal[i]);

        for (const auto& named : KernelSetsFor(shape.order)) {
            SCOPED_TRACE(testing::Message()
                         << named.first << ", order " << shape.order << ", shift " << shape.shift);
            CSignLmsFilter analyze(shape.order, shape.shift, named.second);
            CSignLmsFilter synthesize(shape.order, shape.shift, named.second);
            CSignLmsFilter runs(shape.order, shape.shift, named.second);
            for (int pass = 0; pass < 2; ++pass) {
                // Runs of every length, past the re-centring, taking turns with
                // single values, undo the same residuals.
                std::vector<int32_t> values(residuals);
                const int lengths[] = {1, 7, 100, 512, 3, 600};
                for (int i = 0, k = 0; i < count; k = (k + 1) % 6) {
                    const int n = std::min(lengths[k], count - i);
                    if (k % 3 == 2) {
                        for (int j = i; j < i + n; ++j) values[j] = runs.Synthesize(values[j]);
                    } else {
                        runs.SynthesizeRun(values.data() + i, n);
                    }
                    i += n;
                }
                ASSERT_EQ(values, signal) << "runs, pass " << pass;
                for (int i = 0; i < count; ++i) {
                    int32_t r = analyze.Analyze(signal[i]);
                    ASSERT_EQ(r, residuals[i]) << "value " << i << ", pass " << pass;
                    ASSERT_EQ(synthesize.Synthesize(r), signal[i]) << "value " << i;
                    // Both directions hold the same coefficients after each value,
                    // once the encoder has made the adaptation it owes.
                    if (i % 97 == 0) {
                        ASSERT_EQ(0, std::memcmp(analyze.Coefficients(), synthesize.Coefficients(),
                                                 sizeof(int16_t) * shape.order))
                            << "value " << i;
                    }
                }
                ASSERT_EQ(0, std::memcmp(runs.Coefficients(), synthesize.Coefficients(),
                                         sizeof(int16_t) * shape.order));
                // After Reset both directions start again from scratch.
                analyze.Reset();
                synthesize.Reset();
                runs.Reset();
            }
            for (int i = 0; i < shape.order; ++i) {
                ASSERT_EQ(analyze.Coefficients()[i], 0);
                ASSERT_EQ(synthesize.Coefficients()[i], 0);
            }
        }
    }
}

TEST(SignLmsFilter, RunsTakeExtremeResidualsAsSingleValuesDo) {
    // -2147483648 negates to itself: the coefficients move as for a negative
    // direction. Extreme values also saturate the history and wrap the sums.
    std::mt19937 rng(99);
    std::uniform_int_distribution<int> pick(0, 5);
    std::vector<int32_t> residuals(700);
    for (int32_t& r : residuals) {
        const int32_t extremes[6] = {INT32_MIN, INT32_MAX, -1, 1, 0, 40000};
        r = extremes[pick(rng)];
    }
    for (int order : {16, 32, 256}) {
        CSignLmsFilter reference(order, 11,
                                 {Adapt_Portable, DotProduct_Portable, DotAdapt_Portable});
        std::vector<int32_t> want(residuals);
        for (int32_t& v : want) v = reference.Synthesize(v);
        for (const auto& named : KernelSetsFor(order)) {
            SCOPED_TRACE(testing::Message() << named.first << ", order " << order);
            CSignLmsFilter runs(order, 11, named.second);
            std::vector<int32_t> got(residuals);
            runs.SynthesizeRun(got.data(), 300);
            runs.SynthesizeRun(got.data() + 300, 400);
            ASSERT_EQ(got, want);
            ASSERT_EQ(0, std::memcmp(runs.Coefficients(), reference.Coefficients(),
                                     sizeof(int16_t) * order));
        }
    }
}

TEST(SignLmsFilter, RunPairsMatchEachFilterValueByValue) {
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> pick(0, 5);
    auto extremes = [&](int count) {
        std::vector<int32_t> v(count);
        const int32_t values[6] = {INT32_MIN, INT32_MAX, -1, 1, 0, 40000};
        for (int32_t& r : v) r = values[pick(rng)];
        return v;
    };
    auto learnt = [](int count, uint32_t seed) {
        CSignLmsFilter analyzer(16, 11, {Adapt_Portable, DotProduct_Portable, DotAdapt_Portable});
        std::vector<int32_t> v = RandomSignal(count, seed, 20000);
        for (int32_t& r : v) r = analyzer.Analyze(r);
        return v;
    };
    struct Case {
        const char* name;
        std::vector<int32_t> a, b;
        int shiftA, shiftB;
    } cases[] = {
        {"learnt signals", learnt(3000, 1), learnt(3000, 2), 11, 11},
        // Saturated histories, wrapping sums, -2147483648 as a residual.
        {"extreme residuals", extremes(3000), extremes(3000), 11, 11},
        {"shift 0", extremes(1500), learnt(1500, 3), 0, 0},
        {"shift 31", learnt(1500, 4), extremes(1500), 31, 31},
        // Residuals of one sign for long: the coefficients wrap around.
        {"wrapping coefficients", std::vector<int32_t>(20000, 1 << 20),
         std::vector<int32_t>(20000, -(1 << 20)), 15, 15},
        // The member takes one shift: two different ones run each on its own.
        {"different shifts", learnt(1500, 5), learnt(1500, 6), 11, 10},
    };
    const int lengths[] = {1, 7, 100, 512, 3, 600, 257};
    for (const Case& c : cases) {
        const int count = int(c.a.size());
        // Three single values after the runs see the windows the runs left.
        const int32_t after[3] = {5000, -3, INT32_MIN};
        for (const auto& named : KernelSetsFor(16)) {
            SCOPED_TRACE(testing::Message() << named.first << ", " << c.name);
            // The same members value by value give the reference (they match
            // the portable ones in the test above; x87 saturates wrapping sums).
            KernelSet valueByValue = named.second;
            valueByValue.synthesizeRun = nullptr;
            valueByValue.synthesizeRunPair16 = nullptr;
            auto reference = [&](const std::vector<int32_t>& residuals, int shift) {
                CSignLmsFilter f(16, shift, valueByValue);
                std::vector<int32_t> v(residuals);
                v.insert(v.end(), after, after + 3);
                for (int32_t& x : v) x = f.Synthesize(x);
                return std::make_pair(
                    v, std::vector<int16_t>(f.Coefficients(), f.Coefficients() + 16));
            };
            const auto wantA = reference(c.a, c.shiftA);
            const auto wantB = reference(c.b, c.shiftB);
            CSignLmsFilter a(16, c.shiftA, named.second), b(16, c.shiftB, named.second);
            std::vector<int32_t> gotA(c.a), gotB(c.b);
            // a runs 37 values ahead, so that the two windows re-centre apart.
            const int ahead = 37;
            a.SynthesizeRun(gotA.data(), ahead);
            int i = 0;
            for (int k = 0; i + ahead < count; k = (k + 1) % 7) {
                const int n = std::min(lengths[k], count - ahead - i);
                CSignLmsFilter::SynthesizeRunPair(a, gotA.data() + ahead + i, b, gotB.data() + i,
                                                  n);
                i += n;
            }
            b.SynthesizeRun(gotB.data() + i, count - i);
            for (int32_t r : after) {
                gotA.push_back(a.Synthesize(r));
                gotB.push_back(b.Synthesize(r));
            }
            ASSERT_EQ(gotA, wantA.first);
            ASSERT_EQ(gotB, wantB.first);
            ASSERT_EQ(std::vector<int16_t>(a.Coefficients(), a.Coefficients() + 16), wantA.second);
            ASSERT_EQ(std::vector<int16_t>(b.Coefficients(), b.Coefficients() + 16), wantB.second);
        }
    }
}

TEST(SignLmsFilter, TheFilterLearnsToPredict) {
    // A steady square wave is predicted well once the coefficients have adapted.
    CSignLmsFilter f(32, 10);
    int64_t early = 0, late = 0;
    for (int i = 0; i < 4000; ++i) {
        int32_t x = (i / 8) % 2 ? 1000 : -1000;
        int32_t r = f.Analyze(x);
        if (i < 100) early += std::abs(r);
        if (i >= 3900) late += std::abs(r);
    }
    EXPECT_LT(late * 4, early);
}

TEST(SignLmsFilter, EnvironmentOverridesReachTheFilter) {
    const char* saved = std::getenv("RC");
    std::string savedValue = saved ? saved : "";
    setenv("RC", "6", 1);
    CSignLmsFilter f(32, 11);
    EXPECT_EQ(f.ChosenDot(), DotProduct_RegisterPairs);
    setenv("RC", "3", 1);  // block length 32 does not divide 16: ignored
    CSignLmsFilter g(16, 11);
    EXPECT_EQ(g.ChosenDot(), ChooseKernels(16, ThisProcessor(), nullptr).dot);
    if (saved) {
        setenv("RC", savedValue.c_str(), 1);
    } else {
        unsetenv("RC");
    }
}

}  // namespace

TEST(SignLmsFilter, AnalyzeRunsMatchTheValueByValueResiduals) {
    struct Case {
        const char* name;
        std::vector<int32_t> signal;
        int shift;
    } cases[] = {
        {"random", RandomSignal(3000, 7, 20000), 11},
        {"saturating", RandomSignal(3000, 8, 40000), 10},
        // Residuals that stay positive move every coefficient up by its step
        // at each value, until the newest lanes wrap around.
        {"wrapping coefficients", std::vector<int32_t>(9000, 1 << 30), 15},
    };
    const int lengths[] = {1, 7, 100, 512, 3, 600};
    for (const Case& c : cases) {
        const int count = int(c.signal.size());
        for (const auto& named : KernelSetsFor(16)) {
            SCOPED_TRACE(testing::Message() << named.first << ", " << c.name);
            // The same members value by value give the reference (they match
            // the portable ones in the test above; x87 saturates wrapping sums).
            KernelSet valueByValue = named.second;
            valueByValue.analyzeRun16 = nullptr;
            CSignLmsFilter reference(16, c.shift, valueByValue);
            std::vector<int32_t> residuals(count);
            for (int i = 0; i < count; ++i) residuals[i] = reference.Analyze(c.signal[i]);
            CSignLmsFilter runs(16, c.shift, named.second);
            for (int pass = 0; pass < 2; ++pass) {
                // Runs of every length, past the re-centring, taking turns with
                // single values; the second pass swaps which turns those are.
                std::vector<int32_t> values(c.signal);
                for (int i = 0, k = 0; i < count; k = (k + 1) % 6) {
                    const int n = std::min(lengths[k], count - i);
                    if (k % 3 == (pass == 0 ? 2 : 0)) {
                        for (int j = i; j < i + n; ++j) values[j] = runs.Analyze(values[j]);
                    } else {
                        runs.AnalyzeRun(values.data() + i, n);
                    }
                    i += n;
                }
                ASSERT_EQ(values, residuals) << "pass " << pass;
                ASSERT_EQ(0, std::memcmp(runs.Coefficients(), reference.Coefficients(),
                                         sizeof(int16_t) * 16));
                runs.Reset();
            }
        }
    }
}
