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
        AppendText(&spec.trailer, "after");
        WriteFile(m_dir.File("in.wav"), MakeWav(spec));
        int percent = 0;
        int kill = 0;
        ASSERT_EQ(0, RunCompress(m_dir.File("in.wav").c_str(), m_file.c_str(), 1000, &percent,
                                 nullptr, &kill));
    }

    TempDir m_dir;
    std::string m_file = m_dir.File("x.veq");
};

TEST_F(TagOperations, RefusesWhatTheReaderWouldNotKeep) {
    ASSERT_EQ(0, WriteFileTag(m_file.c_str(), {Field("Keep", std::string("me", 3))}));
    const Bytes before = ReadFile(m_file);
    std::vector<QorTagField> many;
    for (int i = 0; i <= QOR_TAG_MAX_FIELDS; ++i)
        many.push_back(Field("F" + std::to_string(i), ""));
    struct Case {
        const char* what;
        std::vector<QorTagField> fields;
    };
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
        EXPECT_TRUE(ReadFile(m_file) == before);
    }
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
    ASSERT_EQ(0, WriteFileTag(m_file.c_str(), written));
    QorFileTag tag;
    ASSERT_EQ(0, ReadFileTag(m_file.c_str(), &tag));
    EXPECT_EQ(QOR_TAG_OWN, tag.kind);
    ASSERT_EQ(3u, tag.fields.size());
    EXPECT_EQ("Cover", tag.fields[0].name);
    EXPECT_EQ(std::string("\x89PNG", 4), tag.fields[0].value);
    EXPECT_EQ(3u, tag.fields[0].flags);
    EXPECT_EQ("Title", tag.fields[1].name);
    EXPECT_EQ("", tag.fields[2].value);
    EXPECT_EQ(OwnTagBytes({written[3], written[1], written[2]}), tag.bytes);

    // No fields: no tag, and the file is what compression wrote.
    ASSERT_EQ(0, WriteFileTag(m_file.c_str(), {}));
    ASSERT_EQ(0, ReadFileTag(m_file.c_str(), &tag));
    EXPECT_EQ(QOR_TAG_NONE, tag.kind);
    EXPECT_EQ(0, tag.bytes);
}

}  // namespace
