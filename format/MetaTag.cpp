// CMetaTag: finds the ID3v1 tag or the own tag at the end of a file, reads
// it into named fields, and writes fields back as either kind. Reading never
// fails: anything that does not pass the checks means "no tag".
#include "format/MetaTag.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "format/FileLayout.h"
#include "format/PositionKeeper.h"
#include "format/SizeCheck.h"
#include "io/StandardStreams.h"
#include "io/StdLibFileIO.h"
#include "lib/ErrorCodes.h"

namespace {

// Eight characters; reading and writing both handle exactly 8 bytes, so the string's terminator is
// not part of the stored footer.
const char kOwnTagMagic[] = "VEQTAGEX";
const char kId3v1Magic[] = "TAG";
enum : int {
    ITEM_HEAD_BYTES = 8,  // value size and item flags
    ID3V1_GENRE_COUNT = 148,
    // Stands for "no listed genre". Reading it gives "Undefined", which matches no entry of
    // kGenres, so writing the field back gives 255 again.
    ID3V1_NO_GENRE = 255,
    // Scratch size for reading a field as text; GetFieldFixed takes at most this many bytes of a
    // value and fills any wider destination with zeros.
    TEXT_AREA_BYTES = 256,
};

// The ID3v1 genre names by index.
// clang-format off
const char* const kGenres[ID3V1_GENRE_COUNT] = {
    /*   0 */ "Blues", "Classic Rock", "Country", "Dance", "Disco", "Funk", "Grunge", "Hip-Hop",
              "Jazz", "Metal",
    /*  10 */ "New Age", "Oldies", "Other", "Pop", "R&B", "Rap", "Reggae", "Rock", "Techno",
              "Industrial",
    /*  20 */ "Alternative", "Ska", "Death Metal", "Pranks", "Soundtrack", "Euro-Techno", "Ambient",
              "Trip-Hop", "Vocal", "Jazz+Funk",
    /*  30 */ "Fusion", "Trance", "Classical", "Instrumental", "Acid", "House", "Game",
              "Sound Clip", "Gospel", "Noise",
    /*  40 */ "AlternRock", "Bass", "Soul", "Punk", "Space", "Meditative", "Instrumental Pop",
              "Instrumental Rock", "Ethnic", "Gothic",
    /*  50 */ "Darkwave", "Techno-Industrial", "Electronic", "Pop-Folk", "Eurodance", "Dream",
              "Southern Rock", "Comedy", "Cult", "Gangsta",
    /*  60 */ "Top 40", "Christian Rap", "Pop/Funk", "Jungle", "Native American", "Cabaret",
              "New Wave", "Psychadelic", "Rave", "Showtunes",
    /*  70 */ "Trailer", "Lo-Fi", "Tribal", "Acid Punk", "Acid Jazz", "Polka", "Retro", "Musical",
              "Rock & Roll", "Hard Rock",
    /*  80 */ "Folk", "Folk-Rock", "National Folk", "Swing", "Fast Fusion", "Bebop", "Latin",
              "Revival", "Celtic", "Bluegrass",
    /*  90 */ "Avantgarde", "Gothic Rock", "Progressive Rock", "Psychedelic Rock", "Symphonic Rock",
              "Slow Rock", "Big Band", "Chorus", "Easy Listening", "Acoustic",
    /* 100 */ "Humour", "Speech", "Chanson", "Opera", "Chamber Music", "Sonata", "Symphony",
              "Booty Bass", "Primus", "Porn Groove",
    /* 110 */ "Satire", "Slow Jam", "Club", "Tango", "Samba", "Folklore", "Ballad", "Power Ballad",
              "Rhythmic Soul", "Freestyle",
    /* 120 */ "Duet", "Punk Rock", "Drum Solo", "Acapella", "Euro-House", "Dance Hall", "Goa",
              "Drum & Bass", "Club House", "Hardcore",
    /* 130 */ "Terror", "Indie", "BritPop", "Black Punk", "Polsk Punk", "Beat", "Christian Gangsta",
              "Heavy Metal", "Black Metal", "Crossover",
    /* 140 */ "Contemporary C", "Christian Rock", "Merengue", "Salsa", "Thrash Metal", "Anime",
              "JPop", "SynthPop",
};
// clang-format on

// Where each text field of an ID3v1 record lives.
struct Id3v1Range {
    const char* name;
    int offset;
    int width;
};
// In the order the fields are created when a record is read.
const Id3v1Range kId3v1Ranges[] = {
    {"Artist", 33, 30}, {"Album", 63, 30}, {"Title", 3, 30}, {"Comment", 97, 28}, {"Year", 93, 4},
};
// The comment range ends at offset 124 (97 + 28 - 1), so byte 125 belongs to no range and stays
// zero in a written record, in front of the track number.
enum : int { ID3V1_TRACK_OFFSET = 126, ID3V1_GENRE_OFFSET = 127 };

// Reads the last `bytes` bytes of the file; false when the file is shorter or
// the read comes short.
bool ReadLast(CIO* io, unsigned char* buffer, int bytes) {
    if (!io || io->Length() < bytes) return false;
    // The seek moves the input, and the read then leaves it at the file's end, so a caller that
    // cares about the position must restore it.
    if (io->Seek(-bytes, SEEK_FROM_END) != 0) return false;
    return ReadExactly(io, buffer, static_cast<unsigned>(bytes)) == 0;
}

bool IsBlankOrZero(char c) {
    return c == ' ' || c == '\0';
}

// Decimal text as a track number: blanks, an optional sign, digits. The
// arithmetic wraps, which keeps the low 8 bits that the record stores exact.
unsigned ParseDecimal(const char* text) {
    while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    unsigned value = 0;
    // For example "300" gives 300, whose low byte is 44, and "5/12" stops at the slash and gives
    // 5.
    for (; *text >= '0' && *text <= '9'; ++text) value = value * 10u + unsigned(*text - '0');
    return negative ? 0u - value : value;
}

}  // namespace

