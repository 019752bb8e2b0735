// ReadFileTag and WriteFileTag on a real compressed file: what the library
// itself refuses (whatever a front end checks first), binary values and
// item flags carried through, and the file untouched after every refusal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/qor.h"
#include "support/TestSupport.h"

using namespace qortest;

namespace {

// Text values carry their terminator: std::string("me", 3) takes the literal's closing zero byte
// as a third character. Passing a bare literal stops before that byte, which suits names, empty
// values and deliberately unterminated ones.
QorTagField Field(const std::string& name, const std::string& value, uint32_t flags = 0) {
    QorTagField field;
    field.name = name;
    field.value = value;
    field.flags = flags;
    return field;
}

class TagOperations : public ::testing::Test {
protected:
    void SetUp() override {
        WavSpec spec;
        spec.pcm = NoisePcm(2, 16, 2000, 3, 1000);
        // Bytes behind the audio in the WAV, so the tests work on a compressed file made from more
        // than plain header and samples.
        AppendText(&spec.trailer, "after");
        WriteFile(m_dir.File("in.wav"), MakeWav(spec));
        int percent = 0;
        int kill = 0;
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs on a file that
        // was not made.
        ASSERT_EQ(0, RunCompress(m_dir.File("in.wav").c_str(), m_file.c_str(), 1000, &percent,
                                 nullptr, &kill));
    }

