// The qortag command: per file its information and tag fields (as text or
// one JSON object per line), or an edit of the fields that the library
// writes back as the file's own tag. Interrupting signals are held back while
// a tag is rewritten, so the tail is never left half done by Ctrl-C.
#include "console/TagTool.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "lib/qor.h"

namespace {

enum : int { EXIT_OK = 0, EXIT_FILE_FAILED = 1, EXIT_USAGE = 2 };

struct Edit {
    bool remove;
    std::string name;
    std::string value;  // text, without a terminator
};

struct Options {
    bool json = false;
    bool clear = false;
    bool importId3v1 = false;
    std::string exportName;
    std::string importName;
    std::vector<Edit> edits;
    std::vector<std::string> files;

    bool Edits() const { return clear || importId3v1 || !importName.empty() || !edits.empty(); }
};

void PrintUsage(FILE* stream) {
    std::fputs(
        "usage: qortag [options] FILE...\n"
        "  without options: the information and tag fields of each compressed file\n"
        "  --json                   the same as one JSON object per file and line\n"
        "  -s, --set NAME=VALUE     set a field (UTF-8 text); may be repeated\n"
        "  -r, --remove NAME        remove a field; may be repeated\n"
        "  --clear                  remove every tag (own tag and ID3v1)\n"
        "  --import-id3v1           turn an ID3v1 tag into the own tag\n"
        "  --import FILE.txt        set the NAME=VALUE lines of a text file\n"
        "  --export FILE.txt        write the fields as NAME=VALUE lines\n"
        "  -h, --help               this text\n"
        "Field names are matched ignoring letter case.\n",
        stream);
}

void Complain(const std::string& file, const std::string& message) {
    std::fprintf(stderr, "qortag: %s: %s\n", file.c_str(), message.c_str());
}

char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    }
    return true;
}

// Length of the UTF-8 sequence at `p` (at most `left` bytes), 0 when the
// bytes there are not well-formed UTF-8.
size_t Utf8SequenceLength(const unsigned char* p, size_t left) {
    const unsigned char c = p[0];
    size_t length;
    uint32_t code;
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
        code = c & 0x1Fu;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        code = c & 0x0Fu;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        code = c & 0x07u;
    } else {
        return 0;
    }
    if (left < length) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((p[i] & 0xC0u) != 0x80u) return 0;
        code = (code << 6) | (p[i] & 0x3Fu);
    }
    // Overlong forms, surrogates and values past the last code point.
    const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < smallest[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return 0;
    return length;
}

bool IsUtf8(const std::string& text) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
    for (size_t at = 0; at < text.size();) {
        const size_t length = Utf8SequenceLength(p + at, text.size() - at);
        if (length == 0) return false;
        at += length;
    }
    return true;
}

// A name the tag can carry and a NAME=VALUE line can name.
const char* NameProblem(const std::string& name) {
    if (name.empty()) return "a field name may not be empty";
    if (name.size() > size_t(QOR_TAG_MAX_NAME_BYTES)) return "a field name has at most 255 bytes";
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7F || c == '=') {
            return "a field name may not hold control characters or '='";
        }
    }
    if (!IsUtf8(name)) return "a field name must be UTF-8 text";
    return nullptr;
}

// ID3v1 texts are Latin-1, whose characters are the first 256 code points.
std::string Latin1ToUtf8(const std::string& text) {
    std::string out;
    for (char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            out += c;
        } else {
            out += static_cast<char>(0xC0 | (byte >> 6));
            out += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return out;
}

// A stored value read as text: its bytes up to the terminating zero, which
// must be its last byte; a text that is not UTF-8 is taken as Latin-1.
// Other values are binary.
bool ValueAsText(const QorTagField& field, std::string* text) {
    const std::string& value = field.value;
    if (value.empty()) {
        text->clear();
        return true;
    }
    if (value.back() != '\0' || value.find('\0') != value.size() - 1) return false;
    text->assign(value, 0, value.size() - 1);
    if (!IsUtf8(*text)) *text = Latin1ToUtf8(*text);
    return true;
}

QorTagField TextField(const std::string& name, const std::string& text) {
    QorTagField field;
    field.name = name;
    field.value = text;
    field.value.push_back('\0');
    return field;
}

void SetField(std::vector<QorTagField>* fields, const std::string& name, const std::string& text) {
    for (QorTagField& field : *fields) {
        if (SameName(field.name, name)) {
            // The field keeps its place and the case its name was first given.
            field = TextField(field.name, text);
            return;
        }
    }
    fields->push_back(TextField(name, text));
}

void RemoveField(std::vector<QorTagField>* fields, const std::string& name) {
    for (size_t i = 0; i < fields->size(); ++i) {
        if (SameName((*fields)[i].name, name)) {
            fields->erase(fields->begin() + static_cast<long>(i));
            return;
        }
    }
}

// The ID3v1 reader fills "Track" and "Genre" even when the record has none.
bool IsId3v1Placeholder(const QorTagField& field) {
    return (field.name == "Track" && field.value == std::string("0", 2)) ||
           (field.name == "Genre" && field.value == std::string("Undefined", 10));
}

// NAME=VALUE lines escape the backslash, line feed and carriage return.
std::string EscapeLine(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            out += c;
        }
    }
    return out;
}

