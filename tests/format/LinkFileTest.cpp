// Link files: the four keys in exact case anywhere in the first 1023 bytes,
// block numbers, and the image name resolved against the link file's folder.
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <string>

#include "format/LinkFile.h"
#include "support/TestSupport.h"

namespace {

// One of the four required keys. The reader searches for this text as it stands, so one changed
// character would turn the cases that should parse into refused ones.
const char kSignature[] = "[Ormalt's Audio Image Link File]";

// Takes the block numbers as strings so that a case can pass text that is no plain number, such as
// "+8x". The line break after the image name is what ends that name.
std::string Link(const std::string& image, const std::string& start, const std::string& finish) {
    return std::string(kSignature) + "\nImage File=" + image + "\nStart Block=" + start +
           "\nFinish Block=" + finish + "\n";
}

// Holds the image name as a std::string because the CLinkFile it is read from is gone once ParseAt
// returns.
struct Parsed {
    int start;
    int finish;
    std::string image;
};

// Goes through a real file because the path matters as well as the text: a bare image name is
// resolved against the folder in path. A file left by an earlier case is overwritten.
Parsed ParseAt(const std::string& path, const std::string& text) {
    qortest::WriteFile(path, qortest::Bytes(text.begin(), text.end()));
    CLinkFile link(path.c_str());
    return {link.GetStartBlock(), link.GetFinishBlock(), link.GetImageFile()};
}

}  // namespace

TEST(LinkFile, ParsesKeysAndValues) {
    qortest::TempDir dir;
    const std::string path = dir.File("track1.vlk");
    // Only "12" of the finish block's digits lie inside the first 1023 bytes.
    std::string cut = std::string(kSignature) + "\nImage File=a.veq\nStart Block=5\n";
    // "Finish Block=" has 13 characters, so 15 leaves room for it and two digits. The key starts
    // at offset 1008, "12" fills offsets 1021 and 1022, and "345" falls outside.
    cut += std::string(1023 - cut.size() - 15, '-') + "Finish Block=12345";
    struct Case {
        const char* name;
        std::string text;
        Parsed expected;
    };
    // One missing key refuses the whole file and gives 0, 0 and an empty name. A bad number does
    // not: "abc" reads as 0 and the name is kept. So a 0 or an empty name alone does not show that
    // a file was refused.
    const Case cases[] = {
        {"canonical", Link("disc.veq", "10", "20"), {10, 20, "disc.veq"}},
        {"other order and lines",
         "junk\r\nFinish Block=7\r\n\r\nStart Block=3\r\nmore\r\nImage File=x.veq\r\n" +
             std::string(kSignature),
         {3, 7, "x.veq"}},
        {"finish key missing, keys inside other text",
         std::string("a") + kSignature + "bImage File=y.veqStart Block=1",
         {0, 0, ""}},
        {"blank then 42", Link("d.veq", " 42", "-1"), {42, -1, "d.veq"}},
        {"letters give 0", Link("d.veq", "abc", "+8x"), {0, 8, "d.veq"}},
        {"out of range stops at the limit",
         Link("d.veq", "99999999999", "-99999999999"),
         {INT_MAX, INT_MIN, "d.veq"}},
        {"first occurrence counts",
         Link("first.veq", "1", "2") + Link("second.veq", "3", "4"),
         {1, 2, "first.veq"}},
        {"name at the end of the text",
         std::string(kSignature) + "Start Block=1Finish Block=2Image File=end.veq",
         {1, 2, "end.veq"}},
        {"name with a drive and backslashes",
         Link("d:\\rips\\disc.veq", "0", "0"),
         {0, 0, "d:\\rips\\disc.veq"}},
        {"empty name", Link("", "4", "5"), {4, 5, ""}},
        {"lower-case key",
         std::string(kSignature) + "\nImage File=a.veq\nstart block=10\n" + "Finish Block=20\n",
         {0, 0, ""}},
        {"signature missing", "Image File=a.veq\nStart Block=1\nFinish Block=2\n", {0, 0, ""}},
        {"zero byte ends the text", std::string("x\0", 2) + Link("a.veq", "1", "2"), {0, 0, ""}},
        {"keys beyond 1023 bytes", std::string(1023, ' ') + Link("a.veq", "1", "2"), {0, 0, ""}},
        {"value cut at 1023 bytes", cut, {5, 12, "a.veq"}},
    };
    // Proves the padding sum: exactly the three digits "345" lie past the limit.
    ASSERT_EQ(1023u + 3, cut.size());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Parsed p = ParseAt(path, c.text);
        EXPECT_EQ(c.expected.start, p.start);
        EXPECT_EQ(c.expected.finish, p.finish);
        EXPECT_EQ(c.expected.image, p.image);
    }

    // A file that cannot be opened looks the same to the caller as a refused one.
    CLinkFile missing(dir.File("missing.vlk").c_str());
    EXPECT_EQ(0, missing.GetStartBlock());
    EXPECT_EQ(0, missing.GetFinishBlock());
    EXPECT_STREQ("", missing.GetImageFile());
}