// ---------------------------------------------------------------------------

CMetaTagField::CMetaTagField(const char* name, const void* value, int valueSize, uint32_t flags)
    : m_name(name ? name : ""), m_valueSize(valueSize < 0 ? 0 : valueSize), m_flags(flags) {
    // One zero byte more than the value's size is kept, so GetValue can be read as a C string even
    // when the stored value has no terminator. The extra byte is not counted in the value's size
    // or saved.
    m_value.assign(static_cast<size_t>(m_valueSize) + 1, 0);
    if (value && m_valueSize > 0) std::memcpy(m_value.data(), value, m_valueSize);
}

const char* CMetaTagField::GetName() const {
    return m_name.c_str();
}
const unsigned char* CMetaTagField::GetValue() const {
    return m_value.data();
}
int CMetaTagField::GetValueSize() const {
    return m_valueSize;
}
uint32_t CMetaTagField::GetFlags() const {
    return m_flags;
}

// The 1 is the name's terminator. A field "Year" set from the text "1999" takes 4 + 5 + 8 + 1 = 18
// bytes, since SetField counts the text's own terminator in the value.
int CMetaTagField::GetStoredSize() const {
    return static_cast<int>(m_name.size()) + m_valueSize + ITEM_HEAD_BYTES + 1;
}

// Writes value size, flags, name with terminator, then value, the order ReadOwnTagItems expects.
// The buffer must hold GetStoredSize() bytes; that same number is returned so that BuildOwnTag can
// step to the next item.
int CMetaTagField::SaveItem(unsigned char* buffer) const {
    PutLE32(buffer, static_cast<uint32_t>(m_valueSize));
    PutLE32(buffer + 4, m_flags);
    unsigned char* p = buffer + ITEM_HEAD_BYTES;
    std::memcpy(p, m_name.c_str(), m_name.size() + 1);
    p += m_name.size() + 1;
    if (m_valueSize > 0) std::memcpy(p, m_value.data(), m_valueSize);
    return GetStoredSize();
}

// ---------------------------------------------------------------------------

