// The decompression predictors: the exact inverse of the compression
// predictor for versions 3950 and newer, and the older single-input one.
#pragma once

#include <cstdint>

class IPredictorDecompress {
public:
    virtual ~IPredictorDecompress() = default;
    virtual int32_t FromResidual(int32_t residual, int32_t crossInput) = 0;
    virtual int Restart() = 0;
};

// CPredictorDecompress3950toCurrent(int level) and
// CPredictorDecompressNormal3930to3950(int level): both throw the int 1 for
// an unsupported level. Declared in this header by their implementer.
