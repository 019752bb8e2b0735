// The texts qortag prints and reads: JSON strings and the escaped
// NAME=VALUE lines of export and import files.
#pragma once

#include <string>

// A JSON string. UTF-8 passes through; a text that is not UTF-8 is taken as
// Latin-1, each byte the character of its value.
std::string JsonString(const std::string& text);
// NAME=VALUE lines escape the backslash, line feed and carriage return.
std::string EscapeLine(const std::string& text);
std::string UnescapeLine(const std::string& text);