std::string UnescapeLine(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            const char next = text[++i];
            out += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
        } else {
            out += text[i];
        }
    }
    return out;
}

// JSON string: well-formed UTF-8 passes through; any other byte is taken as
// the Latin-1 character of its value (ID3v1 texts often are Latin-1).
std::string JsonString(const std::string& text) {
    std::string out = "\"";
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
    for (size_t at = 0; at < text.size();) {
        const unsigned char c = p[at];
        const size_t length = Utf8SequenceLength(p + at, text.size() - at);
        char escaped[8];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else if (length == 0) {
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
            ++at;
            continue;
        } else {
            out.append(text, at, length);
            at += length;
            continue;
        }
        ++at;
    }
    return out + "\"";
}

std::string Clock(int64_t blocks, int sampleRate) {
    const int64_t ms = sampleRate > 0 ? blocks * 1000 / sampleRate : 0;
    char text[48];
    std::snprintf(text, sizeof text, "%" PRId64 ":%02d:%02d.%03d", ms / 3600000,
                  int(ms / 60000 % 60), int(ms / 1000 % 60), int(ms % 1000));
    return text;
}

const char* LevelName(int level) {
    const char* name = QorLevelName(level);
    return name ? name : "";
}

const char* TagKindName(QorTagKind kind) {
    return kind == QOR_TAG_OWN ? "own" : kind == QOR_TAG_ID3V1 ? "id3v1" : "none";
}

// The information of one compressed file, through the decompressor.
struct FileInfo {
    int version, level, sampleRate, bits, channels, frames, peak, formatFlags;
    int64_t blocks, fileBytes, wavBytes, headerBytes, trailerBytes;
    bool headerStored;
};

enum : int { SYNTHETIC_WAV_HEADER_FLAG = 32 };

bool ReadInfo(const std::string& file, FileInfo* info) {
    int error = 0;
    std::unique_ptr<IVEQDecompress> decoder(NewDecompressor(file.c_str(), &error));
    if (!decoder || error != 0) return false;
    auto query = [&decoder](int field) { return decoder->QueryInfo(field); };
    info->version = query(InfoVersion);
    info->level = query(InfoLevel);
    info->sampleRate = query(InfoSampleRate);
    info->bits = query(InfoBitsPerSample);
    info->channels = query(InfoChannels);
    info->frames = query(InfoFrameCount);
    info->peak = query(InfoPeakLevel);
    info->formatFlags = query(InfoFormatFlags);
    info->blocks = query(InfoBlockCount);
    info->fileBytes = query(InfoFileBytes);
    info->wavBytes = query(InfoWavTotalBytes);
    info->headerBytes = query(InfoWavHeaderBytes);
    info->trailerBytes = query(InfoWavTrailerBytes);
    info->headerStored = (info->formatFlags & SYNTHETIC_WAV_HEADER_FLAG) == 0;
    return true;
}

double Ratio(const FileInfo& info) {
    return info.wavBytes > 0 ? double(info.fileBytes) / double(info.wavBytes) : 0.0;
}

void PrintFields(const std::vector<QorTagField>& fields, const char* prefix) {
    for (const QorTagField& field : fields) {
        std::string text;
        if (ValueAsText(field, &text)) {
            std::printf("  %s%s=%s\n", prefix, field.name.c_str(), EscapeLine(text).c_str());
        } else {
            std::printf("  %s%s: binary, %zu bytes\n", prefix, field.name.c_str(),
                        field.value.size());
        }
    }
}

