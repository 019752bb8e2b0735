// Tags at the end of a file: ID3v1 records and own tags read from bytes,
// damaged own tags contained, fields set and removed, ID3v1 records made,
// and tags saved to and removed from files.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "format/FileLayout.h"
#include "format/MetaTag.h"
#include "support/MemoryIO.h"
#include "support/TagTailWriter.h"
#include "support/TestSupport.h"

using qortest::Bytes;
using qortest::CMemoryIO;
using qortest::Concat;

namespace {

// The value is raw bytes, so a text value must bring its own terminator, as Text() adds by
// default.
struct Item {
    std::string name;
    Bytes value;
    uint32_t flags;
};

// The leading size counts the value alone. A reader finds where the value starts by looking for
// the zero byte that ends the name, so a name without one makes the item unreadable.
Bytes ItemBytes(const Item& item) {
    Bytes out;
    qortest::AppendLE32(&out, uint32_t(item.value.size()));
    qortest::AppendLE32(&out, item.flags);
    out.insert(out.end(), item.name.begin(), item.name.end());
    out.push_back(0);
    out.insert(out.end(), item.value.begin(), item.value.end());
    return out;
}

// Makes 32 bytes: 8 of text, four 32-bit numbers and 8 zeros. The size and count are signed so
// that tests can store negative ones, and nothing here checks them against the items.
Bytes Footer(int32_t version, int32_t size, int32_t count) {
    Bytes out;
    qortest::AppendText(&out, "VEQTAGEX");
    qortest::AppendLE32(&out, uint32_t(version));
    qortest::AppendLE32(&out, uint32_t(size));
    qortest::AppendLE32(&out, uint32_t(count));
    qortest::AppendLE32(&out, 0);
    out.insert(out.end(), 8, 0);
    return out;
}

// Items followed by a footer that counts them.
Bytes OwnTag(const std::vector<Item>& items) {
    Bytes out;
    for (const Item& item : items) {
        Bytes b = ItemBytes(item);
        out.insert(out.end(), b.begin(), b.end());
    }
    // The stored size covers the items and the footer, hence the added 32, so a tag without items
    // has size 32.
    Bytes footer = Footer(1000, int32_t(out.size() + 32), int32_t(items.size()));
    out.insert(out.end(), footer.begin(), footer.end());
    return out;
}

// The terminator becomes part of the value and of its size: "abc" gives 4 bytes.
Bytes Text(const char* text, bool terminated = true) {
    Bytes out(text, text + std::strlen(text));
    if (terminated) out.push_back(0);
    return out;
}

// Texts are copied without a terminator over a record of blanks, so the reader has to trim them.
// Title and artist may have at most 30 characters each, since a longer one would run into the next
// field. The zero at offset 125 ends the comment before the track byte at 126.
Bytes Id3v1(const char* title, const char* artist, uint8_t track, uint8_t genre) {
    Bytes tag(128, ' ');
    std::memcpy(tag.data(), "TAG", 3);
    std::memcpy(tag.data() + 3, title, std::strlen(title));
    std::memcpy(tag.data() + 33, artist, std::strlen(artist));
    std::memcpy(tag.data() + 63, "Album", 5);
    std::memcpy(tag.data() + 93, "1999", 4);
    std::memcpy(tag.data() + 97, "A comment", 9);
    tag[125] = 0;
    tag[126] = track;
    tag[127] = genre;
    return tag;
}

std::string Field(CMetaTag& tag, const char* name) {
    char buffer[300] = {};
    int capacity = sizeof buffer - 1;
    if (tag.GetFieldText(name, buffer, &capacity) != 0) return "<none>";
    return std::string(buffer, size_t(capacity));
}

// Lists the names in the order the tag holds them, which several tests depend on. The first call
// passes true to begin at the first field, and later calls pass false to go on from there.
std::vector<std::string> Names(CMetaTag& tag) {
    std::vector<std::string> names;
    CMetaTagField* field = nullptr;
    for (bool restart = true; tag.NextField(restart, &field); restart = false) {
        names.push_back(field->GetName());
    }
    return names;
}

const Bytes kAudio(300, 0x33);  // what precedes the tag

}  // namespace

