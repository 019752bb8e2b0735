// The names that stand for the program's standard streams, and the one
// ASCII case-insensitive comparison of names.
#pragma once

#include <string_view>

// "-" or "/dev/stdin": where a file is read, standard input.
bool IsStandardInputName(const char* name);
// "-" or "/dev/stdout": where a file is written, standard output.
bool IsStandardOutputName(const char* name);
// Any of the three.
bool IsStandardStreamName(const char* name);

// Equal but for the case of the letters A to Z, whatever the locale.
bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b);
