// CPredictorCompressNormal: one channel's values become residuals through a
// first-order difference, a sign-adapted predictor over the own channel's
// past and the other channel, and the level's filter stages. All sums wrap
// in 32 bits, exactly as the decoder computes them.
#include "encoder/PredictorCompress.h"

namespace {

const int HISTORY = 8;
const int WINDOW = 512;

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
    BuildFilterStages(level, m_stages);
}

CPredictorCompressNormal::~CPredictorCompressNormal() = default;

int CPredictorCompressNormal::Restart() {
    ResetFilterStages(m_stages);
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
    // the other channel with its current value and four differences. Plain
    // pointers and local coefficients keep the compiler from reloading
    // through possible aliases.
    int32_t* aHistory = m_aHistory.Cursor();
    int32_t* bHistory = m_bHistory.Cursor();
    aHistory[0] = m_lastFilteredA;
    aHistory[-1] = Sub(aHistory[0], aHistory[-1]);
    bHistory[0] = filteredB;
    bHistory[-1] = Sub(bHistory[0], bHistory[-1]);

    int32_t a0 = m_aCoefficients[0], a1 = m_aCoefficients[1], a2 = m_aCoefficients[2],
            a3 = m_aCoefficients[3];
    int32_t b0 = m_bCoefficients[0], b1 = m_bCoefficients[1], b2 = m_bCoefficients[2],
            b3 = m_bCoefficients[3], b4 = m_bCoefficients[4];
    int32_t predictionA = Add(Add(Mul(aHistory[0], a0), Mul(aHistory[-1], a1)),
                              Add(Mul(aHistory[-2], a2), Mul(aHistory[-3], a3)));
    int32_t predictionB = Add(Add(Add(Mul(bHistory[0], b0), Mul(bHistory[-1], b1)),
                                  Add(Mul(bHistory[-2], b2), Mul(bHistory[-3], b3))),
                              Mul(bHistory[-4], b4));
    int32_t residual = Sub(filteredA, Add(predictionA, predictionB >> 1) >> 10);
    m_lastFilteredA = filteredA;

    int32_t* aSigns = m_aSigns.Cursor();
    int32_t* bSigns = m_bSigns.Cursor();
    aSigns[0] = NegSign(aHistory[0]);
    aSigns[-1] = NegSign(aHistory[-1]);
    bSigns[0] = NegSign(bHistory[0]);
    bSigns[-1] = NegSign(bHistory[-1]);
    if (residual != 0) {
        // A positive residual moves each coefficient against its sign, a
        // negative one with it.
        int32_t direction = residual > 0 ? -1 : 1;
        m_aCoefficients[0] = a0 + direction * aSigns[0];
        m_aCoefficients[1] = a1 + direction * aSigns[-1];
        m_aCoefficients[2] = a2 + direction * aSigns[-2];
        m_aCoefficients[3] = a3 + direction * aSigns[-3];
        m_bCoefficients[0] = b0 + direction * bSigns[0];
        m_bCoefficients[1] = b1 + direction * bSigns[-1];
        m_bCoefficients[2] = b2 + direction * bSigns[-2];
        m_bCoefficients[3] = b3 + direction * bSigns[-3];
        m_bCoefficients[4] = b4 + direction * bSigns[-4];
    }

    for (auto& stage : m_stages) {
        if (stage) residual = stage->Analyze(residual);
    }

    m_aHistory.AdvanceUnchecked();
    m_bHistory.AdvanceUnchecked();
    m_aSigns.AdvanceUnchecked();
    m_bSigns.AdvanceUnchecked();
    ++m_stepCount;
    return residual;
}
