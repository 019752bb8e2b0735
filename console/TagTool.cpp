// The qortag command: per file its information and tag fields (as text or
// one JSON object per line), a field's values alone, or an edit of the
// fields. The rules of an edit are the library's; this file parses the
// arguments and prints. Interrupting signals are held back while a file is
// rewritten, so that its temporary file does not stay behind after Ctrl-C.
#include "console/TagTool.h"

#include <signal.h>
#include <sys/stat.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "console/TagText.h"
#include "lib/qor.h"

namespace {

// Reads the tags of compressed audio files and, by the options, lists them, prints or exports
// parts of them, edits them or measures loudness for ReplayGain. RunTagToolMain fills one Options
// object through ParseArguments, which refuses clashing modes before a file is opened. Adding
// ReplayGain takes the whole file list at once in RunReplayGain; otherwise a picture and an import
// file are read once, and ProcessFile then picks one mode for each file. Data goes to standard
// output and complaints to standard error. The exit status is 0 for success, 1 when a file or the
// output failed and 2 for a wrong command line.
enum : int { EXIT_OK = 0, EXIT_FILE_FAILED = 1, EXIT_USAGE = 2 };

struct Options {
    bool json = false;
    bool clear = false;
    bool importId3v1 = false;
    bool addReplayGain = false;
    bool trackOnly = false;
    bool removeReplayGain = false;
    int threads = 0;  // 0: the default
    // Serves --import-picture and --export-picture alike. Both use it after parsing is done, so
    // --picture-type may stand before or after them.
    QorPictureType pictureType = QOR_PICTURE_FRONT;
    std::string importPicture;
    std::string exportPicture;
    // The name - sends the export to standard output.
    std::string exportName;
    std::string importName;
    std::string getName;
    // Holds -s, -a and -r in the order given, since a later edit works on the result of an earlier
    // one. RunTagToolMain appends the picture edit at the end.
    std::vector<QorTagEdit> edits;
    std::vector<std::string> files;

    // True when a file is to be rewritten through EditFile. Removing ReplayGain is not counted,
    // because ProcessFile has a separate branch for it. A new edit option that does not fill the
    // edits list must be added here, or ParseArguments would accept it beside --json and
    // ProcessFile would list the file instead of changing it.
    bool Edits() const {
        return clear || importId3v1 || !importName.empty() || !edits.empty() ||
               !importPicture.empty();
    }
};

// Goes to standard output for --help and to standard error after a wrong command line, so that a
// program reading the listing does not receive it as data.
void PrintUsage(FILE* stream) {
    std::fputs(
        "usage: qortag [options] FILE...\n"
        "  without options: the information and tag fields of each compressed file\n"
        "  --json                   the same as one JSON object per file and line\n"
        "  -g, --get NAME           the values of one field, one per line\n"
        "  -s, --set NAME=VALUE     set a field to this value alone (UTF-8 text)\n"
        "  -a, --add NAME=VALUE     add a value to a field\n"
        "  -r, --remove NAME        remove a field with all its values\n"
        "  --clear                  remove every tag (own tag and ID3v1)\n"
        "  --import-id3v1           turn an ID3v1 tag into the own tag\n"
        "  --import FILE.txt        set the NAME=VALUE lines of a text file\n"
        "  --export FILE.txt        write the text fields as NAME=VALUE lines\n"
        "  --import-picture FILE    store a JPEG or PNG as the front cover\n"
        "  --picture-type TYPE      front (the default), back or artist, for the picture\n"
        "                           options\n"
        "  --export-picture FILE    write the picture out\n"
        "  --add-replay-gain        measure the files (one album) and write ReplayGain 2.0\n"
        "  --track-only             with --add-replay-gain: no album fields\n"
        "  --remove-replay-gain     remove the ReplayGain fields\n"
        "  -tN                      measure on up to N threads (1 ... 256; default: QOR_THREADS\n"
        "                           or the processors)\n"
        "  -h, --help               this text\n"
        "  --version                the program's version and the format version\n"
        "-s, -a and -r may be repeated and apply in order. Field names are matched\n"
        "ignoring letter case.\n",
        stream);
}

// The first argument is what the complaint is about: a tagged file, a picture, or a text file with
// a line number such as tags.txt:12. Standard output stays free for JSON, values and exports.
void Complain(const std::string& file, const std::string& message) {
    std::fprintf(stderr, "qortag: %s: %s\n", file.c_str(), message.c_str());
}

// A name the tag can carry and a NAME=VALUE line can name.
const char* NameProblem(const std::string& name) {
    if (name.empty()) return "a field name may not be empty";
    if (name.size() > size_t(QOR_TAG_MAX_NAME_BYTES)) return "a field name has at most 255 bytes";
    // The unsigned type matters: as a signed char, a byte of a UTF-8 sequence would be negative
    // and count as a control character. The equals sign is refused because NAME=VALUE is split at
    // the first one, so a name holding it would come back from an export shortened.
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7F || c == '=') {
            return "a field name may not hold control characters or '='";
        }
    }
    if (!IsUtf8Text(name)) return "a field name must be UTF-8 text";
    return nullptr;
}

