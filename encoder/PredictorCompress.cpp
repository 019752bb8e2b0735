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

// Without a run member, a first stage's work overlaps with the taps of the
// same value; otherwise the taps run over the slice first.
bool CPredictorCompressNormal::TapsFirst() const {
    const CSignLmsFilter* stage1 = m_stages[0].get();
    return stage1 == nullptr || stage1->HasAnalyzeRun();
}

// Each stage from firstStage on keeps its own state, so it may run over the
// slice as a whole.
void CPredictorCompressNormal::RunStages(int32_t* residuals, int count, int firstStage) {
    for (int s = firstStage; s < MAX_FILTER_STAGES; ++s) {
        CSignLmsFilter* stage = m_stages[s].get();
        if (stage) stage->AnalyzeRun(residuals, count);
    }
}

void CPredictorCompressNormal::ToResiduals(const int32_t* a, const int32_t* b, int32_t* residuals,
                                           int count) {
    if (TapsFirst()) {
        RunTapResiduals(m_tapKernels.residuals, m_taps.State(), m_lastA, a, b, residuals, count);
        RunStages(residuals, count, 0);
        return;
    }
    // The tap state lives in locals for the whole slice.
    CSignLmsFilter* const stage1 = m_stages[0].get();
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
    RunStages(residuals, count, 1);
}

void CPredictorCompressNormal::ToResidualPairs(CPredictorCompressNormal& first,
                                               CPredictorCompressNormal& second,
                                               const int32_t* aFirst, const int32_t* bFirst,
                                               const int32_t* aSecond, const int32_t* bSecond,
                                               int32_t* residualsFirst, int32_t* residualsSecond,
                                               int count) {
    if (!first.TapsFirst() || !second.TapsFirst()) {
        first.ToResiduals(aFirst, bFirst, residualsFirst, count);
        second.ToResiduals(aSecond, bSecond, residualsSecond, count);
        return;
    }
    RunTapResidualPairs(first.m_tapKernels, first.m_taps.State(), second.m_taps.State(),
                        first.m_lastA, second.m_lastA, aFirst, bFirst, aSecond, bSecond,
                        residualsFirst, residualsSecond, count);
    first.RunStages(residualsFirst, count, 0);
    second.RunStages(residualsSecond, count, 0);
}