CMetaTag::CMetaTag(const char* fileName, bool readNow) {
    // A file that cannot be opened simply shows no tag.
    CStdLibFileIO* file = new CStdLibFileIO();
    // Ownership passes before the open is tried, so the Reset after a failed open also disposes of
    // the file object, and ReadTag then finds no input.
    m_io.Assign(file, true);
    if (!fileName || file->Open(fileName) != 0) m_io.Reset();
    if (readNow) ReadTag();
}

// The input is borrowed: it must outlive this object, because the tag may be read from it long
// after construction when readNow is false.
CMetaTag::CMetaTag(CIO* io, bool readNow) : m_io(io, false) {
    if (readNow) ReadTag();
}

CMetaTag::~CMetaTag() = default;

void CMetaTag::ReadIfNeeded() {
    if (!m_tagRead) ReadTag();
}

bool CMetaTag::HasOwnTag() {
    ReadIfNeeded();
    return m_hasOwnTag;
}

bool CMetaTag::HasId3v1() {
    ReadIfNeeded();
    return m_hasId3v1;
}

// The bytes the tag takes at the file's end: the fixed record size for ID3v1, the size named in
// the footer for an own tag (items and footer together), or 0.
int CMetaTag::TagSpanBytes() {
    ReadIfNeeded();
    return m_tagBytes;
}

// Looks at the file again instead of answering from m_hasId3v1, and leaves the fields and the
// cached flags as they are.
bool CMetaTag::EndsWithId3v1() {
    unsigned char record[ID3V1_TAG_BYTES];
    return ReadLast(m_io.get(), record, ID3V1_TAG_BYTES) &&
           std::memcmp(record, kId3v1Magic, 3) == 0;
}

// Both outputs are written only when every check passes; on false they keep the caller's values.
bool CMetaTag::ReadFooter(int* tagSize, int* itemCount) {
    unsigned char footer[OWN_TAG_FOOTER_BYTES];
    if (!ReadLast(m_io.get(), footer, OWN_TAG_FOOTER_BYTES)) return false;
    if (std::memcmp(footer, kOwnTagMagic, 8) != 0) return false;
    const int32_t version = static_cast<int32_t>(GetLE32(footer + 8));
    // Read as signed, so a stored size with bit 31 set turns negative and fails the lower bound
    // below.
    const int32_t size = static_cast<int32_t>(GetLE32(footer + 12));
    const int32_t count = static_cast<int32_t>(GetLE32(footer + 16));
    // A size below the footer's own 32 bytes cannot be a tag; counting it
    // would make the tag's span negative or cut into the footer.
    if (version > OWN_TAG_VERSION || count > MAX_OWN_TAG_ITEMS || size > MAX_OWN_TAG_BYTES ||
        size < OWN_TAG_FOOTER_BYTES) {
        return false;
    }
    *tagSize = size;
    *itemCount = count;
    return true;
}

// Can be called again: fields, flags and span are reset first, so nothing from an earlier read
// remains. Fields changed in memory since then are lost.
int CMetaTag::ReadTag() {
    DeleteAllFields();
    m_tagBytes = 0;
    // Must be set before any field is stored: SetField and SetFieldFromFixed call ReadIfNeeded,
    // which would otherwise enter ReadTag again without end.
    m_tagRead = true;
    m_hasOwnTag = false;
    m_hasId3v1 = false;
    CIO* io = m_io.get();
    if (!io) return 0;
    CPositionKeeper keeper(io);

    unsigned char record[ID3V1_TAG_BYTES];
    if (ReadLast(io, record, ID3V1_TAG_BYTES) && std::memcmp(record, kId3v1Magic, 3) == 0) {
        m_hasId3v1 = true;
        m_tagBytes += ID3V1_TAG_BYTES;
        for (const Id3v1Range& range : kId3v1Ranges) {
            // A range holding just blanks or zeros creates no field, because the trimmed text is
            // empty and SetField refuses it.
            SetFieldFromFixed(range.name, record + range.offset, range.width);
        }
        // Room enough for the largest byte value, "255" and its terminator. A track byte of 0
        // still creates a field with the text "0".
        char text[8];
        std::snprintf(text, sizeof text, "%u", unsigned(record[ID3V1_TRACK_OFFSET]));
        SetField("Track", text);
        const unsigned genre = record[ID3V1_GENRE_OFFSET];
        SetField("Genre", genre < ID3V1_GENRE_COUNT ? kGenres[genre] : "Undefined");
        // An own tag in front of an ID3v1 tag is not looked for.
        return 0;
    }

    int tagSize = 0;
    int itemCount = 0;
    if (ReadFooter(&tagSize, &itemCount)) {
        // Presence and span rest on the footer alone; they stand even when the items cannot be
        // read and no field results.
        m_hasOwnTag = true;
        m_tagBytes += tagSize;
        ReadOwnTagItems(tagSize, itemCount);
    }
    return 0;
}

