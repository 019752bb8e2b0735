// The texts of tag fields: UTF-8 as the own tag stores it, Latin-1 as ID3v1
// tags and older taggers do. Bytes to text only; what a field holds is left
// to the tag operations.
#pragma once

#include <cstddef>
#include <string>

// Length of the UTF-8 sequence at `p` (at most `left` bytes), 0 when the
// bytes there are not well-formed UTF-8.
size_t Utf8SequenceLength(const unsigned char* p, size_t left);
bool IsUtf8(const std::string& text);
// Latin-1's characters are the first 256 code points.
std::string Latin1ToUtf8(const std::string& text);
