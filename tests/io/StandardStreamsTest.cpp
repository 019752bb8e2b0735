// The standard streams' names and the ASCII comparison of names.
#include <gtest/gtest.h>

#include <string>

#include "io/StandardStreams.h"

namespace {

TEST(StandardStreams, NamesStandForTheStreamOfTheirDirection) {
    const struct {
        const char* name;
        bool input, output;
    } cases[] = {
        {"-", true, true},
        {"/dev/stdin", true, false},
        {"/dev/stdout", false, true},
        {"/dev/stderr", false, false},
        {"--", false, false},
        {"", false, false},
        {"./-", false, false},
        {"/dev/stdin/", false, false},
        {"/DEV/STDIN", false, false},
        {nullptr, false, false},
    };
    for (const auto& c : cases) {
        // A null name cannot be handed on as text, so the trace gets a word for it.
        SCOPED_TRACE(c.name ? c.name : "null");
        EXPECT_EQ(c.input, IsStandardInputName(c.name));
        EXPECT_EQ(c.output, IsStandardOutputName(c.name));
        // A name counts as a standard stream when it serves at least one direction, which is why
        // /dev/stderr gives false in all three calls.
        EXPECT_EQ(c.input || c.output, IsStandardStreamName(c.name));
    }
}

TEST(StandardStreams, AsciiComparisonIgnoresOnlyTheCaseOfLetters) {
    const struct {
        // std::string carries its length, so a zero byte is part of the name: "a\0b" and "a\0c"
        // differ only behind the zero. '@' and '`' differ by 0x20 just as 'A' and 'a' do, so
        // setting that bit without a test for letters would wrongly match them.
        std::string a, b;
        bool equal;
    } cases[] = {
        {".vlk", ".VLK", true},
        {"Hip-Hop", "hIP-hOP", true},
        {"", "", true},
        {".vlk", ".vlk ", false},
        {"a", "", false},
        {"@", "`", false},  // next to A and a, not letters
        {"[", "{", false},
        {std::string("a\0b", 3), std::string("A\0B", 3), true},
        {std::string("a\0b", 3), std::string("a\0c", 3), false},
        {"\xC9", "\xE9", false},  // Latin-1 letters are not ASCII
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.a + " / " + c.b);
        EXPECT_EQ(c.equal, EqualIgnoringAsciiCase(c.a, c.b));
        // Both orders are tried, so folding the case of only one side would be caught.
        EXPECT_EQ(c.equal, EqualIgnoringAsciiCase(c.b, c.a));
    }
}

}  // namespace
