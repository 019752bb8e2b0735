// The sign-adapted 4 + 5 tap prediction that the compression predictor and
// the current decompression predictor share: four taps on the channel's own
// filtered past, five on the other channel's, moved one unit per value toward
// a smaller residual. Kept inline: it runs once per value and channel.
#pragma once

#include <cstdint>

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

// The whole state is a handful of scalars: the taps only ever look four and
// five values back, so the histories are shifted through named fields rather
// than kept in buffers. Callers copy the object into a local around their
// loop over a slice of values, so that the compiler keeps every field in a
// register.
class CSignTapPredictor {
public:
    enum : int { A_TAPS = 4, B_TAPS = 5 };

    CSignTapPredictor() { Restart(); }

    void Restart() {
        static const int32_t A_START[A_TAPS] = {360, 317, -109, 98};
        for (int i = 0; i < A_TAPS; ++i) {
            m_a[i] = A_START[i];
            m_aHistory[i] = 0;
            m_aSigns[i] = 0;
        }
        for (int i = 0; i < B_TAPS; ++i) {
            m_b[i] = 0;
            m_bHistory[i] = 0;
            m_bSigns[i] = 0;
        }
        m_lastB = 0;
        m_lastFilteredA = 0;
    }

    // The prediction of this value's filtered A from the channel's past and
    // the other channel's raw value b (which takes part at once).
    int32_t Predict(int32_t b) {
        const int32_t filteredB = FirstOrderDifference(b, m_lastB);
        m_lastB = b;

        // [0] the previous filtered A, then its last three first differences.
        m_aHistory[3] = m_aHistory[2];
        m_aHistory[2] = m_aHistory[1];
        m_aHistory[1] = WrapSub(m_lastFilteredA, m_aHistory[0]);
        m_aHistory[0] = m_lastFilteredA;
        m_aSigns[3] = m_aSigns[2];
        m_aSigns[2] = m_aSigns[1];
        // [0] the current filtered B, then its last four first differences.
        m_bHistory[4] = m_bHistory[3];
        m_bHistory[3] = m_bHistory[2];
        m_bHistory[2] = m_bHistory[1];
        m_bHistory[1] = WrapSub(filteredB, m_bHistory[0]);
        m_bHistory[0] = filteredB;
        m_bSigns[4] = m_bSigns[3];
        m_bSigns[3] = m_bSigns[2];
        m_bSigns[2] = m_bSigns[1];

        const int32_t predictA =
            WrapAdd(WrapAdd(WrapMul(m_aHistory[0], m_a[0]), WrapMul(m_aHistory[1], m_a[1])),
                    WrapAdd(WrapMul(m_aHistory[2], m_a[2]), WrapMul(m_aHistory[3], m_a[3])));
        const int32_t predictB = WrapAdd(
            WrapAdd(WrapAdd(WrapMul(m_bHistory[0], m_b[0]), WrapMul(m_bHistory[1], m_b[1])),
                    WrapAdd(WrapMul(m_bHistory[2], m_b[2]), WrapMul(m_bHistory[3], m_b[3]))),
            WrapMul(m_bHistory[4], m_b[4]));
        return WrapAdd(predictA, predictB >> 1) >> 10;
    }

    // After Predict: adapts on the residual of this prediction (before any
    // filter stage), records filtered A and moves to the next value.
    void Update(int32_t residual, int32_t filteredA) {
        // Only the two newest entries of each history are new; the older
        // signs moved along with their values.
        m_aSigns[0] = Sign(m_aHistory[0]);
        m_aSigns[1] = Sign(m_aHistory[1]);
        m_bSigns[0] = Sign(m_bHistory[0]);
        m_bSigns[1] = Sign(m_bHistory[1]);
        // A positive residual moves each coefficient with the sign of its
        // history value, a negative one against it, a zero one not at all.
        // The step is formed by masks rather than multiplied: the multiplier
        // is busy with the prediction. Coefficients stay small: they move one
        // unit per value and restart with every frame.
        const int32_t negative = residual >> 31;
        const int32_t moving = -static_cast<int32_t>(residual != 0);
        for (int i = 0; i < A_TAPS; ++i) m_a[i] += ((m_aSigns[i] ^ negative) - negative) & moving;
        for (int i = 0; i < B_TAPS; ++i) m_b[i] += ((m_bSigns[i] ^ negative) - negative) & moving;
        m_lastFilteredA = filteredA;
    }

    const int32_t* ACoefficients() const { return m_a; }
    const int32_t* BCoefficients() const { return m_b; }

private:
    static int32_t Sign(int32_t v) {
        return static_cast<int32_t>(v > 0) - static_cast<int32_t>(v < 0);
    }

    int32_t m_aHistory[A_TAPS];
    int32_t m_bHistory[B_TAPS];
    int32_t m_aSigns[A_TAPS];  // the sign of each history value
    int32_t m_bSigns[B_TAPS];
    int32_t m_a[A_TAPS];
    int32_t m_b[B_TAPS];
    int32_t m_lastB;
    int32_t m_lastFilteredA;
};
