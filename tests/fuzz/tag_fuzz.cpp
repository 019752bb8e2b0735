// Fuzz target for tags: any bytes as the end of a file. Reading must keep
// inside the file; an own tag saved from the fields read must read back the
// same; removing tags never makes the file longer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzIO.h"
#include "format/MetaTag.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

struct FieldCopy {
    std::string name;
    std::vector<unsigned char> value;
    uint32_t flags;
    bool operator==(const FieldCopy& o) const {
        return name == o.name && value == o.value && flags == o.flags;
    }
};

std::vector<FieldCopy> Fields(CMetaTag& tag) {
    std::vector<FieldCopy> fields;
    CMetaTagField* field = nullptr;
    for (bool restart = true; tag.NextField(restart, &field); restart = false) {
        const unsigned char* value = field->GetValue();
        fields.push_back({field->GetName(),
                          std::vector<unsigned char>(value, value + field->GetValueSize()),
                          field->GetFlags()});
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
    std::vector<FieldCopy> fields;
    {
        CMetaTag tag(&io);
        const int span = tag.TagSpanBytes();
        Check(span >= 0 && span <= 16777216);
        Check(io.Tell() == 0);
        fields = Fields(tag);
        unsigned char record[ID3V1_TAG_BYTES];
        tag.MakeId3v1(record);
        if (tag.Save(false) != 0) return 0;
        Check(io.Tell() == 0);
    }
    {
        CMetaTag again(&io);
        if (again.HasOwnTag()) Check(Fields(again) == fields);
        const size_t before = io.bytes().size();
        again.Remove(true);
        Check(io.bytes().size() <= before);
        again.Save(true);
    }
    return 0;
}
