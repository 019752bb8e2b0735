// The compression predictor of one channel: first-order difference, the
// adaptive 4 + 5 tap stage and up to three filter stages by level. The
// decompression predictor undoes it with the same constants.
#pragma once

#include <cstdint>
#include <memory>

#include "codec/FilterStages.h"
#include "codec/SignTapPredictor.h"
#include "codec/TapKernels.h"

class IPredictorCompress {
public:
    virtual ~IPredictorCompress() = default;
    virtual int32_t ToResidual(int32_t a, int32_t b) = 0;
    virtual int Restart() = 0;
    // ToResidual of a[i] with b[i] for i = 0 ... count - 1, in that order.
    virtual void ToResiduals(const int32_t* a, const int32_t* b, int32_t* residuals, int count) = 0;
};

class CPredictorCompressNormal : public IPredictorCompress {
public:
    // Throws the int 1 for a level other than 1000 ... 6000 in steps of
    // 1000. Restart must run before the first value.
    explicit CPredictorCompressNormal(int level);
    ~CPredictorCompressNormal() override;

    CPredictorCompressNormal(const CPredictorCompressNormal&) = delete;
    CPredictorCompressNormal& operator=(const CPredictorCompressNormal&) = delete;

    // a: the value to code; b: a value of the other channel.
    int32_t ToResidual(int32_t a, int32_t b) override;
    int Restart() override;
    void ToResiduals(const int32_t* a, const int32_t* b, int32_t* residuals, int count) override;
    // ToResiduals of first and of second, each with its own inputs: the two
    // channels' taps run side by side where the first stages allow it.
    static void ToResidualPairs(CPredictorCompressNormal& first, CPredictorCompressNormal& second,
                                const int32_t* aFirst, const int32_t* bFirst,
                                const int32_t* aSecond, const int32_t* bSecond,
                                int32_t* residualsFirst, int32_t* residualsSecond, int count);

    // For tests: the adaptive coefficients a0 ... a3 and b0 ... b4.
    const int32_t* ACoefficients() const { return m_taps.ACoefficients(); }
    const int32_t* BCoefficients() const { return m_taps.BCoefficients(); }

private:
    bool TapsFirst() const;
    void RunStages(int32_t* residuals, int count, int firstStage);

    CSignTapPredictor m_taps;
    int32_t m_lastA;        // the previous raw value, for the first-order difference
    FilterStages m_stages;  // stages 1 ... 3, null when absent
    TapKernelSet m_tapKernels;  // chosen for this processor
};
