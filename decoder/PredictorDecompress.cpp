// The decompression predictors: residuals of one channel back to its values.
// The stage filters come from codec/; the order of channels and the choice of
// generation by stream version are the decompressor's.
#include "decoder/PredictorDecompress.h"

namespace {

const int HISTORY_ELEMENTS = 8;
const int WINDOW_ELEMENTS = 512;

const int32_t START_A[4] = {360, 317, -109, 98};

// An only stage of this order or less runs faster in its run kernel after
// the residuals than fused into the range decoder (measured at 16 and 64).
const int FUSED_MIN_ORDER_EXCLUSIVE = 16;

// The compressor ran the stages 1, 2, 3; they are undone in reverse.
inline int32_t UndoStages(FilterStages& stages, int32_t residual) {
    for (int i = MAX_FILTER_STAGES - 1; i >= 0; --i) {
        if (stages[i]) residual = stages[i]->Synthesize(residual);
    }
    return residual;
}

}  // namespace

CPredictorDecompress3950toCurrent::CPredictorDecompress3950toCurrent(int level)
    : m_tapKernels(ChooseTapKernels()) {
    BuildFilterStages(level, m_stages);
    Restart();
}

CPredictorDecompress3950toCurrent::~CPredictorDecompress3950toCurrent() = default;

int CPredictorDecompress3950toCurrent::Restart() {
    ResetFilterStages(m_stages);
    m_taps.Restart();
    m_lastA = 0;
    return 0;
}

// Step for step the inverse of the compression predictor: the stages run
// backwards, the same prediction is added back, the taps adapt on the same
// value, and the first-order difference is undone.
int32_t CPredictorDecompress3950toCurrent::FromResidual(int32_t residual, int32_t crossInput) {
    const int32_t r = UndoStages(m_stages, residual);
    const int32_t filteredA = WrapAdd(r, m_taps.Predict(crossInput));
    m_taps.Update(r, filteredA);
    m_lastA = UndoFirstOrderDifference(filteredA, m_lastA);
    return m_lastA;
}

// The stages do not depend on the reconstructed values, so each runs over
// the whole slice first, in reverse order of the compressor's.
void CPredictorDecompress3950toCurrent::UndoStagesOf(int32_t* values, int count) {
    for (int s = MAX_FILTER_STAGES - 1; s >= 0; --s) {
        CSignLmsFilter* stage = m_stages[s].get();
        if (!stage) continue;
        stage->SynthesizeRun(values, count);
    }
}

CSignLmsFilter* CPredictorDecompress3950toCurrent::FusedStage() {
    if (m_stages[1] || m_stages[2] || !m_stages[0]) return nullptr;
    return m_stages[0]->Order() > FUSED_MIN_ORDER_EXCLUSIVE ? m_stages[0].get() : nullptr;
}

void CPredictorDecompress3950toCurrent::FromResiduals(int32_t* values, int count,
                                                      bool stagesUndone) {
    if (!stagesUndone) UndoStagesOf(values, count);
    RunTapValues(m_tapKernels.values, m_taps.State(), m_lastA, values, count);
}

void CPredictorDecompress3950toCurrent::FromResidualPairs(
    CPredictorDecompress3950toCurrent& predictorY, CPredictorDecompress3950toCurrent& predictorX,
    int32_t* y, int32_t* x, int count, bool stagesUndone) {
    if (!stagesUndone) {
        // The channels' stages are independent: each stage of both at once.
        for (int s = MAX_FILTER_STAGES - 1; s >= 0; --s) {
            CSignLmsFilter* stageY = predictorY.m_stages[s].get();
            CSignLmsFilter* stageX = predictorX.m_stages[s].get();
            if (stageY && stageX) CSignLmsFilter::SynthesizeRunPair(*stageY, y, *stageX, x, count);
        }
    }
    RunTapValuePairs(predictorY.m_tapKernels.valuePairs, predictorY.m_taps.State(),
                     predictorX.m_taps.State(), predictorY.m_lastA, predictorX.m_lastA, y, x,
                     count);
}

CPredictorDecompressNormal3930to3950::CPredictorDecompressNormal3930to3950(int level)
    : m_aHistory(WINDOW_ELEMENTS, HISTORY_ELEMENTS) {
    BuildFilterStages(level, m_stages);
    Restart();
}

CPredictorDecompressNormal3930to3950::~CPredictorDecompressNormal3930to3950() = default;

int CPredictorDecompressNormal3930to3950::Restart() {
    ResetFilterStages(m_stages);
    m_aHistory.Clear();
    for (int i = 0; i < 4; ++i) m_a[i] = START_A[i];
    m_lastA = 0;
    m_steps = 0;
    return 0;
}

int32_t CPredictorDecompressNormal3930to3950::FromResidual(int32_t residual, int32_t) {
    if (m_steps == WINDOW_ELEMENTS) {
        m_aHistory.Recenter();
        m_steps = 0;
    }

    int32_t r = UndoStages(m_stages, residual);

    // This generation stores the filtered values and forms the differences
    // as it goes.
    int32_t d[4] = {m_aHistory[-1], WrapSub(m_aHistory[-1], m_aHistory[-2]),
                    WrapSub(m_aHistory[-2], m_aHistory[-3]),
                    WrapSub(m_aHistory[-3], m_aHistory[-4])};
    int32_t predict = WrapAdd(WrapAdd(WrapMul(m_a[0], d[0]), WrapMul(m_a[1], d[1])),
                              WrapAdd(WrapMul(m_a[2], d[2]), WrapMul(m_a[3], d[3])));
    int32_t filteredA = WrapAdd(r, predict >> 9);
    m_aHistory[0] = filteredA;

    // A zero difference counts as positive in this generation.
    if (r > 0) {
        for (int i = 0; i < 4; ++i) m_a[i] += d[i] >= 0 ? 1 : -1;
    } else if (r < 0) {
        for (int i = 0; i < 4; ++i) m_a[i] -= d[i] >= 0 ? 1 : -1;
    }

    int32_t value = UndoFirstOrderDifference(filteredA, m_lastA);
    m_lastA = value;

    m_aHistory.AdvanceUnchecked();
    ++m_steps;
    return value;
}

void CPredictorDecompressNormal3930to3950::FromResiduals(int32_t* values, int count) {
    for (int i = 0; i < count; ++i) values[i] = FromResidual(values[i], 0);
}
