// The public level rule and names: the codec's level table, which builds each
// level's filter stages, is the one place they are written.
#include "codec/FilterStages.h"
#include "lib/qor.h"

static_assert(COMPRESSION_LEVEL_FAST == 1000 && COMPRESSION_LEVEL_BRAINDEAD == LEVEL_COUNT * 1000,
              "the public levels are the codec's");

bool QorIsValidLevel(int level) {
    return IsSupportedLevel(level);
}

const char* QorLevelName(int level) {
    return LevelName(level);
}
