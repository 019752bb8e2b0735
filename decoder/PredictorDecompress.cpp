// The decompression predictors: residuals of one channel back to its values.
// The stage filters come from codec/; the order of channels and the choice of
// generation by stream version are the decompressor's.
#include "decoder/PredictorDecompress.h"

namespace {

const int HISTORY_ELEMENTS = 8;
const int WINDOW_ELEMENTS = 512;

const int32_t START_A[4] = {360, 317, -109, 98};

// The compressor ran the stages 1, 2, 3; they are undone in reverse.
inline int32_t UndoStages(FilterStages& stages, int32_t residual) {
    for (int i = MAX_FILTER_STAGES - 1; i >= 0; --i) {
        if (stages[i]) residual = stages[i]->Synthesize(residual);
    }
    return residual;
}

// Signed 32-bit arithmetic with wrap-around, as the format defines it.
inline int32_t Add(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t Sub(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t Mul(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

// Undoes the first-order difference v - ((previous * 31) >> 5).
inline int32_t Integrate(int32_t filtered, int32_t previous) {
    return Add(filtered, Mul(previous, 31) >> 5);
}

inline int32_t NegSign(int32_t v) {
    return v > 0 ? -1 : (v < 0 ? 1 : 0);
}

}  // namespace

CPredictorDecompress3950toCurrent::CPredictorDecompress3950toCurrent(int level)
    : m_aHistory(WINDOW_ELEMENTS, HISTORY_ELEMENTS),
      m_bHistory(WINDOW_ELEMENTS, HISTORY_ELEMENTS),
      m_aSigns(WINDOW_ELEMENTS, HISTORY_ELEMENTS),
      m_bSigns(WINDOW_ELEMENTS, HISTORY_ELEMENTS) {
    BuildFilterStages(level, m_stages);
    Restart();
}

CPredictorDecompress3950toCurrent::~CPredictorDecompress3950toCurrent() = default;

int CPredictorDecompress3950toCurrent::Restart() {
    ResetFilterStages(m_stages);
    m_aHistory.Clear();
    m_bHistory.Clear();
    m_aSigns.Clear();
    m_bSigns.Clear();
    m_lastA = 0;
    m_lastB = 0;
    for (int i = 0; i < 4; ++i) m_a[i] = START_A[i];
    for (int32_t& b : m_b) b = 0;
    m_steps = 0;
    m_lastFilteredA = 0;
    return 0;
}

int32_t CPredictorDecompress3950toCurrent::FromResidual(int32_t residual, int32_t crossInput) {
    if (m_steps == WINDOW_ELEMENTS) {
        m_aHistory.Recenter();
        m_bHistory.Recenter();
        m_aSigns.Recenter();
        m_bSigns.Recenter();
        m_steps = 0;
    }

    int32_t r = UndoStages(m_stages, residual);

    // The own channel: its previous filtered value and the last three first
    // differences; the other channel: its current filtered value and four.
    m_aHistory[0] = m_lastFilteredA;
    m_aHistory[-1] = Sub(m_aHistory[0], m_aHistory[-1]);
    int32_t filteredB = Sub(crossInput, Mul(m_lastB, 31) >> 5);
    m_lastB = crossInput;
    m_bHistory[0] = filteredB;
    m_bHistory[-1] = Sub(m_bHistory[0], m_bHistory[-1]);

    int32_t predictA = Add(Add(Mul(m_aHistory[0], m_a[0]), Mul(m_aHistory[-1], m_a[1])),
                           Add(Mul(m_aHistory[-2], m_a[2]), Mul(m_aHistory[-3], m_a[3])));
    int32_t predictB = Add(Add(Add(Mul(m_bHistory[0], m_b[0]), Mul(m_bHistory[-1], m_b[1])),
                               Add(Mul(m_bHistory[-2], m_b[2]), Mul(m_bHistory[-3], m_b[3]))),
                           Mul(m_bHistory[-4], m_b[4]));
    int32_t filteredA = Add(r, Add(predictA, predictB >> 1) >> 10);

    m_aSigns[0] = NegSign(m_aHistory[0]);
    m_aSigns[-1] = NegSign(m_aHistory[-1]);
    m_bSigns[0] = NegSign(m_bHistory[0]);
    m_bSigns[-1] = NegSign(m_bHistory[-1]);

    // Coefficients move by one unit per value, toward a smaller residual.
    if (r > 0) {
        for (int i = 0; i < 4; ++i) m_a[i] -= m_aSigns[-i];
        for (int i = 0; i < 5; ++i) m_b[i] -= m_bSigns[-i];
    } else if (r < 0) {
        for (int i = 0; i < 4; ++i) m_a[i] += m_aSigns[-i];
        for (int i = 0; i < 5; ++i) m_b[i] += m_bSigns[-i];
    }

    int32_t value = Integrate(filteredA, m_lastA);
    m_lastA = value;
    m_lastFilteredA = filteredA;

    m_aHistory.AdvanceUnchecked();
    m_bHistory.AdvanceUnchecked();
    m_aSigns.AdvanceUnchecked();
    m_bSigns.AdvanceUnchecked();
    ++m_steps;
    return value;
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
    int32_t d[4] = {m_aHistory[-1], Sub(m_aHistory[-1], m_aHistory[-2]),
                    Sub(m_aHistory[-2], m_aHistory[-3]), Sub(m_aHistory[-3], m_aHistory[-4])};
    int32_t predict =
        Add(Add(Mul(m_a[0], d[0]), Mul(m_a[1], d[1])), Add(Mul(m_a[2], d[2]), Mul(m_a[3], d[3])));
    int32_t filteredA = Add(r, predict >> 9);
    m_aHistory[0] = filteredA;

    // A zero difference counts as positive in this generation.
    if (r > 0) {
        for (int i = 0; i < 4; ++i) m_a[i] += d[i] >= 0 ? 1 : -1;
    } else if (r < 0) {
        for (int i = 0; i < 4; ++i) m_a[i] -= d[i] >= 0 ? 1 : -1;
    }

    int32_t value = Integrate(filteredA, m_lastA);
    m_lastA = value;

    m_aHistory.AdvanceUnchecked();
    ++m_steps;
    return value;
}
