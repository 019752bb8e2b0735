// CPredictorCompressNormal: one channel's values become residuals through a
// first-order difference, a sign-adapted predictor over the own channel's
// past and the other channel, and the level's filter stages. All sums wrap
// in 32 bits, exactly as the decoder computes them.
#include "encoder/PredictorCompress.h"

CPredictorCompressNormal::CPredictorCompressNormal(int level)
    : m_lastA(0), m_tapKernels(ChooseTapKernels()) {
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
    int32_t residual;
    ToResiduals(&a, &b, &residual, 1);
    return residual;
}

void CPredictorCompressNormal::ToResiduals(const int32_t* a, const int32_t* b, int32_t* residuals,
                                           int count) {
    CSignLmsFilter* const stage1 = m_stages[0].get();
    if (stage1 != nullptr && !stage1->HasAnalyzeRun()) {
        // The first stage's work overlaps with the taps of the same value; the
        // tap state lives in locals for the whole slice.
        CSignTapPredictor taps = m_taps;
        int32_t lastA = m_lastA;
        for (int i = 0; i < count; ++i) {
            const int32_t filteredA = FirstOrderDifference(a[i], lastA);
            lastA = a[i];
            const int32_t residual = WrapSub(filteredA, taps.Predict(b[i]));
            taps.Update(residual, filteredA);
            residuals[i] = stage1->Analyze(residual);
        }
        m_taps = taps;
        m_lastA = lastA;
    } else {
        // The taps' member over the slice, then a first stage's run over it.
        RunTapResiduals(m_tapKernels.residuals, m_taps.State(), m_lastA, a, b, residuals, count);
        if (stage1 != nullptr) stage1->AnalyzeRun(residuals, count);
    }
    // Each later stage keeps its own state, so it may run over the slice as a whole.
    for (int s = 1; s < MAX_FILTER_STAGES; ++s) {
        CSignLmsFilter* stage = m_stages[s].get();
        if (stage) stage->AnalyzeRun(residuals, count);
    }
}
