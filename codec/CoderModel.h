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

// The tables of the residual code; encoder and decoder must agree on every
// entry. In the header, so that the decoder's compares multiply by constants
// rather than load the bounds.
// clang-format off
// Entry k is the lower bound of the accumulator for param k.
inline constexpr uint32_t ParamThresholds[32] = {
    0u, 32u, 64u, 128u, 256u, 512u, 1024u, 2048u,
    4096u, 8192u, 16384u, 32768u, 65536u, 131072u, 262144u, 524288u,
    1048576u, 2097152u, 4194304u, 8388608u, 16777216u, 33554432u, 67108864u, 134217728u,
    268435456u, 536870912u, 1073741824u, 2147483648u, 0u, 0u, 0u, 0u,
};

inline constexpr uint32_t OverflowFrequencies[OVERFLOW_SYMBOLS] = {
    14824u, 13400u, 11124u, 8507u, 6139u, 4177u, 2755u, 1756u,
    1104u, 677u, 415u, 248u, 150u, 89u, 54u, 31u,
    19u, 11u, 7u, 4u, 2u, 1u, 1u, 1u,
    1u, 1u, 1u, 1u, 1u, 1u, 1u, 1u,
    1u, 1u, 1u, 1u, 1u, 1u, 1u, 1u,
    1u, 1u, 1u, 1u, 1u, 1u, 1u, 1u,
    1u, 1u, 1u, 1u, 1u, 1u, 1u, 1u,
    1u, 1u, 1u, 1u, 1u, 1u, 1u, 1u,
};

// Sums of the frequencies of all smaller symbols, closed by the total.
inline constexpr uint32_t OverflowCumulative[OVERFLOW_SYMBOLS + 1] = {
    0u, 14824u, 28224u, 39348u, 47855u, 53994u, 58171u, 60926u,
    62682u, 63786u, 64463u, 64878u, 65126u, 65276u, 65365u, 65419u,
    65450u, 65469u, 65480u, 65487u, 65491u, 65493u, 65494u, 65495u,
    65496u, 65497u, 65498u, 65499u, 65500u, 65501u, 65502u, 65503u,
    65504u, 65505u, 65506u, 65507u, 65508u, 65509u, 65510u, 65511u,
    65512u, 65513u, 65514u, 65515u, 65516u, 65517u, 65518u, 65519u,
    65520u, 65521u, 65522u, 65523u, 65524u, 65525u, 65526u, 65527u,
    65528u, 65529u, 65530u, 65531u, 65532u, 65533u, 65534u, 65535u,
    65536u,
};
// clang-format on

// Where each parameter steps: down below `down`, up from `up` on. The step
// up needs the accumulator at both thresholds, since the table's entries
// past 27 are 0; 31 never steps up, which only a 64-bit bound can say.
struct CoderParamStep {
    uint32_t down;
    uint64_t up;
};

constexpr CoderParamStep CoderParamStepOf(int param) {
    const uint32_t next = param < 31 ? ParamThresholds[param + 1] : 0;
    const uint32_t both = next > ParamThresholds[param] ? next : ParamThresholds[param];
    return CoderParamStep{ParamThresholds[param],
                          param < 31 ? uint64_t{both} : uint64_t{1} << 32};
}

struct CoderParamSteps {
    CoderParamStep of[32];
};

constexpr CoderParamSteps MakeCoderParamSteps() {
    CoderParamSteps steps{};
    for (int param = 0; param < 32; ++param) steps.of[param] = CoderParamStepOf(param);
    return steps;
}

inline constexpr CoderParamSteps CODER_PARAM_STEPS = MakeCoderParamSteps();

// The parameter after a step of the accumulator: one down below the
// parameter's threshold, one up from the next one on, never past 31 (the
// table's entries past 27 are 0). Computed without branches: a parameter
// that moves every few values would mispredict them.
inline int32_t NextCoderParam(int32_t param, uint32_t accumulator) {
    const CoderParamStep& step = CODER_PARAM_STEPS.of[static_cast<uint32_t>(param)];
    const bool down = accumulator < step.down;
    const bool up = uint64_t{accumulator} >= step.up;
    return param + static_cast<int32_t>(up) - static_cast<int32_t>(down);
}