void CMetaTag::ReadOwnTagItems(int tagSize, int itemCount) {
    CIO* io = m_io.get();
    const int areaBytes = tagSize - OWN_TAG_FOOTER_BYTES;
    // The area is allocated only once the file is known to hold it.
    if (areaBytes <= 0 || !RegionFits(0, tagSize, io->Length())) return;
    // The tag's size includes its footer, so this lands on the first item. With a tag of 50 bytes
    // the input goes 50 back from the end and the next read takes 18, stopping before the 32-byte
    // footer.
    if (io->Seek(-tagSize, SEEK_FROM_END) != 0) return;
    std::vector<unsigned char> area(static_cast<size_t>(areaBytes));
    if (ReadExactly(io, area.data(), static_cast<unsigned>(areaBytes)) != 0) return;

    // A damaged item ends the walk; the fields before it are kept.
    const unsigned char* const end = area.data() + area.size();
    const unsigned char* p = area.data();
    // The count is just an upper limit; the walk also ends when the area runs out. A count of zero
    // or less reads nothing.
    for (int item = 0; item < itemCount; ++item) {
        if (end - p < ITEM_HEAD_BYTES) return;
        const int32_t valueSize = static_cast<int32_t>(GetLE32(p));
        const uint32_t flags = GetLE32(p + 4);
        p += ITEM_HEAD_BYTES;
        // The search is held to the bytes left in the area and to the longest permitted name plus
        // its terminator, so neither an unterminated nor an overlong name is accepted.
        const size_t nameLimit = std::min<size_t>(end - p, MAX_ITEM_NAME_BYTES + 1);
        const void* terminator = std::memchr(p, 0, nameLimit);
        if (!terminator) return;
        const char* name = reinterpret_cast<const char*>(p);
        p = static_cast<const unsigned char*>(terminator) + 1;
        // Negative sizes must be stopped here: SetField takes -1 to mean text that it measures
        // itself. The comparison with the bytes left keeps the copy inside the area.
        if (valueSize < 0 || valueSize > end - p) return;
        // A name that occurs twice keeps its first place in the list but takes the later value.
        // The result is ignored, so an item refused because the list is full does not end the
        // walk.
        SetField(name, p, valueSize, flags);
        p += valueSize;
    }
}

// Names are compared exactly, case included; the caller must have ruled out a null name.
int CMetaTag::FindIndex(const char* name) const {
    for (size_t i = 0; i < m_fields.size(); ++i) {
        if (std::strcmp(m_fields[i]->GetName(), name) == 0) return static_cast<int>(i);
    }
    return -1;
}