void PrintText(const std::string& file, const FileInfo& info, const QorFileTag& tag) {
    std::printf("%s\n", file.c_str());
    std::printf("  format version: %d\n", info.version);
    std::printf("  level:          %d (%s)\n", info.level, LevelName(info.level));
    std::printf("  sample rate:    %d\n", info.sampleRate);
    std::printf("  bits:           %d\n", info.bits);
    std::printf("  channels:       %d\n", info.channels);
    std::printf("  length:         %s (%" PRId64 " blocks)\n",
                Clock(info.blocks, info.sampleRate).c_str(), info.blocks);
    std::printf("  frames:         %d\n", info.frames);
    std::printf("  size:           %" PRId64 " bytes, %.2f%% of the WAV's %" PRId64 "\n",
                info.fileBytes, 100.0 * Ratio(info), info.wavBytes);
    std::printf("  peak level:     %d\n", info.peak);
    std::printf("  WAV header:     %s (%" PRId64 " bytes)\n",
                info.headerStored ? "stored" : "not stored, built when decoding", info.headerBytes);
    std::printf("  WAV trailer:    %s (%" PRId64 " bytes)\n",
                info.trailerBytes > 0 ? "stored" : "none", info.trailerBytes);
    std::printf("  tag:            %s (%d bytes, %zu fields)\n", TagKindName(tag.kind), tag.bytes,
                tag.fields.size());
    PrintFields(tag.fields, "");
    if (tag.trailerEndsLikeTag) {
        std::printf(
            "  (the bytes that end the file read as a tag but are the end of the WAV "
            "trailer)\n");
    }
    if (tag.hiddenOwnTagBytes > 0) {
        std::printf(
            "  hidden tag:     own (%d bytes, %zu fields) in front of the ID3v1 tag, read as "
            "WAV trailer bytes; an edit merges it into the own tag\n",
            tag.hiddenOwnTagBytes, tag.hiddenOwnFields.size());
        PrintFields(tag.hiddenOwnFields, "hidden ");
    }
}

std::string JsonFields(const std::vector<QorTagField>& fields) {
    std::string out = "[";
    for (size_t i = 0; i < fields.size(); ++i) {
        const QorTagField& field = fields[i];
        std::string text;
        out += i ? "," : "";
        out += "{\"name\":" + JsonString(field.name);
        if (ValueAsText(field, &text)) {
            out += ",\"value\":" + JsonString(text) + "}";
        } else {
            out += ",\"binaryBytes\":" + std::to_string(field.value.size()) + "}";
        }
    }
    return out + "]";
}

void PrintJson(const std::string& file, const FileInfo& info, const QorFileTag& tag) {
    std::string out = "{\"file\":" + JsonString(file);
    auto number = [&out](const char* key, int64_t value) {
        out += std::string(",\"") + key + "\":" + std::to_string(value);
    };
    number("version", info.version);
    number("level", info.level);
    out += ",\"levelName\":" + JsonString(LevelName(info.level));
    number("sampleRate", info.sampleRate);
    number("bitsPerSample", info.bits);
    number("channels", info.channels);
    number("blocks", info.blocks);
    number("lengthMs", info.sampleRate > 0 ? info.blocks * 1000 / info.sampleRate : 0);
    out += ",\"length\":" + JsonString(Clock(info.blocks, info.sampleRate));
    number("frames", info.frames);
    number("fileBytes", info.fileBytes);
    number("wavBytes", info.wavBytes);
    char ratio[32];
    std::snprintf(ratio, sizeof ratio, "%.6f", Ratio(info));
    out += std::string(",\"ratio\":") + ratio;
    number("peakLevel", info.peak);
    out += std::string(",\"wavHeaderStored\":") + (info.headerStored ? "true" : "false");
    number("wavHeaderBytes", info.headerBytes);
    out += std::string(",\"wavTrailerStored\":") + (info.trailerBytes > 0 ? "true" : "false");
    number("wavTrailerBytes", info.trailerBytes);
    out += ",\"tag\":" + JsonString(TagKindName(tag.kind));
    number("tagBytes", tag.bytes);
    out += ",\"fields\":" + JsonFields(tag.fields);
    out += std::string(",\"trailerEndsLikeTag\":") + (tag.trailerEndsLikeTag ? "true" : "false");
    number("hiddenOwnTagBytes", tag.hiddenOwnTagBytes);
    out += ",\"hiddenFields\":" + JsonFields(tag.hiddenOwnFields);
    out += "}\n";
    std::fputs(out.c_str(), stdout);
}

