// A text field made by MakeTextTagField lists as text; the same bytes set
// without their terminating zero list as binary.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/qor.h"
#include "support/TestSupport.h"

using namespace qortest;

// Both fields hold the same six letters and are written by one WriteFileTag call, so only the
// value's length and the flags can make their listings differ.
TEST(TextTagField, ListsAsTextWhereTheBareValueListsAsBinary) {
    TempDir dir;
    WavSpec spec;
    spec.pcm = NoisePcm(2, 16, 1000, 5, 1000);
    WriteFile(dir.File("in.wav"), MakeWav(spec));
    const std::string file = dir.File("x.veq");
    int percent = 0, kill = 0;
    ASSERT_EQ(0, RunCompress(dir.File("in.wav").c_str(), file.c_str(), 1000, &percent, nullptr,
                             &kill));

    QorTagField bare;
    bare.name = "Title";
    bare.value = "Newbie";
    const QorTagField made = MakeTextTagField("Artist", "Newbie");
    // The explicit length 7 matters: built from the literal alone, the string would stop at the
    // zero and hold 6 bytes.
    EXPECT_EQ(std::string("Newbie\0", 7), made.value);
    EXPECT_EQ(QOR_TAG_ITEM_TEXT, made.flags & QOR_TAG_ITEM_KIND_MASK);
    ASSERT_EQ(0, WriteFileTag(file.c_str(), {made, bare}));

    const std::string out = dir.File("list.txt");
    ASSERT_EQ(0, RunShell(std::string(QORTAG_BINARY) + " " + Quote(file) + " >" + Quote(out)));
    const Bytes bytes = ReadFile(out);
    const std::string listing(bytes.begin(), bytes.end());
    EXPECT_NE(std::string::npos, listing.find("Artist=Newbie\n")) << listing;
    // Six bytes is the bare value without a zero; the listing reports a size instead of printing
    // the letters.
    EXPECT_NE(std::string::npos, listing.find("Title: binary, 6 bytes")) << listing;
}
