// The filter stages of each compression level: one table for the
// compression and decompression predictors, so the two can never disagree.
#pragma once

#include <memory>

#include "codec/SignLmsFilter.h"

enum : int { MAX_FILTER_STAGES = 3 };

typedef std::unique_ptr<CSignLmsFilter> FilterStages[MAX_FILTER_STAGES];

// Whether the level is one of 1000 ... 6000 in steps of 1000.
bool IsSupportedLevel(int level);

// Builds the stages of a level in the order the compressor runs them, null
// where the level has fewer. Throws the int 1 for a level other than
// 1000 ... 6000 in steps of 1000.
void BuildFilterStages(int level, FilterStages& stages);

// Reset of every present stage, at the start of a frame.
void ResetFilterStages(FilterStages& stages);
