/*
 * Recognises standard stream names by exact, case-sensitive comparison, with null matching none.
 * Since "-" passes both the input and the output test, the caller must pick the test by direction.
 */
#include "io/StandardStreams.h"

#include <cstring>

namespace {

char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

bool IsStandardInputName(const char* name) {
    return name && (std::strcmp(name, "-") == 0 || std::strcmp(name, "/dev/stdin") == 0);
}

bool IsStandardOutputName(const char* name) {
    return name && (std::strcmp(name, "-") == 0 || std::strcmp(name, "/dev/stdout") == 0);
}

bool IsStandardStreamName(const char* name) {
    return IsStandardInputName(name) || IsStandardOutputName(name);
}

bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
    // Equal sizes keep both indexes below in range.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    }
    return true;
}