TEST(MetaTag, ReadsAnId3v1Record) {
    CMemoryIO io(Concat({kAudio, Id3v1("Hello", "Artist Name", 0, 17)}));
    CTagTailWriter tag(&io);
    EXPECT_TRUE(tag.HasId3v1());
    EXPECT_FALSE(tag.HasOwnTag());
    EXPECT_EQ(128, tag.TagSpanBytes());
    // This order is the reader's own: in the record itself the title comes before the artist.
    // Track 0 still produces a field.
    EXPECT_EQ(
        (std::vector<std::string>{"Artist", "Album", "Title", "Comment", "Year", "Track", "Genre"}),
        Names(tag));
    ASSERT_NE(nullptr, tag.FindField("Title"));
    // Five letters and a terminator: the 25 blanks that fill up the title are gone.
    EXPECT_EQ(6, tag.FindField("Title")->GetValueSize());
    EXPECT_EQ("Hello", Field(tag, "Title"));
    EXPECT_EQ("Artist Name", Field(tag, "Artist"));
    EXPECT_EQ("1999", Field(tag, "Year"));
    EXPECT_EQ("A comment", Field(tag, "Comment"));
    EXPECT_EQ("0", Field(tag, "Track"));
    EXPECT_EQ("Rock", Field(tag, "Genre"));
    EXPECT_EQ(nullptr, tag.FindField("title"));  // names are case-sensitive
}

// The genre byte is an index into a list of names that ends at 147, and from 148 on the text is
// "Undefined". The track byte is read as unsigned, so 255 gives "255" and not "-1".
TEST(MetaTag, MapsId3v1TrackAndGenreBytes) {
    struct Case {
        uint8_t track, genre;
        const char* trackText;
        const char* genreText;
    } cases[] = {
        {0, 0, "0", "Blues"},       {1, 17, "1", "Rock"},         {255, 147, "255", "SynthPop"},
        {9, 148, "9", "Undefined"}, {12, 200, "12", "Undefined"}, {3, 140, "3", "Contemporary C"},
        {4, 79, "4", "Hard Rock"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.genreText);
        CMemoryIO io(Concat({kAudio, Id3v1("T", "A", c.track, c.genre)}));
        CTagTailWriter tag(&io);
        EXPECT_EQ(c.trackText, Field(tag, "Track"));
        EXPECT_EQ(c.genreText, Field(tag, "Genre"));
    }
}

TEST(MetaTag, BlankId3v1TextsGiveNoField) {
    // The empty title leaves 30 blanks in the record, while the artist is zeroed below, so both
    // kinds of padding are covered. Neither yields a field with an empty value.
    Bytes record = Id3v1("", "", 1, 1);
    std::memset(record.data() + 33, 0, 30);  // zero-padded artist
    CMemoryIO io(Concat({kAudio, record}));
    CTagTailWriter tag(&io);
    EXPECT_EQ(nullptr, tag.FindField("Title"));
    EXPECT_EQ(nullptr, tag.FindField("Artist"));
    EXPECT_EQ("Album", Field(tag, "Album"));
}

// The last bytes of the file decide which tag is read. The span of 128 leaves out the own tag
// before the record, and the missing "Extra" shows that the fields of the two are not merged.
TEST(MetaTag, Id3v1AfterAnOwnTagHidesTheOwnTag) {
    const Bytes own = OwnTag({{"Artist", Text("abc"), 0}, {"Extra", Text("x"), 0}});
    CMemoryIO io(Concat({kAudio, own, Id3v1("Title", "Other", 5, 2)}));
    CTagTailWriter tag(&io);
    EXPECT_EQ(128, tag.TagSpanBytes());
    EXPECT_TRUE(tag.HasId3v1());
    EXPECT_FALSE(tag.HasOwnTag());
    EXPECT_EQ("Other", Field(tag, "Artist"));
    EXPECT_EQ(nullptr, tag.FindField("Extra"));
}

