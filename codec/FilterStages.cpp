// The level table: the name of each level and the order and shift of its
// filter stages.
#include "codec/FilterStages.h"

#include "lib/ErrorCodes.h"

namespace {

// Maps a level code to a table row and turns that row into filter objects. BuildFilterStages fills
// every slot, with null where the order is 0, and ResetFilterStages relies on that null to skip
// absent stages.
struct StageShape {
    int order;  // 0: no such stage
    int shift;
};

struct LevelRow {
    const char* name;
    StageShape stages[MAX_FILTER_STAGES];
};

// Row = level / 1000 - 1.
const LevelRow LEVELS[LEVEL_COUNT] = {
    {"fast", {{0, 0}, {0, 0}, {0, 0}}},                // 1000
    {"normal", {{16, 11}, {0, 0}, {0, 0}}},            // 2000
    {"high", {{64, 11}, {0, 0}, {0, 0}}},              // 3000
    {"extra high", {{256, 13}, {32, 10}, {0, 0}}},     // 4000
    {"insane", {{1024, 15}, {256, 13}, {0, 0}}},       // 5000
    {"braindead", {{1024, 15}, {256, 13}, {16, 11}}},  // 6000
};

}  // namespace

bool IsSupportedLevel(int level) {
    // The remainder test matters: 2500 would otherwise divide down to the row of 2000.
    return level >= 1000 && level <= LEVEL_COUNT * 1000 && level % 1000 == 0;
}

const char* LevelName(int level) {
    return IsSupportedLevel(level) ? LEVELS[level / 1000 - 1].name : nullptr;
}

void BuildFilterStages(int level, FilterStages& stages) {
    // Thrown before any slot is touched, so the caller's stages stay as they were.
    if (!IsSupportedLevel(level)) throw int(CODEC_ERROR_UNSUPPORTED);
    for (int i = 0; i < MAX_FILTER_STAGES; ++i) {
        const StageShape& shape = LEVELS[level / 1000 - 1].stages[i];
        // Replacing a slot also frees the filter it held before.
        stages[i].reset(shape.order != 0 ? new CSignLmsFilter(shape.order, shape.shift) : nullptr);
    }
}

void ResetFilterStages(FilterStages& stages) {
    for (auto& stage : stages) {
        if (stage) stage->Reset();
    }
}
