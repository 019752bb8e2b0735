// CLinkFile: reads the first bytes of a link file as text, finds its four
// keys and resolves the image name against the link file's own folder.
#include "format/LinkFile.h"

#include <climits>
#include <cstdint>
#include <cstring>

#include "io/StdLibFileIO.h"

namespace {

const char kSignatureKey[] = "[Ormalt's Audio Image Link File]";
const char kImageKey[] = "Image File=";
const char kStartKey[] = "Start Block=";
const char kFinishKey[] = "Finish Block=";

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Blanks skipped, an optional sign, digits up to the first other character;
// no digits give 0. A number beyond the 32-bit range stops at its limit
// instead of wrapping.
int ParseBlock(const char* text) {
    while (IsBlank(*text)) ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    int64_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        value = value * 10 + (*text - '0');
        if (value > static_cast<int64_t>(INT_MAX) + 1) value = static_cast<int64_t>(INT_MAX) + 1;
    }
    if (negative) value = -value;
    if (value > INT_MAX) value = INT_MAX;
    return static_cast<int>(value);
}

}  // namespace

CLinkFile::CLinkFile(const char* linkFileName) {
    if (linkFileName == nullptr) return;
    CStdLibFileIO file;
    if (file.Open(linkFileName) != 0) return;
    char text[LINK_FILE_TEXT_BYTES + 1] = {};
    unsigned bytesRead = 0;
    file.Read(text, LINK_FILE_TEXT_BYTES, &bytesRead);
    file.Close();
    if (bytesRead > static_cast<unsigned>(LINK_FILE_TEXT_BYTES)) bytesRead = 0;
    text[bytesRead] = '\0';
    Parse(text, linkFileName);
}

void CLinkFile::Parse(const char* text, const char* linkFileName) {
    const char* signature = std::strstr(text, kSignatureKey);
    const char* image = std::strstr(text, kImageKey);
    const char* start = std::strstr(text, kStartKey);
    const char* finish = std::strstr(text, kFinishKey);
    if (!signature || !image || !start || !finish) return;

    const char* name = image + sizeof(kImageKey) - 1;
    const size_t nameLength = std::strcspn(name, "\r\n");

    // A bare image name refers to the link file's folder; only a backslash
    // separates folders here.
    size_t folderLength = 0;
    if (std::memchr(name, '\\', nameLength) == nullptr) {
        if (const char* lastSeparator = std::strrchr(linkFileName, '\\')) {
            folderLength = static_cast<size_t>(lastSeparator - linkFileName) + 1;
        }
    }
    // A name that does not fit is refused rather than cut: a cut name could
    // open some other file.
    if (folderLength + nameLength >= sizeof(m_imageFile)) return;
    std::memcpy(m_imageFile, linkFileName, folderLength);
    std::memcpy(m_imageFile + folderLength, name, nameLength);
    m_imageFile[folderLength + nameLength] = '\0';

    m_startBlock = ParseBlock(start + sizeof(kStartKey) - 1);
    m_finishBlock = ParseBlock(finish + sizeof(kFinishKey) - 1);
}
