// The steps of a tag edit on any CIO, for WriteFileTag and for the tag fuzz
// target: the plan made from the file as it is, and the new tail written
// behind a copy of its audio and read back.
#pragma once

#include <cstdint>
#include <vector>

#include "lib/qor.h"

class CIO;

struct TagEditPlan {
    int64_t audioEnd = 0;      // where the audio and WAV trailer end: what stays
    int trailerBytes = 0;      // the WAV trailer's, which must stay the same
    bool repairs = false;      // bytes torn off an edit are cut: the whole file is verified
    std::vector<unsigned char> newTail;  // the own tag's bytes, empty for none
    std::vector<QorTagField> stored;     // the fields as a reader will find them
};

// 0, or the codes of WriteFileTag for a file that cannot take the fields.
int PlanTagEdit(CIO* file, const std::vector<QorTagField>& fields, TagEditPlan* plan);
// `output` holds the first plan.audioEnd bytes of the planned file and is
// positioned at their end; writes the new tail and checks the result as any
// reader and decoder will see it. 0, or the codes of WriteFileTag.
int FinishTagEdit(CIO* output, const TagEditPlan& plan);