// Formats a length as hours:minutes:seconds.milliseconds, cutting off what is below a millisecond.
// At 44100 Hz, 5000000 blocks give 113378 ms, printed as 0:01:53.378. Hours are not wrapped into
// days, and a sample rate of 0 gives 0:00:00.000 instead of a division by zero.
std::string Clock(int64_t blocks, int sampleRate) {
    const int64_t ms = sampleRate > 0 ? blocks * 1000 / sampleRate : 0;
    char text[48];
    std::snprintf(text, sizeof text, "%" PRId64 ":%02d:%02d.%03d", ms / 3600000,
                  int(ms / 60000 % 60), int(ms / 1000 % 60), int(ms % 1000));
    return text;
}

// An unknown level yields an empty text, because the callers pass the result to printf and to a
// std::string, and neither may be given a null pointer.
const char* LevelName(int level) {
    const char* name = QorLevelName(level);
    return name ? name : "";
}

// The word appears in the text listing and as the value of "tag" in the JSON, so changing it
// changes both outputs.
const char* TagKindName(QorTagKind kind) {
    return kind == QOR_TAG_OWN ? "own" : kind == QOR_TAG_ID3V1 ? "id3v1" : "none";
}

// The information of one compressed file, through the decompressor.
struct FileInfo {
    int version, level, sampleRate, bits, channels, frames, peak, formatFlags;
    // Sizes and lengths are 64-bit because they can outgrow an int: at 44100 Hz, 2147483647 blocks
    // are reached after about 13.5 hours.
    int64_t blocks, fileBytes, wavBytes, headerBytes, trailerBytes;
    bool headerStored;
};

// Opens a decompressor just to query it and frees it on return. A decoder that comes with an error
// code counts as a failure too, and info is filled only on success, so callers must not read it
// after false.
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
    // The format flag marks a header that is built when decoding, so the header counts as stored
    // when that bit is clear.
    info->headerStored = (info->formatFlags & QOR_FORMAT_SYNTH_WAV_HEADER) == 0;
    return true;
}

// The compressed size as a fraction of the WAV size, or 0 when the WAV size is not positive. With
// 6000000 of 10000000 bytes it is 0.6, which the text listing shows as 60.00% and the JSON as
// 0.600000.
double Ratio(const FileInfo& info) {
    return info.wavBytes > 0 ? double(info.fileBytes) / double(info.wavBytes) : 0.0;
}

// "JPEG 600 x 400, cover.jpg, " for a picture, else nothing.
std::string PictureText(const QorTagField& field) {
    QorPictureInfo info;
    // An empty image type is treated like a field that is no picture, and PrintFields then shows
    // just the byte count.
    if (!DescribePicture(field, &info) || !*info.imageType) return "";
    std::string text = info.imageType;
    // Dimensions are left out when the width is not known to be positive, rather than printed as 0
    // x 0.
    if (info.width > 0) {
        text += " " + std::to_string(info.width) + " x " + std::to_string(info.height);
    }
    if (!info.description.empty()) text += ", " + info.description;
    // The closing comma and space belong to the result so that PrintFields can put it straight
    // before the size, as in "binary, JPEG 600 x 400, cover.jpg, 51234 bytes". With no picture the
    // line simply reads "binary, 51234 bytes".
    return text + ", ";
}