TEST(LinkFile, BareImageNamesReferToTheLinkFilesFolder) {
    // On this system a backslash is an ordinary character of a file name, so
    // "music\track1.vlk" is a file whose name holds the folder "music\".
    qortest::TempDir dir;
    const std::string backslashed = dir.File("music\\track1.vlk");
    struct Case {
        const char* name;
        std::string linkPath;
        std::string image;
        std::string expected;
    };
    // The folder is the link path up to and including its last backslash. A link path without one
    // yields no folder, so "disc.veq" comes back unchanged. In the image name, too, a backslash
    // alone marks a path, which is why "sub/disc.veq" still gets the folder put before it.
    const Case cases[] = {
        {"bare name, backslash in link name", backslashed, "disc.veq", dir.File("music\\disc.veq")},
        {"bare name, plain link name", dir.File("track1.vlk"), "disc.veq", "disc.veq"},
        {"forward slash is no separator", backslashed, "sub/disc.veq",
         dir.File("music\\sub/disc.veq")},
        {"name with a backslash is kept", backslashed, "d:\\rips\\disc.veq", "d:\\rips\\disc.veq"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, ParseAt(c.linkPath, Link(c.image, "1", "2")).image);
    }
}

TEST(LinkFile, RefusesAResolvedNameBeyond4095Characters) {
    qortest::TempDir dir;
    // The other text takes 73 characters, so a 900-character name gives 973 and stays inside the
    // 1023 bytes that are read.
    const size_t imageLength = 900;
    const std::string image(imageLength, 'i');
    const std::string text =
        std::string(kSignature) + "\nStart Block=1\nFinish Block=2\nImage File=" + image;
    ASSERT_LE(text.size(), 1023u);
    // The two lengths are 3195 and 3196, which resolve to 4095 characters, the longest accepted
    // name, and 4096, the first one refused.
    for (size_t folderLength : {size_t(4095) - imageLength, size_t(4096) - imageLength}) {
        SCOPED_TRACE(folderLength);
        // Nested folders, then a file name whose part up to its backslash
        // makes the link file's folder exactly folderLength characters long.
        std::string folder = dir.path();
        // Each round adds 101 characters, and the loop stops with 101 to 201 still to fill. That
        // keeps the final file name, at most 205 characters, within the usual limit of 255.
        while (folder.size() + 101 + 100 < folderLength) {
            folder += "/" + std::string(100, 'd');
            std::filesystem::create_directory(folder);
        }
        // The 2 stands for the slash and the backslash around the filler.
        const std::string prefix = "/" + std::string(folderLength - folder.size() - 2, 'p') + "\\";
        const std::string linkPath = folder + prefix + "x.vlk";
        ASSERT_EQ(folderLength, linkPath.size() - 5);
        const Parsed p = ParseAt(linkPath, text);
        if (folderLength + imageLength <= 4095) {
            EXPECT_EQ(folder + prefix + image, p.image);
            EXPECT_EQ(1, p.start);
        } else {
            // The block numbers were readable as 1 and 2, yet a name that is too long clears them
            // as well.
            EXPECT_EQ("", p.image);
            EXPECT_EQ(0, p.start);
            EXPECT_EQ(0, p.finish);
        }
    }
}
