// Tables of the residual code; encoder and decoder must agree on every entry.
#include "codec/CoderModel.h"

// clang-format off
// Entry k is the lower bound of the accumulator for param k.
const uint32_t ParamThresholds[32] = {
    0u, 32u, 64u, 128u, 256u, 512u, 1024u, 2048u,
    4096u, 8192u, 16384u, 32768u, 65536u, 131072u, 262144u, 524288u,
    1048576u, 2097152u, 4194304u, 8388608u, 16777216u, 33554432u, 67108864u, 134217728u,
    268435456u, 536870912u, 1073741824u, 2147483648u, 0u, 0u, 0u, 0u,
};

const uint32_t OverflowFrequencies[OVERFLOW_SYMBOLS] = {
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
const uint32_t OverflowCumulative[OVERFLOW_SYMBOLS + 1] = {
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