void PrintFields(const std::vector<QorTagField>& fields, const char* prefix) {
    for (const QorTagField& field : fields) {
        std::vector<std::string> texts;
        // A text field may hold several values and gets one line for each, with the name repeated.
        // Escaping keeps a value with line breaks on its single line; without it, the rest of such
        // a value could pass for another field.
        if (TagFieldTexts(field, &texts)) {
            for (const std::string& text : texts) {
                std::printf("  %s%s=%s\n", prefix, field.name.c_str(), EscapeLine(text).c_str());
            }
        } else {
            std::printf("  %s%s: binary, %s%zu bytes\n", prefix, field.name.c_str(),
                        PictureText(field).c_str(), field.value.size());
        }
    }
}

// Prints the decoder's facts first and the tag's after them. ProcessFile calls it only once
// ReadInfo has succeeded, so a file that does not decode prints no partial listing.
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
    // These fields are printed apart from the tag's own, each with the prefix "hidden ", so that a
    // reader does not take them for fields that are in effect.
    if (tag.hiddenOwnTagBytes > 0) {
        std::printf(
            "  hidden tag:     own (%d bytes, %zu fields) in front of the ID3v1 tag, read as "
            "WAV trailer bytes; an edit merges it into the own tag\n",
            tag.hiddenOwnTagBytes, tag.hiddenOwnFields.size());
        PrintFields(tag.hiddenOwnFields, "hidden ");
    }
}

// Builds the array for both "fields" and "hiddenFields". A text field always carries a "values"
// array, even for a single value, while a binary one carries "binaryBytes" instead, so a reader
// can tell them apart by the key. An empty list gives [].
std::string JsonFields(const std::vector<QorTagField>& fields) {
    std::string out = "[";
    for (size_t i = 0; i < fields.size(); ++i) {
        const QorTagField& field = fields[i];
        std::vector<std::string> texts;
        out += i ? "," : "";
        out += "{\"name\":" + JsonString(field.name);
        if (TagFieldTexts(field, &texts)) {
            out += ",\"values\":[";
            for (size_t v = 0; v < texts.size(); ++v) out += (v ? "," : "") + JsonString(texts[v]);
            out += "]}";
        } else {
            out += ",\"binaryBytes\":" + std::to_string(field.value.size());
            QorPictureInfo info;
            // The picture keys are added only when the data is recognised; other binary fields
            // keep the name and the byte count alone.
            if (DescribePicture(field, &info) && *info.imageType) {
                out += ",\"imageType\":" + JsonString(info.imageType) +
                       ",\"width\":" + std::to_string(info.width) +
                       ",\"height\":" + std::to_string(info.height) +
                       ",\"description\":" + JsonString(info.description) +
                       ",\"imageBytes\":" + std::to_string(info.imageBytes);
            }
            out += "}";
        }
    }
    return out + "]";
}

void PrintJson(const std::string& file, const FileInfo& info, const QorFileTag& tag) {
    std::string out = "{\"file\":" + JsonString(file);
    // Each call starts with a comma, so it must follow at least one member; "file" opens the
    // object for that reason. Keys are written unescaped and must be plain literals, whereas texts
    // from the file go through JsonString.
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
    // The same division as in Clock, so that "lengthMs" and "length" agree to the millisecond.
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
    // The object is built whole and written in one call, ending in a line feed, so that output for
    // several files can be read line by line.
    std::fputs(out.c_str(), stdout);
}

