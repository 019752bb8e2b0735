// The level table of the filter stages: order and shift of each stage.
#include "codec/FilterStages.h"

#include "lib/ErrorCodes.h"

namespace {

struct StageShape {
    int order;  // 0: no such stage
    int shift;
};

// Row = level / 1000.
const StageShape LEVEL_STAGES[7][MAX_FILTER_STAGES] = {
    {{0, 0}, {0, 0}, {0, 0}},           // (no level 0)
    {{0, 0}, {0, 0}, {0, 0}},           // 1000 fast
    {{16, 11}, {0, 0}, {0, 0}},         // 2000 normal
    {{64, 11}, {0, 0}, {0, 0}},         // 3000 high
    {{256, 13}, {32, 10}, {0, 0}},      // 4000 extra high
    {{1024, 15}, {256, 13}, {0, 0}},    // 5000 insane
    {{1024, 15}, {256, 13}, {16, 11}},  // 6000 braindead
};

}  // namespace

bool IsSupportedLevel(int level) {
    return level >= 1000 && level <= 6000 && level % 1000 == 0;
}

void BuildFilterStages(int level, FilterStages& stages) {
    if (!IsSupportedLevel(level)) throw int(CODEC_ERROR_UNSUPPORTED);
    for (int i = 0; i < MAX_FILTER_STAGES; ++i) {
        const StageShape& shape = LEVEL_STAGES[level / 1000][i];
        stages[i].reset(shape.order != 0 ? new CSignLmsFilter(shape.order, shape.shift) : nullptr);
    }
}

void ResetFilterStages(FilterStages& stages) {
    for (auto& stage : stages) {
        if (stage) stage->Reset();
    }
}