// A valueSize of -1 means zero-terminated text to be measured; null or empty text then removes the
// field, and the answer is -1 whether or not one existed. A size of 0 or more stores raw bytes,
// and 0 keeps a field with an empty value.
int CMetaTag::SetField(const char* name, const void* value, int valueSize, uint32_t flags) {
    // The file's tag has to be read before the change, since a later first read would clear the
    // list and lose the new field.
    ReadIfNeeded();
    if (!name) return -1;
    const int index = FindIndex(name);
    const char* text = static_cast<const char*>(value);
    if (valueSize == -1 && (!text || !*text)) {
        if (index >= 0) m_fields.erase(m_fields.begin() + index);
        return -1;
    }
    if (valueSize == -1) {
        const size_t length = std::strlen(text);
        // Keeps the length plus terminator within an int.
        if (length >= static_cast<size_t>(INT_MAX)) return -1;
        // The terminator is part of the stored value: "abc" has a size of 4.
        valueSize = static_cast<int>(length) + 1;
    }
    // Sizes other than -1 must be real sizes of a real value.
    if (valueSize < 0 || (valueSize > 0 && !value)) return -1;
    // The limit concerns new names; an existing field can still be replaced when the list is full.
    if (index < 0 && m_fields.size() >= static_cast<size_t>(MAX_TAG_FIELDS)) return -1;

    // The new field copies the value before the old one is released, so the value may point into
    // the field being replaced. Pointers to the old field from FindField or NextField end with the
    // replacement.
    std::unique_ptr<CMetaTagField> field(new CMetaTagField(name, value, valueSize, flags));
    if (index >= 0) {
        m_fields[index] = std::move(field);
    } else {
        m_fields.push_back(std::move(field));
    }
    return 0;
}

// Stores a fixed-width text without its trailing blanks and zeros: the 4 bytes "99" and two blanks
// become "99". A zero further inside ends the text, as SetField measures it with strlen.
int CMetaTag::SetFieldFromFixed(const char* name, const unsigned char* bytes, int width) {
    ReadIfNeeded();
    // An unusable source counts as empty text, which removes any field of that name.
    if (width < 0 || (width > 0 && !bytes)) width = 0;
    std::vector<char> text(static_cast<size_t>(width) + 1, '\0');
    if (width > 0) std::memcpy(text.data(), bytes, width);
    int length = width;
    while (length > 0 && IsBlankOrZero(text[length - 1])) --length;
    text[length] = '\0';
    SetField(name, text.data(), -1, 0);
    return 0;
}

// On entry *capacity is the buffer's size. Text that fits with its terminator sets it to the
// text's length; otherwise the buffer is filled completely, without a terminator, and *capacity
// stays. With 4 bytes, "abc" gives length 3, while "abcd" fills all four. Both answer 0.
int CMetaTag::GetFieldText(const char* name, char* buffer, int* capacity) {
    ReadIfNeeded();
    if (!buffer || !capacity) return -1;
    const int index = name ? FindIndex(name) : -1;
    if (index < 0) {
        if (*capacity > 0) buffer[0] = '\0';
        *capacity = 0;
        return -1;
    }
    const CMetaTagField& field = *m_fields[index];
    const char* value = reinterpret_cast<const char*>(field.GetValue());
    // Stops at the first zero or at the value's size, so a value stored without a terminator is
    // measured correctly and a binary one is cut at its first zero.
    const int length = static_cast<int>(strnlen(value, static_cast<size_t>(field.GetValueSize())));
    if (length < *capacity) {
        std::memcpy(buffer, value, static_cast<size_t>(length));
        buffer[length] = '\0';
        *capacity = length;
    } else if (*capacity > 0) {
        std::memcpy(buffer, value, static_cast<size_t>(*capacity));
    }
    return 0;
}

// Fills exactly `width` bytes, padding with zeros; a text as long as the width or longer is cut
// there and has no terminator. A missing field gives zeros, and the answer is still 0.
int CMetaTag::GetFieldFixed(const char* name, unsigned char* destination, int width) {
    ReadIfNeeded();
    if (!destination || width <= 0) return 0;
    char area[TEXT_AREA_BYTES] = {};
    int capacity = TEXT_AREA_BYTES;
    GetFieldText(name, area, &capacity);
    const int copied = width < TEXT_AREA_BYTES ? width : TEXT_AREA_BYTES;
    std::memcpy(destination, area, static_cast<size_t>(copied));
    if (width > copied) std::memset(destination + copied, 0, static_cast<size_t>(width - copied));
    return 0;
}

// The field stays owned by the tag, so the pointer holds until that field is replaced or removed
// or the tag is read again.
CMetaTagField* CMetaTag::FindField(const char* name) {
    ReadIfNeeded();
    const int index = name ? FindIndex(name) : -1;
    return index < 0 ? nullptr : m_fields[index].get();
}

