// UTF-8 checked sequence by sequence (overlong forms, surrogates and values
// past the last code point refused) and Latin-1 widened to UTF-8.
#include "format/TagText.h"

#include <cstdint>

// Reads p[0] before looking at `left`, so the caller must have at least one byte there.
size_t Utf8SequenceLength(const unsigned char* p, size_t left) {
    const unsigned char c = p[0];
    size_t length;
    uint32_t code;
    if (c < 0x80) return 1;
    // C0 and C1 could only begin overlong forms of ASCII, so they end in the final branch with
    // stray continuation bytes.
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
        code = c & 0x1Fu;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        code = c & 0x0Fu;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        code = c & 0x07u;
    } else {
        return 0;
    }
    if (left < length) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((p[i] & 0xC0u) != 0x80u) return 0;
        code = (code << 6) | (p[i] & 0x3Fu);
    }
    // Indexed by length: the smallest code that needs that many bytes. E0 80 80 decodes to 0,
    // below 0x800, and is refused.
    const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < smallest[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return 0;
    return length;
}

bool IsUtf8(const std::string& text) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
    for (size_t at = 0; at < text.size();) {
        const size_t length = Utf8SequenceLength(p + at, text.size() - at);
        // A zero length would also keep `at` from advancing. Empty text never gets here and counts
        // as valid.
        if (length == 0) return false;
        at += length;
    }
    return true;
}

std::string Latin1ToUtf8(const std::string& text) {
    std::string out;
    for (char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            out += c;
        } else {
            // Two bytes suffice up to FF: E9 becomes C3 A9.
            out += static_cast<char>(0xC0 | (byte >> 6));
            out += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return out;
}
