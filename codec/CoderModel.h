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

// The parameter after a step of the accumulator: one down below the
// parameter's threshold, one up from the next one on, never past 31 (the
// table's entries past 27 are 0). Computed without branches: a parameter
// that moves every few values would mispredict them.
inline int32_t NextCoderParam(int32_t param, uint32_t accumulator) {
    const int32_t LARGEST = 31;
    const bool down = accumulator < ParamThresholds[param];
    const bool below = param < LARGEST;
    const bool up = !down & below & (accumulator >= ParamThresholds[param + below]);
    return param + static_cast<int32_t>(up) - static_cast<int32_t>(down);
}
