// The compression predictor of one channel: first-order difference, the
// adaptive 4 + 5 tap stage and up to three filter stages by level. The
// decompression predictor undoes it with the same constants.
#pragma once

#include <cstdint>
#include <memory>

#include "codec/FilterStages.h"
#include "codec/SignLmsFilter.h"
#include "codec/SlidingWindow.h"

class IPredictorCompress {
public:
    virtual ~IPredictorCompress() = default;
    virtual int32_t ToResidual(int32_t a, int32_t b) = 0;
    virtual int Restart() = 0;
};

class CPredictorCompressNormal : public IPredictorCompress {
public:
    enum : int { A_TAPS = 4, B_TAPS = 5 };

    // Throws the int 1 for a level other than 1000 ... 6000 in steps of
    // 1000. Restart must run before the first value.
    explicit CPredictorCompressNormal(int level);
    ~CPredictorCompressNormal() override;

    CPredictorCompressNormal(const CPredictorCompressNormal&) = delete;
    CPredictorCompressNormal& operator=(const CPredictorCompressNormal&) = delete;

    // a: the value to code; b: a value of the other channel.
    int32_t ToResidual(int32_t a, int32_t b) override;
    int Restart() override;

    // For tests: the adaptive coefficients a0 ... a3 and b0 ... b4.
    const int32_t* ACoefficients() const { return m_aCoefficients; }
    const int32_t* BCoefficients() const { return m_bCoefficients; }

private:
    CSlidingWindow<int32_t> m_aHistory;
    CSlidingWindow<int32_t> m_bHistory;
    CSlidingWindow<int32_t> m_aSigns;
    CSlidingWindow<int32_t> m_bSigns;
    int32_t m_lastA;
    int32_t m_lastB;
    int32_t m_aCoefficients[A_TAPS];
    int32_t m_bCoefficients[B_TAPS];
    int32_t m_stepCount;
    int32_t m_lastFilteredA;
    FilterStages m_stages;  // stages 1 ... 3, null when absent
};
