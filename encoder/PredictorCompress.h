// The compression predictor of one channel: first-order difference, the
// adaptive 4 + 5 tap stage and up to three filter stages by level.
#pragma once

#include <cstdint>

class IPredictorCompress {
public:
    virtual ~IPredictorCompress() = default;
    virtual int32_t ToResidual(int32_t a, int32_t b) = 0;
    virtual int Restart() = 0;
};

// CPredictorCompressNormal(int level): throws the int 1 for a level other
// than 1000 ... 6000 in steps of 1000. Declared in this header by its
// implementer.