TEST(MetaTag, ReadsAnOwnTagWithItsFlagsAndBinaryValues) {
    // One item "Artist" with a three-letter text: 4 + 4 + 7 + 4 = 19 bytes.
    const Bytes one = OwnTag({{"Artist", Text("abc"), 0x12345678}});
    // 19 bytes of item and 32 of footer.
    ASSERT_EQ(51u, one.size());
    CMemoryIO io(Concat({kAudio, one}));
    CTagTailWriter tag(&io);
    EXPECT_TRUE(tag.HasOwnTag());
    EXPECT_EQ(51, tag.TagSpanBytes());
    CMetaTagField* artist = tag.FindField("Artist");
    ASSERT_NE(nullptr, artist);
    EXPECT_EQ(4, artist->GetValueSize());
    EXPECT_EQ(19, artist->GetStoredSize());
    // The four bytes of this value differ, so a wrong byte order would show.
    EXPECT_EQ(0x12345678u, artist->GetFlags());
    EXPECT_EQ("abc", Field(tag, "Artist"));

    // The zero in the middle would cut the value to two bytes if it were read as text.
    const Bytes binary = {1, 2, 0, 3};
    CMemoryIO io2(Concat({kAudio, OwnTag({{"Cover", binary, 2}, {"Empty", {}, 0}})}));
    CMetaTag tag2(&io2);
    ASSERT_NE(nullptr, tag2.FindField("Cover"));
    EXPECT_EQ(binary,
              Bytes(tag2.FindField("Cover")->GetValue(), tag2.FindField("Cover")->GetValue() + 4));
    ASSERT_NE(nullptr, tag2.FindField("Empty"));
    EXPECT_EQ(0, tag2.FindField("Empty")->GetValueSize());
}

