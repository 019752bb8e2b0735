// The compression levels and their filter stages: one table for the
// compression and decompression predictors, so the two can never disagree.
#pragma once

#include <memory>

#include "codec/SignLmsFilter.h"

enum : int { MAX_FILTER_STAGES = 3 };

// The levels are 1000, 2000, ... LEVEL_COUNT * 1000.
enum : int { LEVEL_COUNT = 6 };

typedef std::unique_ptr<CSignLmsFilter> FilterStages[MAX_FILTER_STAGES];

// Whether the level is one of 1000 ... 6000 in steps of 1000.
bool IsSupportedLevel(int level);

// "fast" ... "braindead"; nullptr for a level IsSupportedLevel refuses.
const char* LevelName(int level);

// Builds the stages of a level in the order the compressor runs them, null
// where the level has fewer. Throws CODEC_ERROR_UNSUPPORTED for a level that
// IsSupportedLevel refuses.
void BuildFilterStages(int level, FilterStages& stages);

// Reset of every present stage, at the start of a frame.
void ResetFilterStages(FilterStages& stages);
