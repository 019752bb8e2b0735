// Fuzz target for tags: any bytes as a file. Reading must keep inside the
// file. The product's tag writer (the steps of WriteFileTag, on in-memory
// files) either refuses an edit or leaves every byte of the audio region as
// it was, followed by a tag that reads back as written.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzIO.h"
#include "format/MetaTag.h"
#include "lib/TagOperations.h"
#include "support/TagFields.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

std::vector<QorTagField> Fields(CMetaTag& tag) {
    std::vector<QorTagField> fields;
    CMetaTagField* field = nullptr;
    for (bool restart = true; tag.NextField(restart, &field); restart = false) {
        QorTagField plain;
        plain.name = field->GetName();
        plain.value.assign(reinterpret_cast<const char*>(field->GetValue()),
                           static_cast<size_t>(field->GetValueSize()));
        plain.flags = field->GetFlags();
        fields.push_back(plain);
        char text[300];
        int capacity = sizeof text;
        Check(tag.GetFieldText(field->GetName(), text, &capacity) == 0);
        Check(capacity >= 0 && capacity <= static_cast<int>(sizeof text));
    }
    Check(fields.size() <= MAX_TAG_FIELDS);
    return fields;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    CFuzzIO io(data, size);
    std::vector<QorTagField> fields;
    {
        CMetaTag tag(&io);
        const int span = tag.TagSpanBytes();
        Check(span >= 0 && span <= 16777216);
        Check(io.Tell() == 0);
        fields = Fields(tag);
    }
    // The edit: no tag at all, or the fields found plus one whose bytes come
    // from the input, so that both growing and shrinking tails are tried.
    if (size > 0 && (data[size - 1] & 1)) {
        fields.clear();
    } else {
        QorTagField extra;
        extra.name = "Fuzz";
        extra.value.assign(reinterpret_cast<const char*>(data), size < 64 ? size : 64);
        extra.flags = size > 1 ? data[1] : 0;
        fields.push_back(extra);
    }
    TagEditPlan plan;
    if (PlanTagEdit(&io, fields, &plan) != 0) return 0;
    Check(plan.audioEnd > 0 && plan.audioEnd <= static_cast<int64_t>(size));
    const size_t audio = static_cast<size_t>(plan.audioEnd);
    CFuzzIO output(data, audio);
    Check(output.Seek(static_cast<int>(audio), SEEK_FROM_START) == 0);
    if (FinishTagEdit(&output, plan) != 0) return 0;
    const std::vector<uint8_t>& written = output.bytes();
    Check(written.size() == audio + plan.newTail.size());
    Check(std::memcmp(written.data(), data, audio) == 0);
    CMetaTag again(&output);
    Check(qortest::SameTagFields(Fields(again), plan.stored));
    return 0;
}
