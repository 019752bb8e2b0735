// The built qortag program end to end: listing, edits, import and export,
// the limits of the tag, and the files it must refuse. After every edit the
// tag reader sees what was written and the file decodes to the original WAV;
// after every refusal the file is byte for byte what it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <random>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "format/MetaTag.h"
#include "lib/qor.h"
#include "support/TestSupport.h"

using namespace qortest;

namespace {

// Wraps the text in single quotes for the shell that std::system starts. A quote inside closes the
// string, adds an escaped quote and opens it again, so it's becomes 'it'\''s'. Spaces,
// backslashes, dollars and double quotes need nothing more.
std::string Quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// What one run left behind. The status is the exit code, or -1 when the command did not exit
// normally; both streams are copies, so a later run in the same folder does not change them.
struct Outcome {
    int status;
    std::string out;
    std::string err;
};

std::string AsText(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// Runs the program through the shell and gathers its exit code and both streams. Only the program
// and the two output paths are quoted here; the arguments go in as they are, so a caller must
// quote each path or value itself. The output files have fixed names, and the next run in the same
// folder overwrites them.
Outcome RunProgram(const TempDir& dir, const char* program, const std::string& arguments) {
    const std::string out = dir.File("stdout.txt");
    const std::string err = dir.File("stderr.txt");
    const std::string command =
        Quote(program) + " " + arguments + " >" + Quote(out) + " 2>" + Quote(err);
    const int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, AsText(ReadFile(out)),
            AsText(ReadFile(err))};
}

// Name and value pairs in the order of the tag. A vector rather than a map, so that a comparison
// also fails when an edit moves a field.
typedef std::vector<std::pair<std::string, std::string>> Fields;

// The fields as the library's tag reader finds them: the oracle for what
// every other reader of the file will see.
Fields ReaderFields(const std::string& file, int* tagBytes = nullptr) {
    CMetaTag tag(file.c_str(), true);
    if (tagBytes) *tagBytes = tag.TagSpanBytes();
    Fields fields;
    CMetaTagField* field = nullptr;
    // The restart flag is true for the first call and false after it; left true it would ask for
    // the first field again and again.
    for (bool restart = true; tag.NextField(restart, &field); restart = false) {
        // A text's bytes without its terminator; zero bytes between values stay.
        std::string value(reinterpret_cast<const char*>(field->GetValue()),
                          static_cast<size_t>(field->GetValueSize()));
        // At most one zero is dropped, so the values A, B and C of one field come back as the five
        // bytes A 0 B 0 C.
        if (!value.empty() && value.back() == '\0') value.pop_back();
        fields.emplace_back(field->GetName(), value);
    }
    return fields;
}

// Builds a 128-byte ID3v1 record: "TAG", the title at offset 3, the artist at 33, the track at 126
// and the genre at 127. The title is padded with spaces and the artist with zeros, so a reader has
// to strip both kinds. Byte 125 stays zero, which is what makes byte 126 a track number in
// ID3v1.1.
Bytes Id3v1Record(const std::string& title, const std::string& artist, int track, int genre) {
    Bytes record(128, 0);
    record[0] = 'T';
    record[1] = 'A';
    record[2] = 'G';
    for (size_t i = 0; i < 30; ++i) record[3 + i] = i < title.size() ? title[i] : ' ';
    for (size_t i = 0; i < artist.size() && i < 30; ++i) record[33 + i] = artist[i];
    record[126] = static_cast<unsigned char>(track);
    record[127] = static_cast<unsigned char>(genre);
    return record;
}

// A minimal JSON reader, enough to read qortag's objects back.
struct Json {
    // NUL is the starting kind, so the JSON word null needs no assignment when it is read.
    enum Kind { NUL, BOOL, NUMBER, STRING, ARRAY, OBJECT } kind = NUL;
    double number = 0;
    bool boolean = false;
    std::string text;
    std::vector<Json> items;
    std::map<std::string, Json> members;
    // A key that is not there makes at() throw, which fails the test instead of comparing against
    // an empty value.
    const Json& operator[](const std::string& key) const { return members.at(key); }
};

// A recursive descent reader with one position, m_at, that moves forward only. Each method
// consumes what it recognises and returns false on a mismatch; the callers pass that false
// straight up, so a half-filled value must not be used after a failed Read.
class JsonReader {
public:
    explicit JsonReader(const std::string& text) : m_text(text) {}
    // The text must hold one value and nothing else but blanks. A second object or stray bytes
    // behind the first make this false, while the line end after an object is accepted.
    bool Read(Json* value) { return Value(value) && (Blanks(), m_at == m_text.size()); }

private:
    void Blanks() {
        while (m_at < m_text.size() && std::isspace(static_cast<unsigned char>(m_text[m_at])))
            ++m_at;
    }
    // Skips blanks even when the character does not follow; the character itself is consumed only
    // on a match. This lets the loops below try a comma first and then the closing bracket.
    bool Take(char c) {
        Blanks();
        if (m_at < m_text.size() && m_text[m_at] == c) return ++m_at, true;
        return false;
    }
    // Needs m_at to be no larger than the text's size, since compare throws beyond it; Value has
    // checked that before it calls. A rest shorter than the word simply compares as different.
    bool Word(const char* word) {
        const std::string w(word);
        if (m_text.compare(m_at, w.size(), w) != 0) return false;
        m_at += w.size();
        return true;
    }
    // Writes a code point as one to three UTF-8 bytes, enough for the four hex digits of one
    // escape. For example 0xE9 is above 0x7F and below 0x800, so it gives 0xC0 | 3 = 0xC3 and 0x80
    // | 0x29 = 0xA9.
    void PutUtf8(unsigned code, std::string* out) {
        if (code < 0x80) {
            *out += static_cast<char>(code);
        } else if (code < 0x800) {
            *out += static_cast<char>(0xC0 | (code >> 6));
            *out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            *out += static_cast<char>(0xE0 | (code >> 12));
            *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            *out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    // Reads a quoted string and appends its unescaped bytes to the output. Reaching the end of the
    // text before the closing quote is a failure, so a line cut in the middle of a string is
    // noticed.
    bool String(std::string* out) {
        if (!Take('"')) return false;
        while (m_at < m_text.size()) {
            const char c = m_text[m_at++];
            if (c == '"') return true;
            // JSON allows no raw control characters in a string, so a newline printed without its
            // escape fails the test here. The cast matters where char is signed: without it every
            // UTF-8 byte from 0x80 up would be negative and count as a control character.
            if (static_cast<unsigned char>(c) < 0x20) return false;
            if (c != '\\') {
                *out += c;
                continue;
            }
            if (m_at >= m_text.size()) return false;
            const char e = m_text[m_at++];
            if (e == 'u') {
                // Checked first because substr would quietly return fewer than four digits at the
                // end of the text.
                if (m_at + 4 > m_text.size()) return false;
                PutUtf8(static_cast<unsigned>(std::stoul(m_text.substr(m_at, 4), nullptr, 16)),
                        out);
                m_at += 4;
            } else if (e == 'n') {
                *out += '\n';
            } else if (e == '"' || e == '\\' || e == '/') {
                *out += e;
            } else {
                // Any other escape fails the read, including ones JSON permits, such as \t.
                return false;
            }
        }
        return false;
    }
    // The first character after the blanks selects the kind, and objects and arrays call back into
    // this method for their parts. The value passed in should be fresh: members and items are
    // added to what it already holds.
    bool Value(Json* value) {
        Blanks();
        if (m_at >= m_text.size()) return false;
        const char c = m_text[m_at];
        if (c == '{') {
            value->kind = Json::OBJECT;
            ++m_at;
            // An empty object has to be caught before the loop, which insists on a key. The same
            // holds for the empty array below.
            if (Take('}')) return true;
            do {
                std::string key;
                Json member;
                if (!String(&key) || !Take(':') || !Value(&member)) return false;
                // If a key appears twice, the later member replaces the earlier one.
                value->members[key] = member;
            } while (Take(','));
            return Take('}');
        }
        if (c == '[') {
            value->kind = Json::ARRAY;
            ++m_at;
            if (Take(']')) return true;
            do {
                Json item;
                if (!Value(&item)) return false;
                value->items.push_back(item);
            } while (Take(','));
            return Take(']');
        }
        if (c == '"') return value->kind = Json::STRING, String(&value->text);
        // The assignment at the end is also the return value, so it both stores true and reports
        // success.
        if (Word("true")) return value->kind = Json::BOOL, value->boolean = true;
        // The boolean is false from the start; returning the assignment, as the line above does,
        // would report a failed read.
        if (Word("false")) return value->kind = Json::BOOL, true;
        if (Word("null")) return true;
        size_t used = 0;
        value->kind = Json::NUMBER;
        // Whatever is left must be a number. For anything else stod throws, which ends the test as
        // a failure, and otherwise it reports how many characters it used so that m_at can step
        // over them.
        value->number = std::stod(m_text.substr(m_at), &used);
        m_at += used;
        return used > 0;
    }

    // A reference, so the text must outlive the reader. A call such as JsonReader(text.substr(0,
    // n)).Read(&value) works because the temporary string lives until the whole expression is
    // done.
    const std::string& m_text;
    size_t m_at = 0;
};

// One compressed file with a WAV trailer (so that a misplaced tail would
// show in the decoded bytes), made once for all cases.
class TagTool : public ::testing::Test {
protected:
    // Runs once before the first test. The WAV is kept in memory as the reference for each decode,
    // the compressed file as the reference for each edit.
    static void SetUpTestSuite() {
        s_dir = new TempDir();
        WavSpec spec;
        spec.pcm = NoisePcm(2, 16, 3000, 17, 4000);
        // These 20 bytes are what the listing tests later expect as the size of the WAV trailer.
        AppendText(&spec.trailer, "LIST after the audio");
        s_wav = new Bytes(MakeWav(spec));
        WriteFile(s_dir->File("in.wav"), *s_wav);
        // The exit code is not looked at here; a run that produced nothing shows up in SetUp,
        // which refuses an empty result.
        RunProgram(*s_dir, QOR_BINARY,
                   Quote(s_dir->File("in.wav")) + " " + Quote(s_dir->File("in.veq")) + " -c1000");
        s_packed = new Bytes(ReadFile(s_dir->File("in.veq")));
    }
    static void TearDownTestSuite() {
        delete s_packed;
        delete s_wav;
        delete s_dir;
    }

    // Each test starts from its own untagged copy in its own folder, so no test depends on the
    // edits of another or on the order in which they run.
    void SetUp() override {
        ASSERT_FALSE(s_packed->empty());
        m_file = m_dir.File("song.veq");
        WriteFile(m_file, *s_packed);
    }

    // Runs qortag in the test's folder. The arguments reach the shell unchanged, so paths in them
    // have to go through Quote.
    Outcome Tag(const std::string& arguments) {
        return RunProgram(m_dir, QORTAG_BINARY, arguments);
    }

    // Decodes the test's file with qor and compares the result with the suite's WAV. It is of use
    // only while m_file holds the suite's audio; tests that compress another WAV into it do their
    // own comparison.
    void ExpectDecodesToTheOriginal() {
        const std::string restored = m_dir.File("back.wav");
        // Without this a decode that wrote nothing could pass on the output of an earlier call.
        std::remove(restored.c_str());
        // An ASSERT in a helper leaves the helper only; the test that called it goes on, although
        // it is marked as failed.
        ASSERT_EQ(
            0, RunProgram(m_dir, QOR_BINARY, Quote(m_file) + " " + Quote(restored) + " -d").status);
        EXPECT_TRUE(ReadFile(restored) == *s_wav);
    }

    // Every edit leaves the bytes of the untagged file as they were.
    void ExpectAudioUntouched() {
        const Bytes now = ReadFile(m_file);
        // Has to come before std::equal, which reads as many bytes from the current file as the
        // untagged one has.
        ASSERT_GE(now.size(), s_packed->size());
        EXPECT_TRUE(std::equal(s_packed->begin(), s_packed->end(), now.begin()));
        ExpectDecodesToTheOriginal();
    }

    // Shared by all tests of the suite and left unchanged between SetUpTestSuite and
    // TearDownTestSuite. Tests work on copies.
    static TempDir* s_dir;
    static Bytes* s_wav;
    static Bytes* s_packed;
    TempDir m_dir;
    std::string m_file;
};

TempDir* TagTool::s_dir = nullptr;
Bytes* TagTool::s_wav = nullptr;
Bytes* TagTool::s_packed = nullptr;

// The steps build on each other: each one edits the file the step before it left, so moving or
// dropping a step changes what the later ones must expect.
TEST_F(TagTool, EditsChangeOnlyTheTagAndTheReaderSeesThem) {
    struct Step {
        const char* what;
        std::string arguments;
        Fields expected;
    };
    // Starts with a space so that it can be put straight behind any option.
    const std::string f = " " + Quote(m_file);
    // Some rules the table fixes: a replaced field keeps its position and the spelling it was
    // first given, names match without regard to case, and the first equals sign ends the name, so
    // Comment=x=y stores x=y. Setting an empty value keeps the field, whereas -r takes it out.
    const Step steps[] = {
        {"set two fields",
         "-s Artist=Foo -s 'Title=Héllo wörld'" + f,
         {{"Artist", "Foo"}, {"Title", "Héllo wörld"}}},
        {"set a third, long forms",
         "--set Album=Bar --set Year=2024" + f,
         {{"Artist", "Foo"}, {"Title", "Héllo wörld"}, {"Album", "Bar"}, {"Year", "2024"}}},
        {"a name in other case keeps its place and first case",
         "-s TITLE=Other" + f,
         {{"Artist", "Foo"}, {"Title", "Other"}, {"Album", "Bar"}, {"Year", "2024"}}},
        {"remove one", "-r title" + f, {{"Artist", "Foo"}, {"Album", "Bar"}, {"Year", "2024"}}},
        {"remove and set in one run",
         "--remove YEAR -s Comment=x=y" + f,
         {{"Artist", "Foo"}, {"Album", "Bar"}, {"Comment", "x=y"}}},
        {"an empty value is a value",
         "-s Album=" + f,
         {{"Artist", "Foo"}, {"Album", ""}, {"Comment", "x=y"}}},
        {"clear, then set", "--clear -s Genre=Rock" + f, {{"Genre", "Rock"}}},
        {"clear", "--clear" + f, {}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const Outcome run = Tag(step.arguments);
        EXPECT_EQ(0, run.status) << run.err;
        EXPECT_EQ(step.expected, ReaderFields(m_file));
        ExpectAudioUntouched();
    }
    // Cleared: not a byte more than the file had before it was ever tagged.
    EXPECT_TRUE(ReadFile(m_file) == *s_packed);
}

TEST_F(TagTool, ListsInformationAndFieldsAsTextAndJson) {
    // Inside the single quotes the shell passes the double quotes and the backslash on untouched.
    // They are the two characters that the JSON output further down must escape.
    ASSERT_EQ(0, Tag("-s Artist=Foo -s 'Title=a \"quoted\" \\ back' " + Quote(m_file)).status);
    const Outcome text = Tag(Quote(m_file));
    ASSERT_EQ(0, text.status) << text.err;
    // The length follows from the fixture: 3000 blocks at 44100 per second are 0.068 seconds.
    for (const char* line : {"  level:          1000 (fast)", "  channels:       2",
                             "  length:         0:00:00.068 (3000 blocks)", "  Artist=Foo",
                             "  WAV trailer:    stored (20 bytes)"}) {
        EXPECT_NE(std::string::npos, text.out.find(line)) << line << "\n" << text.out;
    }

    // Two files: one object per line, each read back as JSON.
    WriteFile(m_dir.File("plain.veq"), *s_packed);
    const Outcome json = Tag("--json " + Quote(m_file) + " " + Quote(m_dir.File("plain.veq")));
    ASSERT_EQ(0, json.status) << json.err;
    const size_t newline = json.out.find('\n');
    ASSERT_NE(std::string::npos, newline);
    Json first;
    Json second;
    ASSERT_TRUE(JsonReader(json.out.substr(0, newline)).Read(&first)) << json.out;
    // The rest begins behind the newline and ends with one of its own, which Read skips as a
    // blank. A third line would make it fail.
    ASSERT_TRUE(JsonReader(json.out.substr(newline + 1)).Read(&second)) << json.out;
    EXPECT_EQ(m_file, first["file"].text);
    EXPECT_EQ(1000, first["level"].number);
    EXPECT_EQ("fast", first["levelName"].text);
    EXPECT_EQ(44100, first["sampleRate"].number);
    EXPECT_EQ(16, first["bitsPerSample"].number);
    EXPECT_EQ(3000, first["blocks"].number);
    EXPECT_EQ(1, first["frames"].number);
    // The size of the whole WAV, with its header and the 20 trailer bytes, not just of the audio.
    EXPECT_EQ(double(s_wav->size()), first["wavBytes"].number);
    EXPECT_TRUE(first["wavHeaderStored"].boolean);
    EXPECT_EQ(20, first["wavTrailerBytes"].number);
    EXPECT_EQ("own", first["tag"].text);
    ASSERT_EQ(2u, first["fields"].items.size());
    EXPECT_EQ("Title", first["fields"].items[1]["name"].text);
    ASSERT_EQ(1u, first["fields"].items[1]["values"].items.size());
    // The value has been escaped by qortag and unescaped by JsonReader, and must equal what was
    // set above.
    EXPECT_EQ("a \"quoted\" \\ back", first["fields"].items[1]["values"].items[0].text);
    // The second file is still the untagged copy, so its size on disk is that of the packed
    // fixture.
    EXPECT_EQ("none", second["tag"].text);
    EXPECT_EQ(double(s_packed->size()), second["fileBytes"].number);
}

TEST_F(TagTool, BinaryValuesAndItemFlagsSurviveAnEdit) {
    QorTagField cover;
    cover.name = "Cover";
    // The length is given because the value begins with a zero byte; built from the literal alone
    // the string would be empty. The library writes the field, as a command line argument cannot
    // contain a zero byte.
    cover.value = std::string("\0\x89PNG", 5);
    cover.flags = 2;
    ASSERT_EQ(0, WriteFileTag(m_file.c_str(), {cover}));
    // Edits a different field, so the cover has to pass through reading and rewriting the tag with
    // its value and flags intact.
    ASSERT_EQ(0, Tag("-s Title=x " + Quote(m_file)).status);
    QorFileTag tag;
    ASSERT_EQ(0, ReadFileTag(m_file.c_str(), &tag));
    ASSERT_EQ(2u, tag.fields.size());
    EXPECT_EQ(cover.value, tag.fields[0].value);
    EXPECT_EQ(2u, tag.fields[0].flags);
    EXPECT_NE(std::string::npos, Tag(Quote(m_file)).out.find("  Cover: binary, 5 bytes"));
    // With - as the target the fields go to standard output. The binary field is left out there
    // and named on the error stream instead, so the exported text stays clean for an import.
    const Outcome exported = Tag("--export - " + Quote(m_file));
    EXPECT_EQ("Title=x\n", exported.out);
    EXPECT_NE(std::string::npos, exported.err.find("Cover")) << exported.err;
}

TEST_F(TagTool, ExportAndImportCarryEveryTextExactly) {
    const std::string txt = m_dir.File("fields.txt");
    // The export target already exists and is empty: such a file may be replaced, unlike the
    // binary one tried further down.
    WriteFile(txt, {});
    // After C++ has read the literal, the first line of the file holds a backslash and an n, and
    // later two backslashes. The import must turn them into one line break and one backslash; the
    // real newlines separate the fields.
    const std::string lines = "Title=two\\nlines and a \\\\ backslash\nArtist=Ünïcødé 🎵\n";
    WriteFile(m_dir.File("in.txt"), Bytes(lines.begin(), lines.end()));
    ASSERT_EQ(0, Tag("--import " + Quote(m_dir.File("in.txt")) + " " + Quote(m_file)).status);
    const Fields expected = {{"Title", "two\nlines and a \\ backslash"}, {"Artist", "Ünïcødé 🎵"}};
    EXPECT_EQ(expected, ReaderFields(m_file));

    ASSERT_EQ(0, Tag("--export " + Quote(txt) + " " + Quote(m_file)).status);
    // The exported text is the same as the imported one byte for byte, so the escapes are written
    // the way they were read.
    EXPECT_EQ(lines, AsText(ReadFile(txt)));
    // A binary file, such as the compressed file itself, is not replaced.
    const Bytes tagged = ReadFile(m_file);
    EXPECT_EQ(1, Tag("--export " + Quote(m_file) + " " + Quote(m_file)).status);
    EXPECT_TRUE(ReadFile(m_file) == tagged);
    // Clearing first makes sure that the fields found after the import can have come only from the
    // exported text.
    ASSERT_EQ(0, Tag("--clear " + Quote(m_file)).status);
    ASSERT_EQ(0, Tag("--import " + Quote(txt) + " " + Quote(m_file)).status);
    EXPECT_EQ(expected, ReaderFields(m_file));
    ExpectDecodesToTheOriginal();

    // A line without '=' stops the import before any file is touched.
    const Bytes before = ReadFile(m_file);
    WriteFile(m_dir.File("bad.txt"), {'A', '=', 'b', '\n', 'n', 'o', '\n'});
    const Outcome bad = Tag("--import " + Quote(m_dir.File("bad.txt")) + " " + Quote(m_file));
    EXPECT_NE(0, bad.status);
    EXPECT_NE(std::string::npos, bad.err.find("bad.txt:2")) << bad.err;
    EXPECT_TRUE(ReadFile(m_file) == before);
}

// Several values of one field: added with -a, shown by the listing, --json
// and -g one by one, exported one line each and imported back whole; -s
// replaces them all, -r removes the field.
TEST_F(TagTool, RepeatedValuesThroughEveryPath) {
    const std::string f = " " + Quote(m_file);
    // The three spellings of the name count as one field, which keeps the first. Setting Title in
    // between does not split the values: all three stay together in front of it.
    ASSERT_EQ(0, Tag("-a Artist=A -a artist=B -s Title=T -a ARTIST=C" + f).status);
    // Built with a length of 5, since the zero bytes between the values would otherwise end the
    // string after the A.
    EXPECT_EQ((Fields{{"Artist", std::string("A\0B\0C", 5)}, {"Title", "T"}}), ReaderFields(m_file));
    ExpectAudioUntouched();

    const Outcome listed = Tag(Quote(m_file));
    EXPECT_NE(std::string::npos, listed.out.find("  Artist=A\n  Artist=B\n  Artist=C\n"))
        << listed.out;
    Json json;
    ASSERT_TRUE(JsonReader(Tag("--json" + f).out).Read(&json));
    const Json& values = json["fields"].items[0]["values"];
    ASSERT_EQ(3u, values.items.size());
    EXPECT_EQ("C", values.items[2].text);

    const Outcome got = Tag("-g artist" + f);
    EXPECT_EQ(0, got.status);
    EXPECT_EQ("A\nB\nC\n", got.out);
    EXPECT_EQ("T\n", Tag("--get Title" + f).out);
    // Asking for a field that is not there exits with 1 and prints nothing, so a script can tell
    // it from a field with an empty value.
    const Outcome absent = Tag("-g Album" + f);
    EXPECT_EQ(1, absent.status);
    EXPECT_EQ("", absent.out);

    const std::string lines = m_dir.File("fields.txt");
    ASSERT_EQ(0, Tag("--export " + Quote(lines) + f).status);
    EXPECT_EQ("Artist=A\nArtist=B\nArtist=C\nTitle=T\n", AsText(ReadFile(lines)));
    ASSERT_EQ(0, Tag("--clear" + f).status);
    // The three lines with the same name have to become one field with three values again, not
    // three fields and not just the last value.
    ASSERT_EQ(0, Tag("--import " + Quote(lines) + f).status);
    EXPECT_EQ((Fields{{"Artist", std::string("A\0B\0C", 5)}, {"Title", "T"}}), ReaderFields(m_file));

    ASSERT_EQ(0, Tag("-s artist=Z" + f).status);
    EXPECT_EQ("Z\n", Tag("-g Artist" + f).out);
    // The value Y is added and then removed together with the field: the removal covers what the
    // same run has just added.
    ASSERT_EQ(0, Tag("-a Artist=Y -r ARTIST" + f).status);
    EXPECT_EQ((Fields{{"Title", "T"}}), ReaderFields(m_file));
}

// A cover picture: imported, listed with its kind and size, never as bytes
// in --json, left alone by --export and --import, exported through a
// temporary file to the same bytes, and refused before anything changes
// when the tag could not hold it.
TEST_F(TagTool, APictureRoundTrip) {
    // The first 29 bytes of a PNG: 8 of signature, 4 of chunk length, the name IHDR, then width
    // 0x258 = 600, height 0x190 = 400 and five more. The length is spelled out because the literal
    // contains zero bytes.
    std::string png("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\x02\x58\0\0\x01\x90\x08\x02\0\0\0", 29);
    // 3000 more bytes make 3029. As 7 is odd, the sequence runs through all 256 byte values, zeros
    // and line ends included, so a copy that treats the picture as text would show.
    for (int i = 0; i < 3000; ++i) png += char(i * 7);
    const std::string cover = m_dir.File("cover.png");
    WriteFile(cover, Bytes(png.begin(), png.end()));
    const std::string f = " " + Quote(m_file);
    ASSERT_EQ(0, Tag("-s Title=T --import-picture " + Quote(cover) + f).status);
    QorFileTag tag;
    ASSERT_EQ(0, ReadFileTag(m_file.c_str(), &tag));
    ASSERT_EQ(2u, tag.fields.size());
    EXPECT_EQ("Cover Art (Front)", tag.fields[1].name);
    // The stored value is the file's name, a zero and then the picture: 10 + 3029 = 3039 bytes,
    // the size the listing shows. The imageBytes member of the JSON counts the picture alone,
    // 3029.
    EXPECT_EQ(std::string("cover.png\0", 10) + png, tag.fields[1].value);
    EXPECT_EQ(2u, tag.fields[1].flags);
    ExpectAudioUntouched();

    const Outcome listed = Tag(Quote(m_file));
    EXPECT_NE(std::string::npos,
              listed.out.find("  Cover Art (Front): binary, PNG 600 x 400, cover.png, 3039 bytes"))
        << listed.out;
    const Outcome json = Tag("--json" + f);
    Json object;
    ASSERT_TRUE(JsonReader(json.out).Read(&object));
    const Json& picture = object["fields"].items[1];
    EXPECT_EQ("PNG", picture["imageType"].text);
    EXPECT_EQ(400, picture["height"].number);
    EXPECT_EQ(3029, picture["imageBytes"].number);
    // IHDR occurs in the picture's bytes, so finding it in the output would mean that the image
    // itself had been printed.
    EXPECT_EQ(std::string::npos, json.out.find("IHDR"));

    // Text files carry the text fields only; an import leaves the picture.
    const std::string lines = m_dir.File("fields.txt");
    ASSERT_EQ(0, Tag("--export " + Quote(lines) + f).status);
    EXPECT_EQ("Title=T\n", AsText(ReadFile(lines)));
    ASSERT_EQ(0, Tag("--import " + Quote(lines) + f).status);
    ASSERT_EQ(0, ReadFileTag(m_file.c_str(), &tag));
    EXPECT_EQ(2u, tag.fields.size());

    const std::string out = m_dir.File("out.png");
    // The target exists with other content, so the export has to replace it completely.
    WriteFile(out, Bytes{'o', 'l', 'd'});
    ASSERT_EQ(0, Tag("--export-picture " + Quote(out) + f).status);
    EXPECT_EQ(0, RunShell("cmp " + Quote(cover) + " " + Quote(out)));
    // The tag has a front cover but no back one, and asking for the back one is an error even
    // though the target could be written.
    EXPECT_EQ(1, Tag("--picture-type back --export-picture " + Quote(out) + f).status);
    // A second type is stored beside the front cover instead of replacing it. The size check below
    // relies on both being in the tag.
    ASSERT_EQ(0, Tag("--picture-type artist --import-picture " + Quote(cover) + f).status);
    EXPECT_NE(std::string::npos, Tag(Quote(m_file)).out.find("  Cover Art (Artist): binary, PNG"));
    ExpectAudioUntouched();

    // Past the reader's limit, and not a picture at all: nothing changes.
    const Bytes before = ReadFile(m_file);
    // The padding alone is 16777216 bytes, as much as a whole tag may take, so the picture cannot
    // fit whatever else the tag holds.
    std::string huge = png + std::string(16 << 20, 'p');
    WriteFile(cover, Bytes(huge.begin(), huge.end()));
    const Outcome tooLarge = Tag("--import-picture " + Quote(cover) + f);
    EXPECT_EQ(1, tooLarge.status);
    EXPECT_NE(std::string::npos, tooLarge.err.find("larger than a tag holds")) << tooLarge.err;
    // This leaves 3000 bytes of the limit. The new front cover with its name, head and footer
    // would fit into that, but the artist picture needs 3039 bytes for its value alone. So the
    // check has to count the whole tag, not just the new picture.
    huge.resize((16 << 20) - 3000);  // fits alone, not beside the artist picture
    WriteFile(cover, Bytes(huge.begin(), huge.end()));
    EXPECT_EQ(1, Tag("--import-picture " + Quote(cover) + f).status);
    WriteFile(cover, Bytes{'G', 'I', 'F', '8', '9', 'a'});
    const Outcome foreign = Tag("--import-picture " + Quote(cover) + f);
    EXPECT_EQ(1, foreign.status);
    EXPECT_NE(std::string::npos, foreign.err.find("not a JPEG or PNG")) << foreign.err;
    // One comparison for all three refusals, since none of them may have written anything.
    EXPECT_TRUE(ReadFile(m_file) == before);
}

// The tool's side of ReplayGain (its measurement is tested in the library's
// tests): what it prints, the message for silence, and a file that does not
// decode, which leaves every file as it was.
TEST_F(TagTool, ReplayGainMessages) {
    if (!QorHasReplayGain()) GTEST_SKIP() << "built without libebur128";
    // Loudness is measured over 400 ms blocks: half a second of each.
    std::string silent;
    // The loud file takes the place of the test's own m_file, the silent one gets a new name. The
    // order of the two matters: the variable silent keeps the path of the last pass.
    for (const char* name : {"loud", "silent"}) {
        WavSpec spec;
        // 22050 blocks are half a second at 44100 per second. The silent file has 4 bytes for each
        // block, two channels of 16 bits, all zero.
        spec.pcm = name[0] == 'l' ? NoisePcm(2, 16, 22050, 5, 9000) : Bytes(4 * 22050, 0);
        const std::string wav = m_dir.File(std::string(name) + ".wav");
        WriteFile(wav, MakeWav(spec));
        const std::string veq = name[0] == 'l' ? m_file : m_dir.File("silent.veq");
        // Removes the copy that SetUp put there, so the compressor writes to a path that does not
        // exist yet.
        std::remove(veq.c_str());
        ASSERT_EQ(0, RunProgram(m_dir, QOR_BINARY, Quote(wav) + " " + Quote(veq) + " -c2000").status);
        silent = veq;
    }
    const Bytes loudBytes = ReadFile(m_file);
    const Bytes silentBytes = ReadFile(silent);
    // Silence in one file is reported but does not fail the run: the exit code is 0, the loud file
    // gets its fields and the silent one keeps its bytes.
    const Outcome run = Tag("--add-replay-gain -t2 " + Quote(m_file) + " " + Quote(silent));
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_NE(std::string::npos, run.out.find(m_file + ": track gain ")) << run.out;
    EXPECT_NE(std::string::npos, run.out.find("album: gain ")) << run.out;
    EXPECT_NE(std::string::npos, run.err.find("ReplayGain is undefined for silence")) << run.err;
    EXPECT_TRUE(ReadFile(silent) == silentBytes);
    EXPECT_EQ(5u, ReaderFields(m_file).size());
    const Bytes tagged = ReadFile(m_file);
    EXPECT_TRUE(std::equal(loudBytes.begin(), loudBytes.end(), tagged.begin()));

    ASSERT_EQ(0, Tag("--remove-replay-gain " + Quote(m_file)).status);
    // The tag held nothing but ReplayGain fields, so removing them must take the whole tag away
    // and not leave an empty one.
    EXPECT_TRUE(ReadFile(m_file) == loudBytes);
    const Bytes before = ReadFile(m_file);
    Bytes damaged = silentBytes;
    // Flips a single bit in the middle of the file, which is enough to make it fail to decode.
    damaged[damaged.size() / 2] ^= 0x10;
    WriteFile(silent, damaged);
    // The intact file comes first on the command line. That it stays unchanged shows that no tag
    // is written until each file has been decoded.
    const Outcome failed = Tag("--add-replay-gain " + Quote(m_file) + " " + Quote(silent));
    EXPECT_EQ(1, failed.status);
    EXPECT_NE(std::string::npos, failed.err.find(silent)) << failed.err;
    EXPECT_NE(std::string::npos, failed.err.find("no file was changed")) << failed.err;
    EXPECT_TRUE(ReadFile(m_file) == before);
}

TEST_F(TagTool, AnId3v1TagIsShownAndImported) {
    struct Case {
        const char* what;
        Bytes record;
        Fields shown;     // what the reader makes of the record
        Fields imported;  // the own tag after --import-id3v1
    };
    // In the second case the reader shows track 0 and genre 255 as "0" and "Undefined", but the
    // import leaves both out: they stand for a value that was never set. The empty artist appears
    // in neither list.
    const Case cases[] = {
        {"track and genre",
         Id3v1Record("Hello", "Band", 5, 17),
         {{"Artist", "Band"}, {"Title", "Hello"}, {"Track", "5"}, {"Genre", "Rock"}},
         {{"Artist", "Band"}, {"Title", "Hello"}, {"Track", "5"}, {"Genre", "Rock"}}},
        {"no track, no genre",
         Id3v1Record("Only", "", 0, 255),
         {{"Title", "Only"}, {"Track", "0"}, {"Genre", "Undefined"}},
         {{"Title", "Only"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes tagged = *s_packed;
        tagged.insert(tagged.end(), c.record.begin(), c.record.end());
        WriteFile(m_file, tagged);
        EXPECT_EQ(c.shown, ReaderFields(m_file));
        // Even with the foreign record behind it the file must decode, as the record counts as a
        // tag and not as part of the audio.
        ExpectDecodesToTheOriginal();

        ASSERT_EQ(0, Tag("--import-id3v1 " + Quote(m_file)).status);
        int tagBytes = 0;
        EXPECT_EQ(c.imported, ReaderFields(m_file, &tagBytes));
        CMetaTag tag(m_file.c_str(), true);
        // The import replaces the record instead of adding to it: afterwards there is an own tag
        // and no ID3v1 behind it.
        EXPECT_TRUE(tag.HasOwnTag());
        EXPECT_FALSE(tag.HasId3v1());
        ExpectAudioUntouched();
    }

    // An edit of a file that has only ID3v1 keeps its fields in the own tag.
    Bytes tagged = *s_packed;
    const Bytes record = Id3v1Record("Hello", "Band", 5, 17);
    tagged.insert(tagged.end(), record.begin(), record.end());
    WriteFile(m_file, tagged);
    ASSERT_EQ(0, Tag("-s Album=New " + Quote(m_file)).status);
    const Fields expected = {{"Artist", "Band"},
                             {"Title", "Hello"},
                             {"Track", "5"},
                             {"Genre", "Rock"},
                             {"Album", "New"}};
    EXPECT_EQ(expected, ReaderFields(m_file));
    ExpectAudioUntouched();
}

TEST_F(TagTool, ATagTheWavCarriedInItsTrailerStaysTrailer) {
    // A WAV file may end with a tag after its audio; compressed, those bytes
    // are the trailer's end and read as the compressed file's tag. Cutting
    // them as a tag would lose part of the WAV.
    Bytes ownTag;
    // An own tag built by hand: one item with a value size of 2, flags of 0, the name A and the
    // value b, each with its zero. That makes 4 + 4 + 2 + 2 = 12 bytes, followed by the footer.
    AppendLE32(&ownTag, 2);
    AppendLE32(&ownTag, 0);
    AppendText(&ownTag, "A");
    ownTag.push_back(0);
    AppendText(&ownTag, "b");
    ownTag.push_back(0);
    AppendText(&ownTag, "VEQTAGEX");
    // The second number is the tag's size with its footer: 12 bytes for the item plus 8 for the
    // magic and 24 for these six words, 44 in all.
    for (uint32_t v : {1000u, 44u, 1u, 0u, 0u, 0u}) AppendLE32(&ownTag, v);
    const struct {
        const char* what;
        Bytes end;
    } cases[] = {{"an ID3v1 tag", Id3v1Record("In the WAV", "", 1, 1)}, {"an own tag", ownTag}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WavSpec spec;
        spec.pcm = NoisePcm(2, 16, 3000, 5, 4000);
        AppendText(&spec.trailer, "LIST");
        spec.trailer.insert(spec.trailer.end(), c.end.begin(), c.end.end());
        const Bytes wav = MakeWav(spec);
        WriteFile(m_dir.File("tagged.wav"), wav);
        // Compresses over the copy from SetUp. From here on s_packed and s_wav no longer describe
        // m_file, which is why the checks below use packed and wav.
        ASSERT_EQ(0, RunProgram(m_dir, QOR_BINARY,
                                Quote(m_dir.File("tagged.wav")) + " " + Quote(m_file) + " -c2000")
                         .status);
        const Bytes packed = ReadFile(m_file);

        const Outcome listed = Tag("--json " + Quote(m_file));
        Json info;
        ASSERT_TRUE(JsonReader(listed.out).Read(&info)) << listed.out << listed.err;
        // The end of the trailer looks like a tag, yet none is reported; a separate member tells
        // that the trailer ends like one.
        EXPECT_EQ("none", info["tag"].text);
        EXPECT_TRUE(info["trailerEndsLikeTag"].boolean);

        // The two edits run one after the other on the same file. The first puts a real tag behind
        // the trailer, the second must take away that tag and nothing of the trailer.
        for (const char* edit : {"-s Artist=X", "--clear"}) {
            SCOPED_TRACE(edit);
            ASSERT_EQ(0, Tag(std::string(edit) + " " + Quote(m_file)).status);
            const Bytes now = ReadFile(m_file);
            ASSERT_GE(now.size(), packed.size());
            EXPECT_TRUE(std::equal(packed.begin(), packed.end(), now.begin()));
            const std::string restored = m_dir.File("back.wav");
            ASSERT_EQ(0,
                      RunProgram(m_dir, QOR_BINARY, Quote(m_file) + " " + Quote(restored) + " -d")
                          .status);
            EXPECT_TRUE(ReadFile(restored) == wav);
        }
        // After --clear the file ends with the tag-like bytes again, just as the compressor wrote
        // them.
        EXPECT_TRUE(ReadFile(m_file) == packed);
    }
}

TEST_F(TagTool, AnOwnTagHiddenInFrontOfId3v1IsMergedAndTheFileDecodesAgain) {
    // Another tagger appended ID3v1 to a tagged file: the reader takes the
    // own tag for trailer bytes, and the file no longer decodes.
    struct Case {
        const char* what;
        std::string edit;
        Fields expected;
    };
    // Where both tags have a field the own one wins, so the title is Own and not Hello, while
    // artist and genre are filled in from the ID3v1 record. In the second case the edit comes
    // after the merge and the name keeps its first spelling, A.
    const Case cases[] = {
        {"import merges, the own tag's values first",
         "--import-id3v1",
         {{"A", "b"}, {"Title", "Own"}, {"Artist", "Art"}, {"Genre", "Rock"}}},
        {"an edit merges too",
         "-s a=c",
         {{"A", "c"}, {"Title", "Own"}, {"Artist", "Art"}, {"Genre", "Rock"}}},
        {"clear removes both", "--clear", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(m_file, *s_packed);
        // The hidden tag takes 62 bytes, not a whole number of words.
        ASSERT_EQ(0, Tag("-s A=b -s Title=Own " + Quote(m_file)).status);
        Bytes stacked = ReadFile(m_file);
        const Bytes record = Id3v1Record("Hello", "Art", 0, 17);
        stacked.insert(stacked.end(), record.begin(), record.end());
        WriteFile(m_file, stacked);
        // Shows that the stacked tags really break the decoding; otherwise the successful decode
        // after the edit would prove nothing.
        EXPECT_NE(0, RunProgram(m_dir, QOR_BINARY, Quote(m_file) + " - -d").status);
        const Outcome listed = Tag(Quote(m_file));
        // The listing has to point to the option that repairs such a file.
        EXPECT_NE(std::string::npos, listed.err.find("--import-id3v1")) << listed.err;

        const Outcome run = Tag(c.edit + " " + Quote(m_file));
        EXPECT_EQ(0, run.status) << run.err;
        EXPECT_EQ(c.expected, ReaderFields(m_file));
        ExpectAudioUntouched();
    }
    // Holds because --clear is the last case of the table.
    EXPECT_TRUE(ReadFile(m_file) == *s_packed);

    // A footer whose size reaches into the WAV trailer is no hidden tag: the
    // last frame tells where the audio ends, and the bytes behind it are torn
    // ones that --clear cuts.
    Bytes fake = *s_packed;
    const char magic[] = "VEQTAGEX";
    // Eight characters only, without the zero that ends the literal.
    fake.insert(fake.end(), magic, magic + 8);
    for (uint32_t v : {1000u, 40u, 0u, 0u, 0u, 0u}) AppendLE32(&fake, v);
    const Bytes record = Id3v1Record("Hello", "", 0, 17);
    fake.insert(fake.end(), record.begin(), record.end());
    WriteFile(m_file, fake);
    const Outcome cleared = Tag("--clear " + Quote(m_file));
    EXPECT_EQ(0, cleared.status) << cleared.err;
    EXPECT_TRUE(ReadFile(m_file) == *s_packed);
}

// What an edit cut off in the middle of writing a tag in place leaves: the
// audio, then the first part of a tag. Listed as damaged; --clear or an edit
// cuts back to the audio's end.
TEST_F(TagTool, TornBytesAfterTheAudioAreDamageThatAnEditRepairs) {
    ASSERT_EQ(0, Tag("-s Artist=Someone -s Title=Something " + Quote(m_file)).status);
    const Bytes tagged = ReadFile(m_file);
    struct Case {
        const char* what;
        size_t keep;  // bytes of the tag left
        const char* edit;
        Fields expected;
    };
    const size_t tagBytes = tagged.size() - s_packed->size();
    // The footer is the last 32 bytes of a tag, so keeping all but 32, 31 or 29 bytes leaves none,
    // one or three of them. The last case removes a field that does not exist: it has no field to
    // change, and must still cut the torn bytes off and exit with 0.
    const Case cases[] = {
        {"a tag without its footer", tagBytes - 32, "--clear", {}},
        {"a tag cut short by 31 bytes", tagBytes - 31, "--clear", {}},
        {"one byte of a tag", 1, "-s Album=New", {{"Album", "New"}}},
        {"a tag with 3 bytes of its footer", tagBytes - 29, "-r Album", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes torn(tagged.begin(), tagged.begin() + static_cast<long>(s_packed->size() + c.keep));
        WriteFile(m_file, torn);
        const Outcome listed = Tag(Quote(m_file));
        EXPECT_EQ(1, listed.status);
        EXPECT_NE(std::string::npos, listed.err.find("damaged")) << listed.err;
        // The message gives the number of stray bytes, which is exactly what the case kept.
        EXPECT_NE(std::string::npos, listed.err.find(std::to_string(c.keep) + " bytes"))
            << listed.err;
        const Outcome repaired = Tag(std::string(c.edit) + " " + Quote(m_file));
        EXPECT_EQ(0, repaired.status) << repaired.err;
        EXPECT_EQ(c.expected, ReaderFields(m_file));
        ExpectAudioUntouched();
        EXPECT_EQ(0, Tag(Quote(m_file)).status);
    }
}

// qortag killed at random moments of an edit that grows the tag to 4 MB
// and of one that shrinks it again: the file is always the old one or the
// new one, and it verifies.
TEST_F(TagTool, AKillAtAnyMomentLeavesTheOldFileOrTheNew) {
    const std::string big = m_dir.File("big.txt");
    // The value is 4 MiB long, so that writing it takes long enough for a kill to land in the
    // middle. It goes through a text file because a command line could not carry it.
    std::string line = "Big=" + std::string(4 << 20, 'x') + "\n";
    WriteFile(big, Bytes(line.begin(), line.end()));
    ASSERT_EQ(0, Tag("-s A=b " + Quote(m_file)).status);
    const Bytes small = ReadFile(m_file);
    // Times one full edit, so that the delays below suit the machine the test runs on.
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(0, Tag("--import " + Quote(big) + " " + Quote(m_file)).status);
    const auto editMicroseconds = std::chrono::duration_cast<std::chrono::microseconds>(
                                      std::chrono::steady_clock::now() - started)
                                      .count();
    const Bytes grown = ReadFile(m_file);
    ASSERT_GT(grown.size(), small.size() + (4u << 20));

    // The fixed seed repeats the same random draws, though the delays still vary with the measured
    // time.
    std::mt19937 random(20);
    // Up to a quarter longer than a whole edit, so the delays reach from before the program has
    // started to after it has finished.
    std::uniform_int_distribution<long> delay(0, editMicroseconds + editMicroseconds / 4);
    int killedMidway = 0;
    for (int kill = 0; kill < 24; ++kill) {
        // What the last kill left decides the next edit: the small file is grown, the large one
        // shrunk. A kill that came too early just means the same edit is tried again.
        const bool growing = ReadFile(m_file) == small;
        const std::string program = QORTAG_BINARY;
        std::vector<std::string> words = growing
                                             ? std::vector<std::string>{"--import", big, m_file}
                                             : std::vector<std::string>{"--clear", "-s", "A=b", m_file};
        // The array points into program and words, so neither may change or go out of scope before
        // execv has run. The closing null pointer is required by execv.
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (std::string& word : words) argv.push_back(&word[0]);
        argv.push_back(nullptr);
        // Forked directly and not run through the shell, so that the signal hits qortag itself and
        // not a shell that waits for it.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            execv(program.c_str(), argv.data());
            // Reached only if execv failed. _exit ends the child without running the exit handlers
            // and buffers it inherited from the test program.
            _exit(127);
        }
        usleep(static_cast<useconds_t>(delay(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        // Waits until the child is gone before the file is read, so nothing can still be writing
        // to it.
        ASSERT_EQ(child, waitpid(child, &status, 0));
        // A child that finished before the signal arrived is not counted.
        if (WIFSIGNALED(status)) ++killedMidway;
        const Bytes now = ReadFile(m_file);
        SCOPED_TRACE(std::string(growing ? "growing" : "shrinking") + " edit, kill " +
                     std::to_string(kill));
        // Both outcomes are allowed, but nothing in between. Shrinking writes the same single
        // field again and so must give exactly the bytes of small.
        EXPECT_TRUE(now == small || now == grown);
        EXPECT_EQ(0, RunProgram(m_dir, QOR_BINARY, Quote(m_file) + " -v").status);
        // Where the system has no unnamed temporary files, a kill may leave
        // the new file's temporary behind; never a changed target.
        for (const std::string& name : FolderEntries(m_dir.path())) {
            // Matches names that begin with the prefix. Removing them keeps leftovers of one round
            // from piling up over the 24.
            if (name.rfind(".song.veq.", 0) == 0) std::remove(m_dir.File(name).c_str());
        }
    }
    // If no kill had landed during a run, the checks above would have tested only complete edits.
    EXPECT_GT(killedMidway, 0);
}

TEST_F(TagTool, TheLimitsAreTheReadersAndOneMoreIsRefused) {
    // One field "V" whose value fills the tag to exactly the largest size the
    // reader accepts: 32 footer + 8 head + 2 name + the value and its zero.
    const int largest = 16777216;
    // 16777216 - 43 = 16777173 bytes of text. The zero counts because it is part of the stored
    // value.
    const size_t valueBytes = largest - 32 - 8 - 2 - 1;
    struct Case {
        const char* what;
        std::string lines;
        bool fits;
    };
    std::string manyFields;
    for (int i = 0; i < 256; ++i) manyFields += "F" + std::to_string(i) + "=v\n";
    // In the last case the bytes from TAG to the end of the file are 3 + 92 + 1 for the value's
    // zero + 32 for the footer = 128, just where an ID3v1 record would begin. One x more or less
    // would move it away and the tag would be accepted.
    const Case cases[] = {
        {"a tag of the largest size", "V=" + std::string(valueBytes, 'x') + "\n", true},
        {"one byte over", "V=" + std::string(valueBytes + 1, 'x') + "\n", false},
        {"256 fields", manyFields, true},
        {"257 fields", manyFields + "Last=v\n", false},
        // The value puts "TAG" 128 bytes before the end, where the reader
        // would find an ID3v1 tag: written, read back, refused, undone.
        {"a tag whose end reads as ID3v1", "V=xxxTAG" + std::string(92, 'x') + "\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(m_file, *s_packed);
        // The file has a tag before the attempt, so a refusal must bring back that tag as well as
        // the audio, although --clear stands first in the arguments.
        ASSERT_EQ(0, Tag("-s Keep=me " + Quote(m_file)).status);
        const Bytes before = ReadFile(m_file);
        WriteFile(m_dir.File("big.txt"), Bytes(c.lines.begin(), c.lines.end()));
        const Outcome run =
            Tag("--clear --import " + Quote(m_dir.File("big.txt")) + " " + Quote(m_file));
        if (c.fits) {
            EXPECT_EQ(0, run.status) << run.err;
            int tagBytes = 0;
            const Fields fields = ReaderFields(m_file, &tagBytes);
            // The entry is told apart by the first character of its text: of the cases that fit,
            // only "256 fields" begins with a 2. Renaming the cases would break this.
            EXPECT_EQ(c.what[0] == '2' ? 256u : 1u, fields.size());
            if (c.what[0] != '2') {
                // Confirms that the tag is exactly as large as allowed, so the case one byte
                // longer really is the first that is too large.
                EXPECT_EQ(largest, tagBytes);
            }
            ExpectAudioUntouched();
        } else {
            EXPECT_EQ(1, run.status);
            EXPECT_NE(std::string::npos, run.err.find(m_file)) << run.err;
            EXPECT_TRUE(ReadFile(m_file) == before);
        }
    }
}

TEST_F(TagTool, FilesItMustNotEditStayUntouched) {
    struct Case {
        const char* what;
        // The functions run later, inside the loop, and hold wav and packed by reference; both are
        // declared before the table and outlive it.
        std::function<std::string(const std::string& dir)> make;  // returns the file
        const char* message;
    };
    const Bytes wav = *s_wav;
    const Bytes packed = *s_packed;
    const Case cases[] = {
        {"a WAV file",
         [&](const std::string& dir) {
             WriteFile(dir + "/x.wav", wav);
             return dir + "/x.wav";
         },
         "not a compressed file"},
        {"a read-only file",
         [&](const std::string& dir) {
             WriteFile(dir + "/ro.veq", packed);
             // Gives the file a tag before it is write-protected, so that -r A has a field to
             // remove. The output goes to a temporary folder that exists until this statement
             // ends.
             RunProgram(TempDir(), QORTAG_BINARY, "-s A=b " + Quote(dir + "/ro.veq"));
             chmod((dir + "/ro.veq").c_str(), 0444);
             return dir + "/ro.veq";
         },
         "read-only"},
        {"a missing file", [](const std::string& dir) { return dir + "/missing.veq"; },
         "no such file"},
        {"a link file",
         [&](const std::string& dir) {
             const std::string text = "[Ormalt's Audio Image Link File]\nImage File=" + dir +
                                      "/song.veq\nStart Block=0\nFinish Block=-1\n";
             WriteFile(dir + "/x.vlk", Bytes(text.begin(), text.end()));
             return dir + "/x.vlk";
         },
         "link file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = c.make(m_dir.path());
        // A path that does not exist must still not exist after the edits: a refused edit may not
        // create the file.
        const bool exists = FileExists(file);
        const Bytes before = exists ? ReadFile(file) : Bytes();
        // Setting, clearing and removing are tried in turn on the same file, and each must be
        // refused with the file's name and the reason.
        for (const char* edit : {"-s Artist=X", "--clear -s Title=Y", "-r A -s B=c"}) {
            const Outcome run = Tag(std::string(edit) + " " + Quote(file));
            EXPECT_EQ(1, run.status) << edit;
            EXPECT_NE(std::string::npos, run.err.find(file)) << run.err;
            EXPECT_NE(std::string::npos, run.err.find(c.message)) << run.err;
            EXPECT_EQ(exists, FileExists(file));
            if (exists) {
                EXPECT_TRUE(ReadFile(file) == before);
            }
        }
    }
}

// Wrong arguments exit with 2, whereas a file that is refused exits with 1. The file is compared
// after each line, as all but the first name it.
TEST_F(TagTool, UsageErrorsTouchNothing) {
    const Bytes before = ReadFile(m_file);
    const std::string f = " " + Quote(m_file);
    // Among the lines are options that do not go together, such as --json with -s or -g with -s,
    // options that need another one, such as -t2 alone, and exports that name two files. In "-s" +
    // f the path is taken as the option's value. The printf makes the shell produce a byte 0xFF,
    // which is never valid in UTF-8.
    for (const std::string& arguments :
         {std::string(""), "-s NoEquals" + f, "-s =value" + f, "-s" + f, "--json -s A=b" + f,
          "--bogus" + f, "-s 'A\tB=c'" + f, "-s \"$(printf 'A=\\377')\"" + f,
          "--export x.txt" + f + " " + Quote(m_dir.File("other.veq")), "--track-only" + f,
          "--add-replay-gain -t0" + f, "--add-replay-gain -s A=b" + f, "-t2" + f,
          "--picture-type side --export-picture p.png" + f, "-g A -s B=c" + f,
          "--export-picture p.png" + f + f}) {
        SCOPED_TRACE(arguments);
        EXPECT_EQ(2, Tag(arguments).status);
        EXPECT_TRUE(ReadFile(m_file) == before);
    }
}

}  // namespace
