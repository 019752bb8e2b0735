// CPredictorCompressNormal: one channel's values become residuals through a
// first-order difference, a sign-adapted predictor over the own channel's
// past and the other channel, and the level's filter stages. All sums wrap
// in 32 bits, exactly as the decoder computes them.
#include "encoder/PredictorCompress.h"

CPredictorCompressNormal::CPredictorCompressNormal(int level) : m_lastA(0) {
    BuildFilterStages(level, m_stages);
}

CPredictorCompressNormal::~CPredictorCompressNormal() = default;

int CPredictorCompressNormal::Restart() {
    ResetFilterStages(m_stages);
    m_taps.Restart();
    m_lastA = 0;
    return 0;
}

int32_t CPredictorCompressNormal::ToResidual(int32_t a, int32_t b) {
    const int32_t filteredA = FirstOrderDifference(a, m_lastA);
    m_lastA = a;
    int32_t residual = WrapSub(filteredA, m_taps.Predict(b));
    m_taps.Update(residual, filteredA);
    for (auto& stage : m_stages) {
        if (stage) residual = stage->Analyze(residual);
    }
    return residual;
}