// Reads NAME=VALUE lines: the first line of a name sets the field, later
// ones add values to it, so that an export of repeated values comes back
// whole. False after a complaint.
bool ReadImportFile(const std::string& name, std::vector<QorTagEdit>* edits) {
    std::ifstream in(name, std::ios::binary);
    if (!in) {
        Complain(name, "cannot be opened");
        return false;
    }
    std::string line;
    int64_t total = 0;
    std::vector<std::string> seen;  // the names so far
    for (int number = 1; std::getline(in, line); ++number) {
        // More text than any tag holds need not be read to be refused.
        total += static_cast<int64_t>(line.size()) + 1;
        // The bound is the tag's byte limit plus one line feed for each field a tag can have. The
        // 1 added per line above counts that line feed, so escaped text of a full tag is not
        // refused merely for its line ends.
        if (total > int64_t(QOR_TAG_MAX_BYTES) + QOR_TAG_MAX_FIELDS) {
            Complain(name, "holds more than a tag can (16777216 bytes)");
            return false;
        }
        // A byte order mark is dropped from the first line, where it would otherwise become part
        // of the first field's name.
        if (number == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
        // Removes the carriage return of a CR LF line end. One that belongs to the value is not
        // lost, since an export writes it as a backslash and r.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        const std::string where = name + ":" + std::to_string(number);
        // The split is at the first equals sign, so later ones stay in the value: COMMENT=a=b sets
        // COMMENT to a=b. Only the value is unescaped; the name is taken as written.
        const size_t equals = line.find('=');
        if (equals == std::string::npos) {
            Complain(where, "not a NAME=VALUE line");
            return false;
        }
        QorTagEdit edit;
        edit.name = line.substr(0, equals);
        edit.value = UnescapeLine(line.substr(equals + 1));
        if (const char* problem = NameProblem(edit.name)) {
            Complain(where, problem);
            return false;
        }
        if (!IsUtf8Text(edit.value)) {
            Complain(where, "the value is not UTF-8 text");
            return false;
        }
        // Names are compared by the tag's own rule, not byte by byte. With the lines ARTIST=A and
        // ARTIST=B, the first replaces what the file had and the second adds to it, leaving
        // exactly A and B; setting twice would leave B alone.
        bool again = false;
        for (const std::string& known : seen) again = again || SameTagFieldName(known, edit.name);
        if (!again) seen.push_back(edit.name);
        edit.kind = again ? QOR_TAG_ADD : QOR_TAG_SET;
        edits->push_back(edit);
    }
    // The loop ends in the same way at the end of the file and on a failed read. Without this test
    // a half-read file would be applied as if it were complete.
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
    // Only the bytes really read are searched, as the rest of the buffer is uninitialised. A file
    // that is missing, empty or unreadable yields a count of 0 and so is not taken for binary,
    // which lets an export create a new file.
    return std::memchr(head, 0, static_cast<size_t>(in.gcount())) != nullptr;
}

// One line per value; binary fields stay out, with a note.
bool WriteExportFile(const std::string& file, const std::string& name,
                     const std::vector<QorTagField>& fields) {
    std::string lines;
    for (const QorTagField& field : fields) {
        std::vector<std::string> texts;
        // A binary field is skipped with a note but does not make the export fail: the remaining
        // lines are still written and the result can be true.
        if (!TagFieldTexts(field, &texts)) {
            Complain(file, "field " + field.name + " holds binary data and is not exported");
            continue;
        }
        for (const std::string& text : texts) lines += field.name + "=" + EscapeLine(text) + "\n";
    }
    // Standard output is handled before the check for a binary file, which would otherwise look
    // for a file named -. The count returned by fwrite catches an immediate failure; buffered text
    // that fails later is caught by the final fflush in RunTagToolMain.
    if (name == "-") return std::fwrite(lines.data(), 1, lines.size(), stdout) == lines.size();
    if (IsBinaryFile(name)) {
        Complain(name, "exists and is not a text file; not replaced by the export");
        return false;
    }
    // The text is complete before the target is touched, so nothing that goes wrong while
    // collecting the fields can cost the old file.
    if (ReplaceFileWith(name.c_str(), lines) != 0) {
        Complain(name, "cannot be written");
        return false;
    }
    return true;
}

// Words the error codes of EditFileTag and RemoveReplayGain for the user. EditFile deals with
// ERROR_BAD_PARAMETER before calling it, because that message needs the field count and size;
// other codes without a case of their own get the library's text.
std::string WriteProblem(int code) {
    switch (code) {
        case ERROR_INVALID_INPUT_FILE:
            return "not a compressed file, or damaged";
        case ERROR_INVALID_OUTPUT_FILE:
            return "the file is read-only, or its folder takes no new file; nothing changed";
        case ERROR_INVALID_CHECKSUM:
            return "damaged: the last frame does not decode, so where the audio ends is not "
                   "certain; nothing changed";
        case ERROR_UNDEFINED:
            return "the new tag would not read back as written (its last 128 bytes would begin "
                   "like an ID3v1 tag); the file is as it was";
        default:
            return std::string("the tag could not be written (") + GetErrorText(code) +
                   "); the file is as it was";
    }
}

// Holds the interrupting signals back while a file is rewritten; they
// arrive once it is whole again.
class SignalsHeld {
public:
    SignalsHeld() {
        sigset_t held;
        sigemptyset(&held);
        for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&held, signal);
        // The previous mask is saved so that the destructor restores exactly that, including
        // signals that were already blocked before. Unblocking the four signals instead would
        // release those as well.
        sigprocmask(SIG_BLOCK, &held, &m_previous);
    }
    // A signal that arrived in the meantime is delivered here, so the object must live until the
    // rewriting call has returned and no longer than needed.
    ~SignalsHeld() { sigprocmask(SIG_SETMASK, &m_previous, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t m_previous;
};

bool EditFile(const Options& options, const std::vector<QorTagEdit>& imported,
              const std::string& file) {
    // Imported lines come first and the command line's edits after them, so the command line wins:
    // with TITLE=A in the import file and -s TITLE=B, the title becomes B.
    std::vector<QorTagEdit> edits = imported;
    edits.insert(edits.end(), options.edits.begin(), options.edits.end());
    std::vector<QorTagField> fields;
    int result;
    {
        // The inner block ends the holding of signals before complaints or an export are written,
        // so that Ctrl-C works again if that output stalls. With --import-id3v1 alone the edit
        // list is empty, and the call is still needed to rewrite the tag.
        SignalsHeld held;
        result = EditFileTag(file.c_str(), options.clear, edits, &fields);
    }
    // Here fields holds the list that was too large, which lets the complaint state the count and
    // size the tag would have had.
    if (result == ERROR_BAD_PARAMETER) {
        Complain(file, "the tag would take " + std::to_string(fields.size()) + " fields and " +
                           std::to_string(OwnTagBytes(fields)) + " bytes, more than a tag holds (" +
                           std::to_string(QOR_TAG_MAX_FIELDS) + " fields, " +
                           std::to_string(QOR_TAG_MAX_BYTES) + " bytes); nothing changed");
        return false;
    }
    if (result != 0) {
        Complain(file, WriteProblem(result));
        return false;
    }
    // An export together with an edit writes the fields as they are after the edit, and only when
    // the edit succeeded.
    return options.exportName.empty() || WriteExportFile(file, options.exportName, fields);
}

// The values of one field, one per line (after "FILE: " when several files
// are asked); false when the file has no such text field.
bool PrintValues(const Options& options, const std::string& file, const QorFileTag& tag) {
    std::vector<QorTagField> fields;
    // Uses the fields an edit would start from rather than tag.fields. A failure here returns
    // false without a message, as does a missing field, and the caller sees just the exit status
    // 1.
    if (EditableTagFields(tag, &fields) != 0) return false;
    bool found = false;
    for (const QorTagField& field : fields) {
        if (!SameTagFieldName(field.name, options.getName)) continue;
        std::vector<std::string> texts;
        if (!TagFieldTexts(field, &texts)) {
            Complain(file, "field " + field.name + " holds binary data");
            continue;
        }
        found = true;
        for (const std::string& text : texts) {
            if (options.files.size() > 1) std::printf("%s: ", file.c_str());
            // The value is printed raw, not escaped as in the listing, so a value with line feeds
            // takes several lines and the file prefix stands only before the first.
            std::printf("%s\n", text.c_str());
        }
    }
    return found;
}

// Runs one mode for one file; the order of the branches decides which. False means the file
// failed, already complained about except where --get found no value, and the caller goes on with
// the next file.
bool ProcessFile(const Options& options, const std::vector<QorTagEdit>& imported,
                 const std::string& file) {
    // The checks on the name come before stat, which would look for a file called -. Next, stat
    // follows symbolic links, so a link to a regular file passes while a folder or device is
    // refused.
    if (file == "-") {
        Complain(file, "qortag works on named files, not on standard input");
        return false;
    }
    if (IsLinkFileName(file.c_str())) {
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
    // Changes come before the check for torn bytes below, because an edit is what removes those
    // bytes; checking first would block the repair that the complaint recommends.
    if (options.Edits()) return EditFile(options, imported, file);
    if (options.removeReplayGain) {
        SignalsHeld held;
        const int result = RemoveReplayGain(file.c_str());
        if (result != 0) Complain(file, WriteProblem(result));
        return result == 0;
    }
    // From here on the modes only read the file. They refuse a damaged end instead of showing
    // fields that may be incomplete.
    if (tag.tornBytes > 0) {
        Complain(file, "damaged: " + std::to_string(tag.tornBytes) +
                           " bytes after the audio are neither a tag nor the WAV trailer (an "
                           "edit that was cut off); qortag --clear, or any edit, cuts them");
        return false;
    }
    if (!options.getName.empty()) return PrintValues(options, file, tag);
    if (!options.exportPicture.empty()) {
        const int result =
            ExportPicture(file.c_str(), options.pictureType, options.exportPicture.c_str());
        // Two failures are kept apart by what they are about: a missing picture is a complaint
        // about the audio file, while other errors name the picture file that was to be written.
        if (result == ERROR_BAD_PARAMETER) {
            Complain(file, std::string("has no picture ") + QorPictureFieldName(options.pictureType));
        } else if (result != 0) {
            Complain(options.exportPicture, "cannot be written");
        }
        return result == 0;
    }
    if (!options.exportName.empty()) return WriteExportFile(file, options.exportName, tag.fields);

    // Only the listing needs a decoder. The modes above work from the tag alone and so still serve
    // a file whose audio cannot be opened, such as one with a hidden own tag.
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

// The gain is the distance to the ReplayGain 2.0 reference of -18 LUFS. A loud track at -9.50 LUFS
// gives -8.50 dB, a quiet one at -23.00 LUFS gives +5.00 dB; the sign is printed in both cases.
std::string Decibels(double lufs) {
    char text[64];
    std::snprintf(text, sizeof text, "%+.2f dB (%.2f LUFS)", -18.0 - lufs, lufs);
    return text;
}

// Every file is checked as a listing would; then all are measured and only
// then written. A file that cannot be measured leaves every file unchanged.
int RunReplayGain(const Options& options) {
    if (!QorHasReplayGain()) {
        std::fputs("qortag: built without ReplayGain (libebur128 was not found when it was "
                   "built)\n",
                   stderr);
        return EXIT_FILE_FAILED;
    }
    // The whole list is checked before the measuring, which decodes the audio and can take long,
    // so that a wrong name at the end of the list is reported at once.
    for (const std::string& file : options.files) {
        QorFileTag tag;
        if (file == "-" || IsLinkFileName(file.c_str()) || ReadFileTag(file.c_str(), &tag) != 0) {
            Complain(file, "not a compressed file; no file was changed");
            return EXIT_FILE_FAILED;
        }
    }
    QorOptions qorOptions;
    // 0 means that -tN was not given, since ParseArguments refuses it as a value.
    qorOptions.threads = options.threads != 0 ? options.threads : DefaultThreadCount();
    std::vector<QorLoudness> tracks;
    QorLoudness album;
    int failed = -1;
    // Measuring may be stopped; the writes that follow are not cut short.
    int result = MeasureLoudness(options.files, qorOptions, &tracks, &album, &failed);
    // The result variable is used again for the writing, so this records which step failed. The
    // two complaints differ: after failed measuring no file was changed, after failed writing the
    // files before the named one may already have new fields.
    const bool measured = result == 0;
    if (measured) {
        SignalsHeld held;
        result = WriteReplayGain(options.files, tracks, album, options.trackOnly, &failed);
    }
    if (result != 0) {
        // If no usable index comes back, the complaint names the program instead of reading the
        // list at -1.
        const std::string file =
            failed >= 0 && size_t(failed) < options.files.size() ? options.files[failed] : "qortag";
        if (!measured) {
            Complain(file, std::string("cannot be measured (") + GetErrorText(result) +
                               "); no file was changed");
        } else {
            Complain(file, std::string("the fields could not be written (") +
                               GetErrorText(result) + "); it and the files after it are unchanged");
        }
        return EXIT_FILE_FAILED;
    }
    // The tracks are in the order of the files, and the same index names both.
    for (size_t i = 0; i < tracks.size(); ++i) {
        const QorLoudness& track = tracks[i];
        // A silent track is reported but is not a failure: the exit status stays 0, and the other
        // tracks still print their gains.
        if (track.silent) {
            Complain(options.files[i],
                     "silent: ReplayGain is undefined for silence (no audio above the "
                     "loudness gate), so no gain was written");
            continue;
        }
        std::printf("%s: track gain %s, peak %.6f\n", options.files[i].c_str(),
                    Decibels(track.lufs).c_str(), track.peak);
    }
    if (!options.trackOnly && !album.silent) {
        std::printf("album: gain %s, peak %.6f\n", Decibels(album.lufs).c_str(), album.peak);
    }
    return EXIT_OK;
}

// NAME=VALUE of -s and -a; false after a usage complaint.
bool ParsePair(const std::string& option, const std::string& pair, QorTagEditKind kind,
               std::vector<QorTagEdit>* edits) {
    // The first equals sign ends the name, so -s COMMENT=a=b stores a=b. Unlike an import line,
    // the value is not unescaped: a backslash and n typed here stay two characters. An empty name
    // passes this function and is caught by the check at the end of ParseArguments.
    const size_t equals = pair.find('=');
    if (equals == std::string::npos) {
        std::fprintf(stderr, "qortag: %s needs NAME=VALUE, not \"%s\"\n", option.c_str(),
                     pair.c_str());
        return false;
    }
    QorTagEdit edit{kind, pair.substr(0, equals), pair.substr(equals + 1)};
    if (!IsUtf8Text(edit.value)) {
        std::fprintf(stderr, "qortag: the value of %s is not UTF-8 text\n", edit.name.c_str());
        return false;
    }
    edits->push_back(edit);
    return true;
}

// Fills the options; false after a usage complaint.
bool ParseArguments(int argc, char* argv[], Options* options) {
    bool filesOnly = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // Options listed here take the next argument, whatever it looks like, so --export - works.
        // An option that reads argv[++i] must be in this list, or it would read past the last
        // argument when its value is left out.
        const bool needsValue = argument == "-s" || argument == "--set" || argument == "-a" ||
                                argument == "--add" || argument == "-r" ||
                                argument == "--remove" || argument == "-g" ||
                                argument == "--get" || argument == "--export" ||
                                argument == "--import" || argument == "--import-picture" ||
                                argument == "--export-picture" || argument == "--picture-type";
        // After -- even a name that begins with a dash is a file. A single - is accepted here as
        // well, so that ProcessFile or RunReplayGain can refuse it with a message of their own
        // instead of "unknown option".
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
        } else if (argument == "--add-replay-gain") {
            options->addReplayGain = true;
        } else if (argument == "--track-only") {
            options->trackOnly = true;
        } else if (argument == "--remove-replay-gain") {
            options->removeReplayGain = true;
        } else if (argument.compare(0, 2, "-t") == 0 && argument.size() > 2) {
            options->threads = ParseThreadCount(argument.c_str() + 2);
            if (options->threads == 0) {
                std::fprintf(stderr, "qortag: %s: a thread count is 1 ... 256\n", argument.c_str());
                return false;
            }
        } else if (needsValue && i + 1 >= argc) {
            std::fprintf(stderr, "qortag: %s needs a value\n", argument.c_str());
            return false;
        } else if (argument == "--export") {
            options->exportName = argv[++i];
        } else if (argument == "--import-picture") {
            options->importPicture = argv[++i];
        } else if (argument == "--export-picture") {
            options->exportPicture = argv[++i];
        } else if (argument == "--picture-type") {
            const std::string type = argv[++i];
            if (type == "front") {
                options->pictureType = QOR_PICTURE_FRONT;
            } else if (type == "back") {
                options->pictureType = QOR_PICTURE_BACK;
            } else if (type == "artist") {
                options->pictureType = QOR_PICTURE_ARTIST;
            } else {
                std::fprintf(stderr, "qortag: --picture-type is front, back or artist, not %s\n",
                             type.c_str());
                return false;
            }
        } else if (argument == "--import") {
            options->importName = argv[++i];
        } else if (argument == "-g" || argument == "--get") {
            options->getName = argv[++i];
            if (const char* problem = NameProblem(options->getName)) {
                std::fprintf(stderr, "qortag: \"%s\": %s\n", options->getName.c_str(), problem);
                return false;
            }
        } else if (argument == "-r" || argument == "--remove") {
            options->edits.push_back({QOR_TAG_REMOVE, argv[++i], ""});
        } else if (argument == "-s" || argument == "--set") {
            if (!ParsePair(argument, argv[++i], QOR_TAG_SET, &options->edits)) return false;
        } else if (argument == "-a" || argument == "--add") {
            if (!ParsePair(argument, argv[++i], QOR_TAG_ADD, &options->edits)) return false;
        } else {
            std::fprintf(stderr, "qortag: unknown option %s\n", argument.c_str());
            return false;
        }
    }
    // Names from -s, -a and -r are checked here in one place after the loop, so a bad name in the
    // last edit stops the run before the first file is changed.
    for (const QorTagEdit& edit : options->edits) {
        if (const char* problem = NameProblem(edit.name)) {
            std::fprintf(stderr, "qortag: \"%s\": %s\n", edit.name.c_str(), problem);
            return false;
        }
    }
    if (options->files.empty()) {
        std::fputs("qortag: no file given\n", stderr);
        return false;
    }
    // The checks from here on refuse combinations that ProcessFile would not report: it takes the
    // first matching branch and would silently drop the other mode. An export beside an edit is
    // allowed, because EditFile carries out both.
    if (options->json && (options->Edits() || !options->exportName.empty())) {
        std::fputs("qortag: --json lists files; it does not go with edits or --export\n", stderr);
        return false;
    }
    if (!options->getName.empty() &&
        (options->json || options->Edits() || !options->exportName.empty())) {
        std::fputs("qortag: --get prints values; it goes with no other option\n", stderr);
        return false;
    }
    if (!options->exportPicture.empty() &&
        (options->json || options->Edits() || !options->exportName.empty() ||
         !options->getName.empty() || options->files.size() > 1)) {
        std::fputs("qortag: --export-picture takes the picture of one file, with no other mode\n",
                   stderr);
        return false;
    }
    const bool replayGain = options->addReplayGain || options->removeReplayGain;
    if (replayGain && (options->json || options->Edits() || !options->exportName.empty() ||
                       !options->getName.empty() ||
                       (options->addReplayGain && options->removeReplayGain))) {
        std::fputs("qortag: --add-replay-gain and --remove-replay-gain go with no other mode\n",
                   stderr);
        return false;
    }
    if (options->trackOnly && !options->addReplayGain) {
        std::fputs("qortag: --track-only goes with --add-replay-gain\n", stderr);
        return false;
    }
    // Works because an accepted -tN is never 0, so any other value proves that the option was
    // given.
    if (options->threads != 0 && !options->addReplayGain) {
        std::fputs("qortag: -tN goes with --add-replay-gain\n", stderr);
        return false;
    }
    // Several files would each replace the same target, leaving the fields of the last one only.
    if (!options->exportName.empty() && options->files.size() > 1) {
        std::fputs("qortag: --export takes the fields of one file\n", stderr);
        return false;
    }
    return true;
}

}  // namespace

int RunTagToolMain(int argc, char* argv[]) {
    // Past a file size limit a write fails and the new file's temporary is
    // removed, instead of the process ending in between.
    signal(SIGXFSZ, SIG_IGN);
    // Help and version are looked for before the parsing, so they work without a file and beside
    // options that would be refused.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
            PrintUsage(stdout);
            return EXIT_OK;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("qortag %s\nformat version %d\n", QorVersion(), QorFormatVersion());
            return EXIT_OK;
        }
    }
    Options options;
    if (!ParseArguments(argc, argv, &options)) {
        PrintUsage(stderr);
        return EXIT_USAGE;
    }
    if (options.addReplayGain) {
        const int status = RunReplayGain(options);
        // The listing is buffered, so a full disk or closed pipe may show only at this flush; the
        // status then becomes 1 even though the tags were written.
        return std::fflush(stdout) == 0 ? status : EXIT_FILE_FAILED;
    }
    if (!options.importPicture.empty()) {
        // The picture is read once, before the first file is touched, and the same edit then
        // serves every file. An unreadable or oversized picture thus leaves all files unchanged.
        QorTagEdit picture;
        const int result =
            MakePictureEdit(options.importPicture.c_str(), options.pictureType, &picture);
        if (result != 0) {
            Complain(options.importPicture,
                     result == ERROR_UNSUPPORTED_FILE_TYPE ? "not a JPEG or PNG picture"
                     : result == ERROR_BAD_PARAMETER
                         ? "larger than a tag holds (16777216 bytes with the other fields); "
                           "nothing changed"
                         : "cannot be read");
            return EXIT_FILE_FAILED;
        }
        // Appended after the command line's edits, so a -r of the same picture field removes the
        // old one first and the new picture stays.
        options.edits.push_back(picture);
    }
    std::vector<QorTagEdit> imported;
    // An import file is also checked to its last line before the first audio file is opened, so a
    // bad line cannot leave some files edited and others not.
    if (!options.importName.empty() && !ReadImportFile(options.importName, &imported)) {
        return EXIT_FILE_FAILED;
    }
    // One failed file does not stop the rest. The status only ever moves from 0 to 1, so a later
    // success does not hide an earlier failure.
    int status = EXIT_OK;
    for (const std::string& file : options.files) {
        if (!ProcessFile(options, imported, file)) status = EXIT_FILE_FAILED;
    }
    if (std::fflush(stdout) != 0) status = EXIT_FILE_FAILED;
    return status;
}
