// The decompression predictors: the exact inverse of the compression
// predictor for versions 3950 and newer, and the older single-input one.
#pragma once

#include <cstdint>
#include <memory>

#include "codec/FilterStages.h"
#include "codec/SignTapPredictor.h"
#include "codec/SlidingWindow.h"

class IPredictorDecompress {
public:
    virtual ~IPredictorDecompress() = default;
    virtual int32_t FromResidual(int32_t residual, int32_t crossInput) = 0;
    virtual int Restart() = 0;
};

// Both predictors take the compression level (1000 ... 6000 in steps of
// 1000), throw the int 1 for any other, and start in their reset state.

class CPredictorDecompress3950toCurrent final : public IPredictorDecompress {
public:
    explicit CPredictorDecompress3950toCurrent(int level);
    ~CPredictorDecompress3950toCurrent() override;

    int32_t FromResidual(int32_t residual, int32_t crossInput) override;
    int Restart() override;

    // FromResidual over a slice, in place: the residuals of one channel with
    // the cross input 0 ...
    void FromResiduals(int32_t* values, int count, bool stagesUndone = false);
    // ... or of both channels of a stereo slice, Y before X in every block,
    // Y with the previous X and X with the current Y as the cross input.
    // stagesUndone: the residuals already went through FusedStage.
    static void FromResidualPairs(CPredictorDecompress3950toCurrent& predictorY,
                                  CPredictorDecompress3950toCurrent& predictorX, int32_t* y,
                                  int32_t* x, int count, bool stagesUndone = false);
    // The stage of a level that has only one, when it is long enough for its
    // Synthesize to gain from running as the residuals are decoded, so that
    // its work overlaps with the range decoder's (3000); else null, and the
    // stage runs over each slice after its residuals (2000).
    CSignLmsFilter* FusedStage();

    // For tests: the adaptive coefficients a0 ... a3 and b0 ... b4.
    const int32_t* ACoefficients() const { return m_taps.ACoefficients(); }
    const int32_t* BCoefficients() const { return m_taps.BCoefficients(); }

private:
    void UndoStagesOf(int32_t* values, int count);

    FilterStages m_stages;  // stages 1 ... 3, null when absent
    CSignTapPredictor m_taps;
    TapKernelSet m_tapKernels;  // chosen for this processor
    int32_t m_lastA = 0;        // the previous output
};

class CPredictorDecompressNormal3930to3950 final : public IPredictorDecompress {
public:
    explicit CPredictorDecompressNormal3930to3950(int level);
    ~CPredictorDecompressNormal3930to3950() override;

    // The cross input is not used by this generation.
    int32_t FromResidual(int32_t residual, int32_t crossInput) override;
    int Restart() override;
    // FromResidual over a slice, in place.
    void FromResiduals(int32_t* values, int count);

    // For tests: the adaptive coefficients a0 ... a3.
    const int32_t* ACoefficients() const { return m_a; }

private:
    FilterStages m_stages;  // stages 1 ... 3, null when absent
    CSlidingWindow<int32_t> m_aHistory;
    int32_t m_a[4] = {};
    int32_t m_lastA = 0;
    int m_steps = 0;
};