// Walks the fields in list order through a cursor kept in the object, so two walks at once would
// disturb each other. Answers 1 with a field, or 0 with null at the end; a null `field` with
// restart just rewinds.
int CMetaTag::NextField(bool restart, CMetaTagField** field) {
    ReadIfNeeded();
    if (restart) m_nextField = 0;
    if (!field || m_nextField >= m_fields.size()) {
        if (field) *field = nullptr;
        return 0;
    }
    *field = m_fields[m_nextField++].get();
    return 1;
}

// Must not call ReadIfNeeded: ReadTag calls this before it sets m_tagRead, and the two would call
// each other without end. It changes the list in memory, not the file.
int CMetaTag::DeleteAllFields() {
    m_fields.clear();
    m_nextField = 0;
    return 0;
}

// The record must have room for ID3V1_TAG_BYTES. With no fields at all it answers -1 and leaves
// the record untouched.
int CMetaTag::MakeId3v1(unsigned char* record) {
    ReadIfNeeded();
    if (!record || m_fields.empty()) return -1;
    std::memset(record, 0, ID3V1_TAG_BYTES);
    std::memcpy(record, kId3v1Magic, 3);
    for (const Id3v1Range& range : kId3v1Ranges) {
        GetFieldFixed(range.name, record + range.offset, range.width);
    }
    // Track and genre are read through a text area; a text that fills it
    // is taken from its first 255 characters.
    char area[TEXT_AREA_BYTES + 1] = {};
    GetFieldFixed("Track", reinterpret_cast<unsigned char*>(area), TEXT_AREA_BYTES);
    area[TEXT_AREA_BYTES - 1] = '\0';
    // A missing or non-numeric track gives 0, and "300" is stored as 44.
    record[ID3V1_TRACK_OFFSET] = static_cast<unsigned char>(ParseDecimal(area) & 0xFFu);

    std::memset(area, 0, sizeof area);
    GetFieldFixed("Genre", reinterpret_cast<unsigned char*>(area), TEXT_AREA_BYTES);
    area[TEXT_AREA_BYTES - 1] = '\0';
    // Set first so that it remains when the loop finds no match, as with a missing genre or a name
    // outside the list.
    record[ID3V1_GENRE_OFFSET] = ID3V1_NO_GENRE;
    for (int genre = 0; genre < ID3V1_GENRE_COUNT; ++genre) {
        if (EqualIgnoringAsciiCase(area, kGenres[genre])) {
            record[ID3V1_GENRE_OFFSET] = static_cast<unsigned char>(genre);
            break;
        }
    }
    return 0;
}

// Lays out the items in list order and then the footer, the form ReadFooter and ReadOwnTagItems
// take apart. On -1 the vector is left as it was.
int CMetaTag::BuildOwnTag(std::vector<unsigned char>* bytes) {
    ReadIfNeeded();
    if (!bytes) return -1;
    // Summed in 64 bits so that many large fields cannot wrap past the size check.
    int64_t ownTagBytes = OWN_TAG_FOOTER_BYTES;
    for (const auto& field : m_fields) ownTagBytes += field->GetStoredSize();
    if (ownTagBytes > MAX_OWN_TAG_BYTES) return -1;

    // Starting from zeros leaves the footer's bytes after the item count at zero.
    bytes->assign(static_cast<size_t>(ownTagBytes), 0);
    unsigned char* p = bytes->data();
    // SaveItem returns the size summed above, so after the loop p stands exactly
    // OWN_TAG_FOOTER_BYTES before the end.
    for (const auto& field : m_fields) p += field->SaveItem(p);
    std::memcpy(p, kOwnTagMagic, 8);
    PutLE32(p + 8, OWN_TAG_VERSION);
    // The size includes the footer: one 18-byte item gives 18 + 32 = 50, the distance the reader
    // seeks back from the end.
    PutLE32(p + 12, static_cast<uint32_t>(ownTagBytes));
    PutLE32(p + 16, static_cast<uint32_t>(m_fields.size()));
    return 0;
}