// Reads NAME=VALUE lines; false after a complaint.
bool ReadImportFile(const std::string& name, std::vector<Edit>* edits) {
    std::ifstream in(name, std::ios::binary);
    if (!in) {
        Complain(name, "cannot be opened");
        return false;
    }
    std::string line;
    int64_t total = 0;
    for (int number = 1; std::getline(in, line); ++number) {
        // More text than any tag holds need not be read to be refused.
        total += static_cast<int64_t>(line.size()) + 1;
        if (total > int64_t(QOR_TAG_MAX_BYTES) + QOR_TAG_MAX_FIELDS) {
            Complain(name, "holds more than a tag can (16777216 bytes)");
            return false;
        }
        if (number == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        const std::string where = name + ":" + std::to_string(number);
        const size_t equals = line.find('=');
        if (equals == std::string::npos) {
            Complain(where, "not a NAME=VALUE line");
            return false;
        }
        Edit edit{false, line.substr(0, equals), UnescapeLine(line.substr(equals + 1))};
        if (const char* problem = NameProblem(edit.name)) {
            Complain(where, problem);
            return false;
        }
        if (!IsUtf8(edit.value)) {
            Complain(where, "the value is not UTF-8 text");
            return false;
        }
        edits->push_back(edit);
    }
    if (in.bad()) {
        Complain(name, "read error");
        return false;
    }
    return true;
}

// An existing file with a zero byte near its start is binary, perhaps audio:
// a slip of the name must not replace it with text.
bool IsBinaryFile(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    char head[4096];
    in.read(head, sizeof head);
    return std::memchr(head, 0, static_cast<size_t>(in.gcount())) != nullptr;
}

// Writes the lines beside the target and renames it into place, so that a
// failure leaves an existing file as it was.
bool WriteExportFile(const std::string& file, const std::string& name,
                     const std::vector<QorTagField>& fields) {
    std::string lines;
    for (const QorTagField& field : fields) {
        std::string text;
        if (ValueAsText(field, &text)) {
            lines += field.name + "=" + EscapeLine(text) + "\n";
        } else {
            Complain(file, "field " + field.name + " holds binary data and is not exported");
        }
    }
    if (name == "-") return std::fwrite(lines.data(), 1, lines.size(), stdout) == lines.size();
    if (IsBinaryFile(name)) {
        Complain(name, "exists and is not a text file; not replaced by the export");
        return false;
    }

    std::string temporary = name + ".XXXXXX";
    const int descriptor = mkstemp(&temporary[0]);
    if (descriptor < 0) {
        Complain(name, "cannot be written");
        return false;
    }
    bool written = true;
    for (size_t at = 0; written && at < lines.size();) {
        const ssize_t count = write(descriptor, lines.data() + at, lines.size() - at);
        written = count > 0;
        if (written) at += static_cast<size_t>(count);
    }
    written = fsync(descriptor) == 0 && written;
    written = close(descriptor) == 0 && written;
    // mkstemp creates the file for its owner only; an export is an ordinary file.
    const mode_t mask = umask(0);
    umask(mask);
    written = written && chmod(temporary.c_str(), 0666 & ~mask) == 0;
    if (!written || std::rename(temporary.c_str(), name.c_str()) != 0) {
        std::remove(temporary.c_str());
        Complain(name, "cannot be written");
        return false;
    }
    return true;
}

bool IsLinkFileName(const std::string& name) {
    const size_t dot = name.rfind('.');
    return dot != std::string::npos && SameName(name.substr(dot), ".vlk");
}

std::string WriteProblem(int code) {
    switch (code) {
        case ERROR_INVALID_INPUT_FILE:
            return "not a compressed file, or damaged";
        case ERROR_INVALID_OUTPUT_FILE:
            return "the file is read-only; nothing changed";
        case ERROR_BAD_PARAMETER:
            return "the fields do not fit into a tag (at most 256 fields and 16777216 bytes); "
                   "nothing changed";
        case ERROR_INVALID_CHECKSUM:
            return "the last frame would not decode once the own tag hidden in front of the "
                   "ID3v1 tag was removed; the file is as it was";
        case ERROR_UNDEFINED:
            return "the new tag would not read back as written (its last 128 bytes would begin "
                   "like an ID3v1 tag); the file is as it was";
        default:
            return std::string("the tag could not be written (") + GetErrorText(code) +
                   "); the file is as it was";
    }
}

// Rewrites the tag with the interrupting signals held back; they arrive
// once the file is whole again.
int WithSignalsHeld(const std::string& file, const std::vector<QorTagField>& fields) {
    sigset_t held;
    sigset_t previous;
    sigemptyset(&held);
    sigaddset(&held, SIGINT);
    sigaddset(&held, SIGTERM);
    sigaddset(&held, SIGHUP);
    sigaddset(&held, SIGQUIT);
    sigprocmask(SIG_BLOCK, &held, &previous);
    const int result = WriteFileTag(file.c_str(), fields);
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    return result;
}

bool EditFile(const Options& options, const std::vector<Edit>& imported, const std::string& file,
              const QorFileTag& tag) {
    // The fields of a hidden own tag come first; an ID3v1 tag adds those
    // it alone has.
    std::vector<QorTagField> fields;
    if (!options.clear) {
        fields = tag.hiddenOwnFields;
        for (const QorTagField& field : tag.fields) {
            if (tag.kind == QOR_TAG_ID3V1 && IsId3v1Placeholder(field)) continue;
            const bool known = std::any_of(fields.begin(), fields.end(), [&](const QorTagField& f) {
                return SameName(f.name, field.name);
            });
            if (known) continue;
            // The own tag holds UTF-8: an ID3v1 text comes over converted.
            std::string text;
            const bool id3v1Text = tag.kind == QOR_TAG_ID3V1 && ValueAsText(field, &text);
            fields.push_back(id3v1Text ? TextField(field.name, text) : field);
        }
    }
    for (const Edit& edit : imported) SetField(&fields, edit.name, edit.value);
    for (const Edit& edit : options.edits) {
        if (edit.remove) {
            RemoveField(&fields, edit.name);
        } else {
            SetField(&fields, edit.name, edit.value);
        }
    }
    const int64_t bytes = OwnTagBytes(fields);
    if (fields.size() > size_t(QOR_TAG_MAX_FIELDS) || bytes > QOR_TAG_MAX_BYTES) {
        Complain(file, "the tag would take " + std::to_string(fields.size()) + " fields and " +
                           std::to_string(bytes) + " bytes, more than a tag holds (" +
                           std::to_string(QOR_TAG_MAX_FIELDS) + " fields, " +
                           std::to_string(QOR_TAG_MAX_BYTES) + " bytes); nothing changed");
        return false;
    }

    bool unchanged = tag.hiddenOwnTagBytes == 0 && tag.tornBytes == 0 &&
                     tag.kind == (fields.empty() ? QOR_TAG_NONE : QOR_TAG_OWN) &&
                     fields.size() == tag.fields.size();
    for (size_t i = 0; unchanged && i < fields.size(); ++i) {
        unchanged = fields[i].name == tag.fields[i].name &&
                    fields[i].value == tag.fields[i].value &&
                    fields[i].flags == tag.fields[i].flags;
    }
    if (!unchanged) {
        const int result = WithSignalsHeld(file, fields);
        if (result != 0) {
            Complain(file, WriteProblem(result));
            return false;
        }
    }
    return options.exportName.empty() || WriteExportFile(file, options.exportName, fields);
}

bool ProcessFile(const Options& options, const std::vector<Edit>& imported,
                 const std::string& file) {
    if (file == "-") {
        Complain(file, "qortag works on named files, not on standard input");
        return false;
    }
    if (IsLinkFileName(file)) {
        Complain(file, "a link file; qortag reads and edits compressed files only");
        return false;
    }
    struct stat status;
    if (stat(file.c_str(), &status) != 0) {
        Complain(file, "no such file");
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        Complain(file, "not a regular file");
        return false;
    }
    QorFileTag tag;
    if (ReadFileTag(file.c_str(), &tag) != 0) {
        Complain(file, "not a compressed file");
        return false;
    }
    if (options.Edits()) return EditFile(options, imported, file, tag);
    if (tag.tornBytes > 0) {
        Complain(file, "damaged: " + std::to_string(tag.tornBytes) +
                           " bytes after the audio are neither a tag nor the WAV trailer (an "
                           "edit that was cut off); qortag --clear, or any edit, cuts them");
        return false;
    }
    if (!options.exportName.empty()) return WriteExportFile(file, options.exportName, tag.fields);

    FileInfo info;
    if (!ReadInfo(file, &info)) {
        Complain(file, tag.hiddenOwnTagBytes > 0
                           ? "does not decode: an own tag hides in front of its ID3v1 tag; "
                             "qortag --import-id3v1 merges the two and repairs the file"
                           : "not a compressed file that qor can decode");
        return false;
    }
    if (options.json) {
        PrintJson(file, info, tag);
    } else {
        PrintText(file, info, tag);
    }
    return true;
}

// Fills the options; false after a usage complaint.
bool ParseArguments(int argc, char* argv[], Options* options) {
    bool filesOnly = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const bool needsValue = argument == "-s" || argument == "--set" || argument == "-r" ||
                                argument == "--remove" || argument == "--export" ||
                                argument == "--import";
        if (filesOnly || argument == "-" || argument.empty() || argument[0] != '-') {
            options->files.push_back(argument);
        } else if (argument == "--") {
            filesOnly = true;
        } else if (argument == "--json") {
            options->json = true;
        } else if (argument == "--clear") {
            options->clear = true;
        } else if (argument == "--import-id3v1") {
            options->importId3v1 = true;
        } else if (needsValue && i + 1 >= argc) {
            std::fprintf(stderr, "qortag: %s needs a value\n", argument.c_str());
            return false;
        } else if (argument == "--export") {
            options->exportName = argv[++i];
        } else if (argument == "--import") {
            options->importName = argv[++i];
        } else if (argument == "-r" || argument == "--remove") {
            options->edits.push_back({true, argv[++i], ""});
        } else if (argument == "-s" || argument == "--set") {
            const std::string pair = argv[++i];
            const size_t equals = pair.find('=');
            Edit edit{false, pair.substr(0, equals),
                      equals == std::string::npos ? "" : pair.substr(equals + 1)};
            if (equals == std::string::npos) {
                std::fprintf(stderr, "qortag: -s needs NAME=VALUE, not \"%s\"\n", pair.c_str());
                return false;
            }
            if (!IsUtf8(edit.value)) {
                std::fprintf(stderr, "qortag: the value of %s is not UTF-8 text\n",
                             edit.name.c_str());
                return false;
            }
            options->edits.push_back(edit);
        } else {
            std::fprintf(stderr, "qortag: unknown option %s\n", argument.c_str());
            return false;
        }
    }
    for (const Edit& edit : options->edits) {
        if (const char* problem = NameProblem(edit.name)) {
            std::fprintf(stderr, "qortag: \"%s\": %s\n", edit.name.c_str(), problem);
            return false;
        }
    }
    if (options->files.empty()) {
        std::fputs("qortag: no file given\n", stderr);
        return false;
    }
    if (options->json && (options->Edits() || !options->exportName.empty())) {
        std::fputs("qortag: --json lists files; it does not go with edits or --export\n", stderr);
        return false;
    }
    if (!options->exportName.empty() && options->files.size() > 1) {
        std::fputs("qortag: --export takes the fields of one file\n", stderr);
        return false;
    }
    return true;
}

}  // namespace

int RunTagToolMain(int argc, char* argv[]) {
    // Past a file size limit a write fails, the old tail of a file goes back
    // and an export's temporary file is removed, instead of the process ending
    // in between.
    signal(SIGXFSZ, SIG_IGN);
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
            PrintUsage(stdout);
            return EXIT_OK;
        }
    }
    Options options;
    if (!ParseArguments(argc, argv, &options)) {
        PrintUsage(stderr);
        return EXIT_USAGE;
    }
    std::vector<Edit> imported;
    if (!options.importName.empty() && !ReadImportFile(options.importName, &imported)) {
        return EXIT_FILE_FAILED;
    }
    int status = EXIT_OK;
    for (const std::string& file : options.files) {
        if (!ProcessFile(options, imported, file)) status = EXIT_FILE_FAILED;
    }
    if (std::fflush(stdout) != 0) status = EXIT_FILE_FAILED;
    return status;
}
