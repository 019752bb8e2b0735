// The model shared by the range encoder and decoder: the per-channel
// adaptive state, the parameter thresholds and the 64-symbol overflow model.
#pragma once

#include <cstdint>

struct CoderAdaptState {
    int32_t param;         // start value 10
    uint32_t accumulator;  // start value 16384
};

enum : int {
    CODER_START_PARAM = 10,
    CODER_START_ACCUMULATOR = 16384,
    OVERFLOW_SYMBOLS = 64,
    OVERFLOW_ESCAPE = 63,
};

extern const uint32_t ParamThresholds[32];
extern const uint32_t OverflowFrequencies[OVERFLOW_SYMBOLS];
extern const uint32_t OverflowCumulative[OVERFLOW_SYMBOLS + 1];  // [64] = 65536