    TempDir m_dir;
    // Its initializer uses m_dir, and members are initialized in order of declaration, so m_dir
    // has to stay above it.
    std::string m_file = m_dir.File("x.veq");
};

TEST_F(TagOperations, RefusesWhatTheReaderWouldNotKeep) {
    // A valid tag goes in first. Each refusal must then leave that tag in place, which a file
    // without one could not show.
    ASSERT_EQ(0, WriteFileTag(m_file.c_str(), {Field("Keep", std::string("me", 3))}));
    const Bytes before = ReadFile(m_file);
    std::vector<QorTagField> many;
    // The <= makes one field more than the limit: 257 for a limit of 256.
    for (int i = 0; i <= QOR_TAG_MAX_FIELDS; ++i)
        many.push_back(Field("F" + std::to_string(i), ""));
    struct Case {
        const char* what;
        std::vector<QorTagField> fields;
    };
    // Each row breaks one rule. The last is sized by arithmetic: the limit less 42 is the longest
    // value accepted under the name V, and the + 1 goes one past it.
    const Case cases[] = {
        {"an empty name", {Field("", "v")}},
        {"a name of 256 bytes", {Field(std::string(256, 'n'), "v")}},
        {"a zero byte in the name", {Field(std::string("a\0b", 3), "v")}},
        {"257 fields", many},
        {"one byte more than a tag holds",
         {Field("V", std::string(QOR_TAG_MAX_BYTES - 32 - 8 - 2 + 1, 'x'))}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ERROR_BAD_PARAMETER, WriteFileTag(m_file.c_str(), c.fields));
        // Compared after each row, so a refusal that had already written something is pinned to
        // its cause.
        EXPECT_TRUE(ReadFile(m_file) == before);
    }
    // An empty list asks for the tag to be removed, yet the file is still checked: standard input,
    // a WAV and a missing file are all refused with the same code.
    EXPECT_EQ(ERROR_INVALID_INPUT_FILE, WriteFileTag("-", {}));
    EXPECT_EQ(ERROR_INVALID_INPUT_FILE, WriteFileTag(m_dir.File("in.wav").c_str(), {}));
    EXPECT_EQ(ERROR_INVALID_INPUT_FILE, WriteFileTag(m_dir.File("missing.veq").c_str(), {}));
    QorFileTag tag;
    EXPECT_EQ(ERROR_INVALID_INPUT_FILE, ReadFileTag(m_dir.File("in.wav").c_str(), &tag));
}

TEST_F(TagOperations, BinaryValuesFlagsAndOrderReadBackExactly) {
    // A repeated name keeps its first place and takes the last value.
    const std::vector<QorTagField> written = {
        Field("Cover", std::string("\0\x01\xFF\0", 4), 2), Field("Title", std::string("t", 2)),
        Field("Empty", ""), Field("Cover", std::string("\x89PNG", 4), 3)};
    // Four fields go in and three come out. The second Cover replaces the value and the flags of
    // the first but stays in front of Title. Zero bytes at the start and end of a value would be
    // lost if it were handled as a C string.
    ASSERT_EQ(0, WriteFileTag(m_file.c_str(), written));
    QorFileTag tag;
    ASSERT_EQ(0, ReadFileTag(m_file.c_str(), &tag));
    EXPECT_EQ(QOR_TAG_OWN, tag.kind);
    ASSERT_EQ(3u, tag.fields.size());
    EXPECT_EQ("Cover", tag.fields[0].name);
    EXPECT_EQ(std::string("\x89PNG", 4), tag.fields[0].value);
    EXPECT_EQ(3u, tag.fields[0].flags);
    EXPECT_EQ("Title", tag.fields[1].name);
    // A field with an empty value is still a field; it is not dropped.
    EXPECT_EQ("", tag.fields[2].value);
    // The size is that of the merged list, so the Cover value that was replaced takes up no room.
    EXPECT_EQ(OwnTagBytes({written[3], written[1], written[2]}), tag.bytes);

    // No fields: no tag, and the file is what compression wrote.
    ASSERT_EQ(0, WriteFileTag(m_file.c_str(), {}));
    // tag still holds the result of the earlier read, so the kind and size checked next must have
    // been overwritten.
    ASSERT_EQ(0, ReadFileTag(m_file.c_str(), &tag));
    EXPECT_EQ(QOR_TAG_NONE, tag.kind);
    EXPECT_EQ(0, tag.bytes);
}

// The edit rules on fields in memory: names match ignoring case, -s
// replaces every value, -a adds one to the same item, -r removes every
// field of the name, and a binary field is flagged so.
TEST(TagEdits, EachKindOfEditOnATable) {
    // Two spellings of one name stand on either side of Title, so replacing or removing them has
    // to reach past a field that does not match.
    const std::vector<QorTagField> start = {Field("Artist", std::string("A\0", 2)),
                                            Field("Title", std::string("T\0", 2)),
                                            Field("ARTIST", std::string("dup\0", 4))};
    struct Case {
        const char* what;
        std::vector<QorTagEdit> edits;
        std::vector<QorTagField> expected;
    };
    // Edits give text without a terminator and the zero byte is added on applying: adding U and V
    // to "T\0" gives "T\0U\0V\0" in one item. In the first row "artist" matches fields 0 and 2;
    // field 0 takes "B\0" under its stored spelling and field 2 goes. A binary value is stored as
    // given, with the flag and no added byte.
    const Case cases[] = {
        {"set replaces every field of the name, keeping the first's place and case",
         {{QOR_TAG_SET, "artist", "B"}},
         {Field("Artist", std::string("B\0", 2)), Field("Title", std::string("T\0", 2))}},
        {"add puts the values in one item, each ended by a zero byte",
         {{QOR_TAG_ADD, "title", "U"}, {QOR_TAG_ADD, "Title", "V"}},
         {Field("Artist", std::string("A\0", 2)), Field("Title", std::string("T\0U\0V\0", 6)),
          Field("ARTIST", std::string("dup\0", 4))}},
        {"add to a new name makes the field",
         {{QOR_TAG_ADD, "Genre", "x"}},
         {start[0], start[1], start[2], Field("Genre", std::string("x\0", 2))}},
        {"remove takes every field of the name",
         {{QOR_TAG_REMOVE, "aRtIsT", ""}},
         {Field("Title", std::string("T\0", 2))}},
        {"a binary field is flagged, and a set makes it text again",
         {{QOR_TAG_SET_BINARY, "Cover", std::string("c\0\x89", 3)}, {QOR_TAG_SET, "title", "W"}},
         {start[0], Field("Title", std::string("W\0", 2)), start[2],
          Field("Cover", std::string("c\0\x89", 3), QOR_TAG_ITEM_BINARY)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The edits change the list in place, so each row works on a fresh copy.
        std::vector<QorTagField> fields = start;
        ASSERT_EQ(0, ApplyTagEdits(&fields, c.edits));
        // Fatal, because the loop below indexes both lists by the same position.
        ASSERT_EQ(c.expected.size(), fields.size());
        for (size_t i = 0; i < fields.size(); ++i) {
            EXPECT_EQ(c.expected[i].name, fields[i].name) << i;
            EXPECT_EQ(c.expected[i].value, fields[i].value) << i;
            EXPECT_EQ(c.expected[i].flags, fields[i].flags) << i;
        }
    }
    std::vector<QorTagField> fields;
    for (int i = 0; i <= QOR_TAG_MAX_FIELDS; ++i) {
        // fields grows by one with each call: indexes 0 to 255 are accepted, and the edit that
        // would make a 257th field is refused.
        EXPECT_EQ(i < QOR_TAG_MAX_FIELDS ? 0 : ERROR_BAD_PARAMETER,
                  ApplyTagEdits(&fields, {{QOR_TAG_SET, "F" + std::to_string(i), ""}}));
    }
    // Emptied so that the next refusal comes from size and not from the number of fields. A value
    // as large as the whole tag leaves no room for its name, so the limit already applies in
    // memory, before a file is involved.
    fields.clear();
    EXPECT_EQ(ERROR_BAD_PARAMETER,
              ApplyTagEdits(&fields, {{QOR_TAG_SET_BINARY, "P", std::string(QOR_TAG_MAX_BYTES, 'p')}}));
}

TEST(TagEdits, TextsOfAFieldAndTheFieldsAnEditStartsFrom) {
    struct Case {
        QorTagField field;
        bool text;
        std::vector<std::string> texts;
    };
    // An empty value counts as one empty text, not as none. The byte E9 alone is not valid UTF-8
    // and is read as Latin-1, giving C3 A9. The fourth row has the form of text but is refused for
    // its flag, the fifth for its missing zero byte.
    const Case cases[] = {
        {Field("A", std::string("one\0two\0", 8)), true, {"one", "two"}},
        {Field("A", ""), true, {""}},
        {Field("A", std::string("caf\xE9\0", 5)), true, {"caf\xC3\xA9"}},
        {Field("A", std::string("x\0", 2), QOR_TAG_ITEM_BINARY), false, {}},
        {Field("A", "no terminator"), false, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> texts;
        EXPECT_EQ(c.text, TagFieldTexts(c.field, &texts)) << c.field.value;
        // After a refusal the contents of texts are left open, so they are not compared.
        if (c.text) {
            EXPECT_EQ(c.texts, texts);
        }
    }

    // A hidden own tag comes first; the ID3v1 tag adds what it alone has,
    // as UTF-8 text, without the placeholders of an empty record.
    QorFileTag tag;
    tag.kind = QOR_TAG_ID3V1;
    tag.hiddenOwnFields = {Field("Title", std::string("Own\0", 4))};
    // Title is passed over because the own tag already has one. Artist is new, and its Latin-1
    // byte C4 becomes C3 84. Track "0" and Genre "Undefined" are dropped as placeholders, which
    // leaves two fields.
    tag.fields = {Field("Title", std::string("Id3\0", 4)), Field("Artist", std::string("\xC4\0", 2)),
                  Field("Track", std::string("0\0", 2)),
                  Field("Genre", std::string("Undefined\0", 10))};
    std::vector<QorTagField> fields;
    ASSERT_EQ(0, EditableTagFields(tag, &fields));
    ASSERT_EQ(2u, fields.size());
    EXPECT_EQ(std::string("Own\0", 4), fields[0].value);
    EXPECT_EQ("Artist", fields[1].name);
    EXPECT_EQ(std::string("\xC3\x84\0", 3), fields[1].value);
}

}  // namespace