// The accepted ranges include their ends: version up to 1000, item count up to 65536, size from 32
// to 16777216. A footer outside them is not taken for a tag and gives a span of 0.
TEST(MetaTag, FooterLimits) {
    // This item has 19 bytes, so 51 is the one size that matches the bytes in the file.
    const Bytes item = ItemBytes({"Artist", Text("abc"), 0});
    struct Case {
        const char* name;
        int32_t version, size, count;
        int span;
    } cases[] = {
        {"as written", 1000, 51, 1, 51},           {"older version", 1, 51, 1, 51},
        {"version 1001", 1001, 51, 1, 0},          {"item count 65536", 1000, 51, 65536, 51},
        {"item count 65537", 1000, 51, 65537, 0},  {"size 16777216", 1000, 16777216, 1, 16777216},
        {"size 16777217", 1000, 16777217, 1, 0},   {"size of the footer alone", 1000, 32, 0, 32},
        {"size below the footer", 1000, 31, 0, 0}, {"negative size", 1000, -100, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CMemoryIO io(Concat({kAudio, item, Footer(c.version, c.size, c.count)}));
        CTagTailWriter tag(&io);
        // The span repeats the size in the footer even where the file is shorter, as with
        // 16777216. With a count of 65536 the walk ends after the single item present, and that
        // item is kept.
        EXPECT_EQ(c.span, tag.TagSpanBytes());
        EXPECT_EQ(c.span != 0, tag.HasOwnTag());
        // Items are read only when the file holds the whole tag.
        const bool readable = c.span == 51;
        EXPECT_EQ(readable ? "abc" : "<none>", Field(tag, "Artist"));
    }
}

TEST(MetaTag, DamagedItemsEndTheWalkAndKeepEarlierFields) {
    const Bytes good = ItemBytes({"First", Text("1"), 0});
    Bytes longName = ItemBytes({std::string(256, 'n'), Text("v"), 0});
    // The longest name that is still accepted. The one of 256 letters above is refused together
    // with its item.
    Bytes longestName = ItemBytes({std::string(255, 'n'), Text("v"), 0});
    Bytes hugeValue = ItemBytes({"Huge", Text("v"), 0});
    // Overwrites the value size, the first four bytes of the item, and leaves the rest intact, so
    // the size alone is the damage.
    PutLE32(hugeValue.data(), 0x7FFFFFFF);
    Bytes negativeValue = ItemBytes({"Negative", Text("v"), 0});
    PutLE32(negativeValue.data(), 0xFFFFFFFF);
    Bytes valuePastEnd = ItemBytes({"Past", Text("vvvv"), 0});
    // The value has 5 bytes with its terminator. A size of 6 reaches one byte past the items, into
    // the footer.
    PutLE32(valuePastEnd.data(), 6);
    // Claims a value of 2 bytes, but the item area ends before any zero byte closes the name.
    const Bytes unterminatedName = {2, 0, 0, 0, 0, 0, 0, 0, 'a', 'b', 'c'};
    // Three bytes are too few for the 8 bytes of size and flags that start an item.
    const Bytes shortHead = {1, 0, 0};
    struct Case {
        const char* name;
        Bytes second;
        // The count written to the footer, which need not match the items present. A negative one
        // yields no fields even though the first item is sound.
        int items;
        std::vector<std::string> fields;
    } cases[] = {
        {"name of 255 bytes", longestName, 2, {"First", std::string(255, 'n')}},
        {"name of 256 bytes", longName, 2, {"First"}},
        {"value size beyond 31 bits", hugeValue, 2, {"First"}},
        {"negative value size", negativeValue, 2, {"First"}},
        {"value past the item area", valuePastEnd, 2, {"First"}},
        {"name past the item area", unterminatedName, 2, {"First"}},
        {"item head past the item area", shortHead, 2, {"First"}},
        {"more items counted than present", {}, 5, {"First"}},
        {"negative item count", {}, -3, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes items = Concat({good, c.second});
        Bytes footer = Footer(1000, int32_t(items.size() + 32), c.items);
        CMemoryIO io(Concat({kAudio, items, footer}));
        CTagTailWriter tag(&io);
        // Damage does not shorten the span, which comes from the footer and not from the items
        // that could be read.
        EXPECT_EQ(int(items.size() + 32), tag.TagSpanBytes());
        EXPECT_EQ(c.fields, Names(tag));
    }

    // A tag that claims more bytes than the file has is counted, without fields.
    Bytes footer = Footer(1000, 100000, 1);
    // The file has 48 bytes, 16 of item and 32 of footer, against the 100000 claimed.
    CMemoryIO io(Concat({good, footer}));
    CTagTailWriter tag(&io);
    EXPECT_EQ(100000, tag.TagSpanBytes());
    EXPECT_TRUE(Names(tag).empty());
}

TEST(MetaTag, ReadingRestoresThePositionAndSkipsShortFiles) {
    CMemoryIO io(Concat({kAudio, OwnTag({{"A", Text("b"), 0}})}));
    ASSERT_EQ(0, io.Seek(123, SEEK_FROM_START));
    CTagTailWriter tag(&io);
    // Asking for a field makes sure the tag has been read before the position is compared.
    EXPECT_EQ("b", Field(tag, "A"));
    EXPECT_EQ(123, io.Tell());

    // An empty file, a "TAG" start without the remaining 125 bytes, and 20 bytes, which is less
    // than a footer.
    const Bytes tiny[] = {{}, Bytes{'T', 'A', 'G'}, Bytes(20, 'x')};
    for (const Bytes& bytes : tiny) {
        CMemoryIO small(bytes);
        CMetaTag none(&small);
        EXPECT_EQ(0, none.TagSpanBytes());
        EXPECT_FALSE(none.HasId3v1());
    }
    // A file that is one ID3v1 record is a tag.
    CMemoryIO only(Id3v1("Only", "", 1, 1));
    CMetaTag record(&only);
    EXPECT_EQ(128, record.TagSpanBytes());
    EXPECT_EQ("Only", Field(record, "Title"));
}

TEST(MetaTag, SetFieldReplacesInPlaceAndRemovesKeepingOrder) {
    CMemoryIO io(kAudio);
    CTagTailWriter tag(&io);
    EXPECT_EQ(0, tag.SetField("Title", "t"));
    EXPECT_EQ(0, tag.SetField("Artist", "a"));
    EXPECT_EQ(0, tag.SetField("Album", "b"));
    EXPECT_EQ(0, tag.SetField("Artist", "new artist"));
    EXPECT_EQ((std::vector<std::string>{"Title", "Artist", "Album"}), Names(tag));
    // The ten characters of "new artist" and a terminator.
    EXPECT_EQ(11, tag.FindField("Artist")->GetValueSize());

    // With size -1 an empty text removes the field, and the call still returns -1. A caller
    // therefore cannot take -1 as a sign that the fields are unchanged.
    EXPECT_EQ(-1, tag.SetField("Artist", "", -1, 0));
    EXPECT_EQ((std::vector<std::string>{"Title", "Album"}), Names(tag));
    EXPECT_EQ(-1, tag.SetField("Missing", nullptr));
    EXPECT_EQ(-1, tag.SetField(nullptr, "x"));
    // Sizes below -1 are refused, and no field is added.
    EXPECT_EQ(-1, tag.SetField("Bad", "x", -2));
    EXPECT_EQ((std::vector<std::string>{"Title", "Album"}), Names(tag));

    // Values with a size are copied as they are, an empty one included.
    EXPECT_EQ(0, tag.SetField("Raw", "ab\0c", 4, 9));
    EXPECT_EQ(0, tag.SetField("Nothing", nullptr, 0));
    EXPECT_EQ(4, tag.FindField("Raw")->GetValueSize());
    EXPECT_EQ(9u, tag.FindField("Raw")->GetFlags());
    // Reading as text stops at the zero byte, although all four bytes are stored.
    EXPECT_EQ("ab", Field(tag, "Raw"));
    EXPECT_EQ(0, tag.FindField("Nothing")->GetValueSize());
    EXPECT_EQ("", Field(tag, "Nothing"));

    // Fixed-width text loses trailing blanks and zeros; all blanks removes.
    const unsigned char fixed[] = {'x', ' ', 'y', ' ', 0, ' '};
    // The last three characters are trimmed, while the blank between x and y stays.
    EXPECT_EQ(0, tag.SetFieldFromFixed("Title", fixed, 6));
    EXPECT_EQ("x y", Field(tag, "Title"));
    const unsigned char blanks[] = {' ', ' ', 0};
    // Unlike SetField with an empty text, this removal returns 0.
    EXPECT_EQ(0, tag.SetFieldFromFixed("Title", blanks, 3));
    EXPECT_EQ(nullptr, tag.FindField("Title"));
}

TEST(MetaTag, RefusesTheField257) {
    CMemoryIO io(kAudio);
    CTagTailWriter tag(&io);
    for (int i = 0; i < MAX_TAG_FIELDS; ++i) {
        // The numbers serve as distinct names. A repeated name would replace a field instead of
        // filling a new place.
        ASSERT_EQ(0, tag.SetField(std::to_string(i).c_str(), "v"));
    }
    EXPECT_EQ(-1, tag.SetField("one more", "v"));
    EXPECT_EQ(nullptr, tag.FindField("one more"));
    EXPECT_EQ(0, tag.SetField("7", "replaced"));  // replacing still works
    EXPECT_EQ("replaced", Field(tag, "7"));
    EXPECT_EQ(size_t(MAX_TAG_FIELDS), Names(tag).size());
}

TEST(MetaTag, GetFieldTextHonoursTheCapacity) {
    CMemoryIO io(kAudio);
    CTagTailWriter tag(&io);
    tag.SetField("Name", "Hello");
    struct Case {
        // Room in the buffer in bytes. The terminator is written if there is space left for it: 6
        // holds "Hello" with it, 5 holds the letters alone and the '#' after them stays.
        int capacity;
        const char* expected;  // buffer contents, '#' where untouched
        int capacityAfter;
    } cases[] = {
        {6, "Hello", 5},
        {5, "Hello###", 5},
        {2, "He######", 2},
        {0, "########", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.capacity);
        char buffer[9];
        std::memset(buffer, '#', 8);
        // Ends the string for the comparison below in the cases where the call writes no
        // terminator.
        buffer[8] = 0;
        int capacity = c.capacity;
        EXPECT_EQ(0, tag.GetFieldText("Name", buffer, &capacity));
        EXPECT_STREQ(c.expected, buffer);
        EXPECT_EQ(c.capacityAfter, capacity);
    }
    char buffer[4] = {'#', '#', '#', 0};
    int capacity = 4;
    EXPECT_EQ(-1, tag.GetFieldText("Missing", buffer, &capacity));
    // A missing field still changes both outputs: the capacity becomes 0 and the buffer an empty
    // string, so neither keeps its earlier content.
    EXPECT_EQ(0, capacity);
    EXPECT_EQ('\0', buffer[0]);

    // A value without a zero byte is read up to its size only.
    tag.SetField("Raw", "xyz", 3);
    char wide[10] = {};
    capacity = 10;
    EXPECT_EQ(0, tag.GetFieldText("Raw", wide, &capacity));
    EXPECT_EQ(3, capacity);
    EXPECT_STREQ("xyz", wide);

    unsigned char fixed[8];
    std::memset(fixed, '#', sizeof fixed);
    // The fixed form fills the whole width, padding with zeros, and cuts a longer value without
    // adding a terminator: a width of 3 gives "Hel".
    EXPECT_EQ(0, tag.GetFieldFixed("Name", fixed, 8));
    EXPECT_EQ(0, std::memcmp(fixed, "Hello\0\0\0", 8));
    EXPECT_EQ(0, tag.GetFieldFixed("Name", fixed, 3));
    EXPECT_EQ(0, std::memcmp(fixed, "Hel", 3));
}

TEST(MetaTag, MakeId3v1) {
    CMemoryIO io(kAudio);
    CTagTailWriter tag(&io);
    unsigned char record[128];
    // A tag without fields makes no record, so the caller must check the result before using the
    // buffer.
    EXPECT_EQ(-1, tag.MakeId3v1(record));  // no fields
    EXPECT_EQ(-1, tag.MakeId3v1(nullptr));

    tag.SetField("Title", "A title");
    // Longer than its place on purpose: 28 of the 40 letters fit before the zero at 125 and the
    // track byte. Likewise the year below loses its fifth digit.
    tag.SetField("Comment", std::string(40, 'c').c_str());
    tag.SetField("Year", "20245");
    struct Case {
        const char* track;
        const char* genre;
        int trackByte, genreByte;
    };
    // The 7 is character 256. Since 255 characters are read, the track comes out as 0 and not 7.
    const std::string longTrack = std::string(255, '0') + "7";
    const std::string longGenre = std::string(256, 'r');
    // The track is read as a leading number and its low byte kept: 300 - 256 = 44, and -1 becomes
    // 255. Text without a number gives 0. Genre names match whatever their case, and an unknown or
    // absent one gives 255.
    const Case cases[] = {
        {"12", "Rock", 12, 17},
        {"3", "rock", 3, 17},
        {"300", "hIP-hOP", 44, 7},
        {"-1", "SynthPop", 255, 147},
        {"  42abc", "Polka Rock", 42, 255},
        {"x", "", 0, 255},
        {nullptr, nullptr, 0, 255},                      // no fields at all
        {longTrack.c_str(), longGenre.c_str(), 0, 255},  // read from the first 255
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.track ? c.track : "none");
        if (c.track) {
            tag.SetField("Track", c.track);
            tag.SetField("Genre", c.genre);
        } else {
            // The tag is shared by the cases, so the values of the case before must be removed
            // here. An empty text does that.
            tag.SetField("Track", "");
            tag.SetField("Genre", "");
        }
        // Fills the record with a value that is not expected anywhere below, so a byte that
        // MakeId3v1 failed to write in the compared ranges would show.
        std::memset(record, 0xEE, sizeof record);
        ASSERT_EQ(0, tag.MakeId3v1(record));
        EXPECT_EQ(0, std::memcmp(record, "TAG", 3));
        EXPECT_EQ(0, std::memcmp(record + 3, "A title\0", 8));
        // The last byte of the title, which covers offsets 3 to 32: the padding is zeros, not
        // blanks.
        EXPECT_EQ(0, record[32]);
        EXPECT_EQ(Bytes(30, 0), Bytes(record + 33, record + 63));  // no artist
        EXPECT_EQ(0, std::memcmp(record + 93, "2024", 4));
        EXPECT_EQ(Bytes(28, 'c'), Bytes(record + 97, record + 125));
        EXPECT_EQ(0, record[125]);
        EXPECT_EQ(c.trackByte, record[126]);
        EXPECT_EQ(c.genreByte, record[127]);
    }
}

TEST(MetaTag, SavesAndRemovesTagsInFiles) {
    qortest::TempDir dir;
    const std::string path = dir.File("a.veq");
    qortest::WriteFile(path, kAudio);
    {
        CTagTailWriter tag(path.c_str());
        EXPECT_EQ(0, tag.TagSpanBytes());
        tag.SetField("Artist", "abc");
        // Passing false writes an own tag, and passing true, further down, an ID3v1 record.
        EXPECT_EQ(0, tag.Save(false));
    }
    Bytes expected = Concat({kAudio, OwnTag({{"Artist", Text("abc"), 0}})});
    EXPECT_EQ(expected, qortest::ReadFile(path));
    {
        // Saving again replaces the tag instead of stacking one more.
        CTagTailWriter tag(path.c_str());
        EXPECT_EQ("abc", Field(tag, "Artist"));
        tag.SetField("Title", "Song");
        EXPECT_EQ(0, tag.Save(false));
        // After a save the span must describe the new tag and not the one that was read, or a
        // later save or removal would work with the wrong length.
        EXPECT_EQ(int(qortest::ReadFile(path).size() - kAudio.size()), tag.TagSpanBytes());
    }
    {
        CTagTailWriter tag(path.c_str());
        EXPECT_EQ((std::vector<std::string>{"Artist", "Title"}), Names(tag));
        tag.SetField("Genre", "rock");
        EXPECT_EQ(0, tag.Save(true));
    }
    Bytes file = qortest::ReadFile(path);
    // Exactly 128 bytes follow the audio, so the record took the place of the own tag and was not
    // added behind it.
    ASSERT_EQ(kAudio.size() + 128, file.size());
    EXPECT_EQ(0, std::memcmp(&file[kAudio.size()], "TAG", 3));
    EXPECT_EQ(17, file.back());
    {
        CTagTailWriter tag(path.c_str());
        EXPECT_EQ("Song", Field(tag, "Title"));
        // The file keeps just the genre byte 17, so the spelling "rock" comes back as "Rock".
        EXPECT_EQ("Rock", Field(tag, "Genre"));
        tag.DeleteAllFields();
        EXPECT_EQ(0, tag.Save(false));  // no fields: the file is left without a tag
    }
    EXPECT_EQ(kAudio, qortest::ReadFile(path));

    // Constructing the tag on a missing file reports nothing. The failure appears in the results
    // of Remove and Save.
    CTagTailWriter missing(dir.File("missing.veq").c_str());
    EXPECT_EQ(0, missing.TagSpanBytes());
    EXPECT_EQ(-1, missing.Remove(false));
    EXPECT_EQ(-1, missing.Save(false));
}

TEST(MetaTag, RemoveTakesOffStackedTags) {
    struct Case {
        const char* name;
        Bytes file;
        Bytes left;
    };
    const Bytes own = OwnTag({{"A", Text("b"), 0}});
    const Bytes record = Id3v1("t", "a", 1, 1);
    // Tags of either kind are taken off until none is left at the end. A file that is nothing but
    // one ID3v1 record stays whole, whereas one that is nothing but an own tag becomes empty.
    const Case cases[] = {
        {"own then ID3v1", Concat({kAudio, own, record}), kAudio},
        {"ID3v1 then own", Concat({kAudio, record, own}), kAudio},
        {"stacked several", Concat({kAudio, own, record, record, own, own}), kAudio},
        {"one ID3v1 record only", record, record},
        {"own tag that is the whole file", own, {}},
        {"no tag", kAudio, kAudio},
        {"own tag longer than the file", Concat({Bytes(10, 1), Footer(1000, 100, 0)}),
         Concat({Bytes(10, 1), Footer(1000, 100, 0)})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CMemoryIO io(c.file);
        io.Seek(5, SEEK_FROM_START);
        CTagTailWriter tag(&io, false);
        // The footer claims 100 bytes but the file has 42, so there is no valid place to cut.
        // Remove reports -1 and leaves the bytes alone.
        const bool fails = std::string(c.name) == "own tag longer than the file";
        EXPECT_EQ(fails ? -1 : 0, tag.Remove(true));
        EXPECT_EQ(c.left, io.bytes());
        // The position is put back even when the file has become empty and 5 lies past its end.
        EXPECT_EQ(5, io.Tell());
    }
}

TEST(MetaTag, WriteAtEndAppendsAndKeepsThePosition) {
    CMemoryIO io(Bytes{1, 2, 3});
    // A position before the end shows that the bytes are appended and do not overwrite the 2 and
    // 3.
    io.Seek(1, SEEK_FROM_START);
    CTagTailWriter tag(&io, false);
    const unsigned char more[] = {4, 5};
    EXPECT_EQ(0, tag.WriteAtEnd(more, 2));
    EXPECT_EQ((Bytes{1, 2, 3, 4, 5}), io.bytes());
    EXPECT_EQ(1, io.Tell());
    // A failed write must reach the caller as a nonzero result.
    io.FailWrites(true);
    EXPECT_NE(0, tag.WriteAtEnd(more, 2));
}
