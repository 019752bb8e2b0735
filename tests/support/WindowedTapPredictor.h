// Test-only reference for the tap predictor: the 4 + 5 tap prediction kept
// literally as described, with its four histories and sign histories in
// sliding windows re-centred every 512 values, so that the register version
// in codec/ can be checked against it value for value.
#pragma once

#include <cstdint>

#include "codec/SignTapPredictor.h"
#include "codec/SlidingWindow.h"

namespace qortest {

class CWindowedTapPredictor {
public:
    enum : int { A_TAPS = 4, B_TAPS = 5, HISTORY = 8, WINDOW = 512 };

    CWindowedTapPredictor()
        : m_aHistory(WINDOW, HISTORY),
          m_bHistory(WINDOW, HISTORY),
          m_aSigns(WINDOW, HISTORY),
          m_bSigns(WINDOW, HISTORY) {
        Restart();
    }

    void Restart() {
        m_aHistory.Clear();
        m_bHistory.Clear();
        m_aSigns.Clear();
        m_bSigns.Clear();
        static const int32_t A_START[A_TAPS] = {360, 317, -109, 98};
        for (int i = 0; i < A_TAPS; ++i) m_a[i] = A_START[i];
        for (int i = 0; i < B_TAPS; ++i) m_b[i] = 0;
        m_lastB = 0;
        m_lastFilteredA = 0;
        m_steps = 0;
    }

    // The prediction of this value's filtered A from the channel's past and
    // the other channel's raw value b (which takes part at once).
    int32_t Predict(int32_t b) {
        if (m_steps == WINDOW) {
            m_aHistory.Recenter();
            m_bHistory.Recenter();
            m_aSigns.Recenter();
            m_bSigns.Recenter();
            m_steps = 0;
        }
        const int32_t filteredB = FirstOrderDifference(b, m_lastB);
        m_lastB = b;

        // Plain pointers and local coefficients keep the compiler from
        // reloading through possible aliases.
        int32_t* a = m_aHistory.Cursor();
        int32_t* bh = m_bHistory.Cursor();
        a[0] = m_lastFilteredA;
        a[-1] = WrapSub(a[0], a[-1]);
        bh[0] = filteredB;
        bh[-1] = WrapSub(bh[0], bh[-1]);
        const int32_t predictA = WrapAdd(WrapAdd(WrapMul(a[0], m_a[0]), WrapMul(a[-1], m_a[1])),
                                         WrapAdd(WrapMul(a[-2], m_a[2]), WrapMul(a[-3], m_a[3])));
        const int32_t predictB =
            WrapAdd(WrapAdd(WrapAdd(WrapMul(bh[0], m_b[0]), WrapMul(bh[-1], m_b[1])),
                            WrapAdd(WrapMul(bh[-2], m_b[2]), WrapMul(bh[-3], m_b[3]))),
                    WrapMul(bh[-4], m_b[4]));
        return WrapAdd(predictA, predictB >> 1) >> 10;
    }

    // After Predict: adapts on the residual of this prediction (before any
    // filter stage), records filtered A and moves to the next value.
    void Update(int32_t residual, int32_t filteredA) {
        int32_t* a = m_aHistory.Cursor();
        int32_t* bh = m_bHistory.Cursor();
        int32_t* aSigns = m_aSigns.Cursor();
        int32_t* bSigns = m_bSigns.Cursor();
        aSigns[0] = NegSign(a[0]);
        aSigns[-1] = NegSign(a[-1]);
        bSigns[0] = NegSign(bh[0]);
        bSigns[-1] = NegSign(bh[-1]);
        if (residual != 0) {
            // A positive residual moves each coefficient against its sign, a
            // negative one with it. Coefficients stay small: they move one
            // unit per value and restart with every frame.
            const int32_t direction = residual > 0 ? -1 : 1;
            for (int i = 0; i < A_TAPS; ++i) m_a[i] += direction * aSigns[-i];
            for (int i = 0; i < B_TAPS; ++i) m_b[i] += direction * bSigns[-i];
        }
        m_lastFilteredA = filteredA;
        m_aHistory.AdvanceUnchecked();
        m_bHistory.AdvanceUnchecked();
        m_aSigns.AdvanceUnchecked();
        m_bSigns.AdvanceUnchecked();
        ++m_steps;
    }

    const int32_t* ACoefficients() const { return m_a; }
    const int32_t* BCoefficients() const { return m_b; }

private:
    static int32_t NegSign(int32_t v) { return v > 0 ? -1 : (v < 0 ? 1 : 0); }

    CSlidingWindow<int32_t> m_aHistory;  // previous filtered A, then its differences
    CSlidingWindow<int32_t> m_bHistory;  // current filtered B, then its differences
    CSlidingWindow<int32_t> m_aSigns;
    CSlidingWindow<int32_t> m_bSigns;
    int32_t m_a[A_TAPS];
    int32_t m_b[B_TAPS];
    int32_t m_lastB;
    int32_t m_lastFilteredA;
    int32_t m_steps;  // values since the histories were re-centred
};

}  // namespace qortest
