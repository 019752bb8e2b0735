// CPredictorCompressNormal: one channel's values become residuals through a
// first-order difference, a sign-adapted predictor over the own channel's
// past and the other channel, and the level's filter stages. All sums wrap
// in 32 bits, exactly as the decoder computes them.
#include "encoder/PredictorCompress.h"

#include "lib/ErrorCodes.h"

namespace {

const int HISTORY = 8;
const int WINDOW = 512;

struct StageSpec {
    int order;
    int shift;
};

struct LevelSpec {
    int level;
    StageSpec stages[3];  // order 0: no such stage
};

const LevelSpec LEVELS[] = {
    {1000, {{0, 0}, {0, 0}, {0, 0}}},        {2000, {{16, 11}, {0, 0}, {0, 0}}},
    {3000, {{64, 11}, {0, 0}, {0, 0}}},      {4000, {{256, 13}, {32, 10}, {0, 0}}},
    {5000, {{1024, 15}, {256, 13}, {0, 0}}}, {6000, {{1024, 15}, {256, 13}, {16, 11}}},
};

const int32_t A_START[CPredictorCompressNormal::A_TAPS] = {360, 317, -109, 98};

int32_t Add(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
int32_t Sub(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
int32_t Mul(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

// v - floor(p * 31 / 32): the fixed first-order difference.
int32_t FirstOrderDifference(int32_t v, int32_t previous) {
    return Sub(v, Mul(previous, 31) >> 5);
}

// The direction that moves a coefficient toward a smaller residual.
int32_t NegSign(int32_t v) {
    return v > 0 ? -1 : (v < 0 ? 1 : 0);
}

std::unique_ptr<CSignLmsFilter> MakeStage(const StageSpec& spec) {
    if (spec.order == 0) return nullptr;
    return std::unique_ptr<CSignLmsFilter>(new CSignLmsFilter(spec.order, spec.shift));
}

const LevelSpec& LevelFor(int level) {
    for (const LevelSpec& spec : LEVELS) {
        if (spec.level == level) return spec;
    }
    throw int(CODEC_ERROR_UNSUPPORTED);
}

}  // namespace

CPredictorCompressNormal::CPredictorCompressNormal(int level)
    : m_aHistory(WINDOW, HISTORY),
      m_bHistory(WINDOW, HISTORY),
      m_aSigns(WINDOW, HISTORY),
      m_bSigns(WINDOW, HISTORY),
      m_lastA(0),
      m_lastB(0),
      m_aCoefficients(),
      m_bCoefficients(),
      m_stepCount(0),
      m_lastFilteredA(0) {
    const LevelSpec& spec = LevelFor(level);
    m_stage1 = MakeStage(spec.stages[0]);
    m_stage2 = MakeStage(spec.stages[1]);
    m_stage3 = MakeStage(spec.stages[2]);
}

CPredictorCompressNormal::~CPredictorCompressNormal() = default;

int CPredictorCompressNormal::Restart() {
    if (m_stage1) m_stage1->Reset();
    if (m_stage2) m_stage2->Reset();
    if (m_stage3) m_stage3->Reset();
    m_aHistory.Clear();
    m_bHistory.Clear();
    m_aSigns.Clear();
    m_bSigns.Clear();
    m_lastA = 0;
    m_lastB = 0;
    for (int i = 0; i < A_TAPS; ++i) m_aCoefficients[i] = A_START[i];
    for (int i = 0; i < B_TAPS; ++i) m_bCoefficients[i] = 0;
    m_lastFilteredA = 0;
    m_stepCount = 0;
    return 0;
}

int32_t CPredictorCompressNormal::ToResidual(int32_t a, int32_t b) {
    if (m_stepCount == WINDOW) {
        m_aHistory.Recenter();
        m_bHistory.Recenter();
        m_aSigns.Recenter();
        m_bSigns.Recenter();
        m_stepCount = 0;
    }

    int32_t filteredA = FirstOrderDifference(a, m_lastA);
    m_lastA = a;
    int32_t filteredB = FirstOrderDifference(b, m_lastB);
    m_lastB = b;

    // The own channel enters with its previous value and three differences,
    // the other channel with its current value and four differences.
    m_aHistory[0] = m_lastFilteredA;
    m_aHistory[-1] = Sub(m_aHistory[0], m_aHistory[-1]);
    m_bHistory[0] = filteredB;
    m_bHistory[-1] = Sub(m_bHistory[0], m_bHistory[-1]);

    int32_t predictionA = 0;
    for (int i = 0; i < A_TAPS; ++i) {
        predictionA = Add(predictionA, Mul(m_aHistory[-i], m_aCoefficients[i]));
    }
    int32_t predictionB = 0;
    for (int i = 0; i < B_TAPS; ++i) {
        predictionB = Add(predictionB, Mul(m_bHistory[-i], m_bCoefficients[i]));
    }
    int32_t residual = Sub(filteredA, Add(predictionA, predictionB >> 1) >> 10);
    m_lastFilteredA = filteredA;

    m_aSigns[0] = NegSign(m_aHistory[0]);
    m_aSigns[-1] = NegSign(m_aHistory[-1]);
    m_bSigns[0] = NegSign(m_bHistory[0]);
    m_bSigns[-1] = NegSign(m_bHistory[-1]);
    if (residual > 0) {
        for (int i = 0; i < A_TAPS; ++i) m_aCoefficients[i] -= m_aSigns[-i];
        for (int i = 0; i < B_TAPS; ++i) m_bCoefficients[i] -= m_bSigns[-i];
    } else if (residual < 0) {
        for (int i = 0; i < A_TAPS; ++i) m_aCoefficients[i] += m_aSigns[-i];
        for (int i = 0; i < B_TAPS; ++i) m_bCoefficients[i] += m_bSigns[-i];
    }

    if (m_stage1) residual = m_stage1->Analyze(residual);
    if (m_stage2) residual = m_stage2->Analyze(residual);
    if (m_stage3) residual = m_stage3->Analyze(residual);

    m_aHistory.AdvanceUnchecked();
    m_bHistory.AdvanceUnchecked();
    m_aSigns.AdvanceUnchecked();
    m_bSigns.AdvanceUnchecked();
    ++m_stepCount;
    return residual;
}
