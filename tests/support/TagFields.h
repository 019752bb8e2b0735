// Comparing tag field lists, for the tests and for the fuzz targets, which
// build with no more than a header of it.
#pragma once

#include <cstddef>
#include <vector>

#include "lib/qor.h"

namespace qortest {

// The same fields in the same order: names, values and flags alike.
inline bool SameTagFields(const std::vector<QorTagField>& a, const std::vector<QorTagField>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].name != b[i].name || a[i].value != b[i].value || a[i].flags != b[i].flags)
            return false;
    }
    return true;
}

}  // namespace qortest
