// The sign-adapted 4 + 5 tap prediction that the compression predictor and
// the current decompression predictor share: four taps on the channel's own
// filtered past, five on the other channel's, moved one unit per value toward
// a smaller residual. Kept inline: it runs once per value and channel.
#pragma once

#include <cstdint>

#include "codec/TapKernels.h"

// Signed 32-bit arithmetic with wrap-around, as the format defines it.
inline int32_t WrapAdd(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t WrapSub(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t WrapMul(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

// v - floor(previous * 31 / 32): the fixed first-order difference of a
// channel's raw values.
inline int32_t FirstOrderDifference(int32_t v, int32_t previous) {
    return WrapSub(v, WrapMul(previous, 31) >> 5);
}

// Its inverse: the raw value from the filtered one.
inline int32_t UndoFirstOrderDifference(int32_t filtered, int32_t previous) {
    return WrapAdd(filtered, WrapMul(previous, 31) >> 5);
}

// The whole state is a handful of scalars (TapState): the taps only ever
// look four and five values back, so the histories are shifted through
// fields rather than kept in buffers. This is the portable form, which the
// slice members of TapKernels.h are checked against; loops copy the object
// into a local, so that the compiler keeps every field in a register.
class CSignTapPredictor {
public:
    enum : int { A_TAPS = 4, B_TAPS = 5 };

    CSignTapPredictor() { Restart(); }
    explicit CSignTapPredictor(const TapState& state) : m_s(state) {}

    void Restart() {
        static const int32_t A_START[A_TAPS] = {360, 317, -109, 98};
        for (int i = 0; i < A_TAPS; ++i) {
            m_s.a[i] = A_START[i];
            m_s.aHistory[i] = 0;
        }
        for (int i = 0; i < B_TAPS; ++i) {
            m_s.b[i] = 0;
            m_s.bHistory[i] = 0;
        }
        m_s.lastB = 0;
        m_s.lastFilteredA = 0;
    }

    // The prediction of this value's filtered A from the channel's past and
    // the other channel's raw value b (which takes part at once).
    int32_t Predict(int32_t b) {
        const int32_t filteredB = FirstOrderDifference(b, m_s.lastB);
        m_s.lastB = b;

        int32_t* ha = m_s.aHistory;
        ha[3] = ha[2];
        ha[2] = ha[1];
        ha[1] = WrapSub(m_s.lastFilteredA, ha[0]);
        ha[0] = m_s.lastFilteredA;
        int32_t* hb = m_s.bHistory;
        hb[4] = hb[3];
        hb[3] = hb[2];
        hb[2] = hb[1];
        hb[1] = WrapSub(filteredB, hb[0]);
        hb[0] = filteredB;

        const int32_t* a = m_s.a;
        const int32_t* b_ = m_s.b;
        const int32_t predictA = WrapAdd(WrapAdd(WrapMul(ha[0], a[0]), WrapMul(ha[1], a[1])),
                                         WrapAdd(WrapMul(ha[2], a[2]), WrapMul(ha[3], a[3])));
        const int32_t predictB =
            WrapAdd(WrapAdd(WrapAdd(WrapMul(hb[0], b_[0]), WrapMul(hb[1], b_[1])),
                            WrapAdd(WrapMul(hb[2], b_[2]), WrapMul(hb[3], b_[3]))),
                    WrapMul(hb[4], b_[4]));
        return WrapAdd(predictA, predictB >> 1) >> 10;
    }

    // After Predict: adapts on the residual of this prediction (before any
    // filter stage) and records filtered A for the next value.
    void Update(int32_t residual, int32_t filteredA) {
        // A positive residual moves each coefficient with the sign of its
        // history value, a negative one against it, a zero one not at all.
        // The step is formed by masks rather than multiplied: the multiplier
        // is busy with the prediction. Coefficients stay small: they move one
        // unit per value and restart with every frame.
        const int32_t negative = residual >> 31;
        const int32_t moving = -static_cast<int32_t>(residual != 0);
        for (int i = 0; i < A_TAPS; ++i)
            m_s.a[i] += ((Sign(m_s.aHistory[i]) ^ negative) - negative) & moving;
        for (int i = 0; i < B_TAPS; ++i)
            m_s.b[i] += ((Sign(m_s.bHistory[i]) ^ negative) - negative) & moving;
        m_s.lastFilteredA = filteredA;
    }

    const int32_t* ACoefficients() const { return m_s.a; }
    const int32_t* BCoefficients() const { return m_s.b; }
    const TapState& State() const { return m_s; }
    TapState& State() { return m_s; }

private:
    static int32_t Sign(int32_t v) {
        return static_cast<int32_t>(v > 0) - static_cast<int32_t>(v < 0);
    }

    TapState m_s;
};
