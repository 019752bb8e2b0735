// Reading a compressed file's tag into plain fields, and replacing the tag at
// the end of the file. An edit writes the whole new file beside the old one
// (the audio cloned or copied), reads it back and only then renames it over
// the old, so that a kill at any moment leaves one or the other.
#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <new>

#include "decoder/Decompressor.h"
#include "format/FileLayout.h"
#include "format/Info.h"
#include "format/LayoutCheck.h"
#include "format/MetaTag.h"
#include "format/TagText.h"
#include "io/AtomicFileIO.h"
#include "io/FilePrefixCopy.h"
#include "io/PrefixIO.h"
#include "io/StandardStreams.h"
#include "io/StdLibFileIO.h"
#include "lib/DecodeOperations.h"
#include "lib/TagOperations.h"
#include "lib/qor.h"

static_assert(int(QOR_TAG_MAX_FIELDS) == int(MAX_TAG_FIELDS), "the public limits are the reader's");
static_assert(int(QOR_TAG_MAX_BYTES) == int(MAX_OWN_TAG_BYTES),
              "the public limits are the reader's");
static_assert(int(QOR_TAG_MAX_NAME_BYTES) == int(MAX_ITEM_NAME_BYTES),
              "the public limits are the reader's");
static_assert(int(QOR_FORMAT_SYNTH_WAV_HEADER) == int(HEADER_FLAG_SYNTH_WAV_HEADER),
              "the public flag is the header's");

namespace {

// What the information reader makes of the end of a file, and where the
// audio and WAV trailer really end (audioEnd).
struct TailView {
    int fileBytes = 0;
    int tagBytes = 0;
    int trailerBytes = 0;
    int firstFrameStart = 0;
    int lastFrameStart = 0;
    int64_t audioEnd = 0;
    QorFileTag tag;
};

void CollectFields(CMetaTag* tag, std::vector<QorTagField>* fields) {
    fields->clear();
    CMetaTagField* field = nullptr;
    for (bool restart = true; tag->NextField(restart, &field); restart = false) {
        QorTagField plain;
        plain.name = field->GetName();
        plain.value.assign(reinterpret_cast<const char*>(field->GetValue()),
                           static_cast<size_t>(field->GetValueSize()));
        plain.flags = field->GetFlags();
        fields->push_back(plain);
    }
}

int ReadView(CIO* io, TailView* view) {
    int error = 0;
    CVEQInfo info(&error, io, nullptr);
    if (error != 0) return ERROR_INVALID_INPUT_FILE;
    CMetaTag* tag = info.GetTag();
    // A pipe's tag is found only once it has been read to its end.
    if (!tag) return ERROR_INVALID_INPUT_FILE;
    view->fileBytes = io->Length();
    view->tagBytes = tag->TagSpanBytes();
    view->trailerBytes = info.QueryInfo(InfoWavTrailerBytes);
    view->firstFrameStart = info.QueryInfo(InfoFrameStartByte, 0);
    view->lastFrameStart = info.QueryInfo(InfoFrameStartByte, info.QueryInfo(InfoFrameCount) - 1);
    view->tag.kind = tag->HasId3v1()    ? QOR_TAG_ID3V1
                     : tag->HasOwnTag() ? QOR_TAG_OWN
                                        : QOR_TAG_NONE;
    view->tag.bytes = view->tagBytes;
    CollectFields(tag, &view->tag.fields);
    if (view->fileBytes < 0) return ERROR_INVALID_INPUT_FILE;
    view->audioEnd = view->fileBytes - view->tagBytes;
    if (tag->HasId3v1()) {
        // The reader never looks in front of an ID3v1 tag; a view that ends
        // there shows what another tagger may have left.
        CPrefixIO prefix(io, view->fileBytes - view->tagBytes);
        CMetaTag hidden(&prefix, true);
        if (hidden.HasOwnTag()) {
            view->tag.hiddenOwnTagBytes = hidden.TagSpanBytes();
            CollectFields(&hidden, &view->tag.hiddenOwnFields);
        }
    }
    return ERROR_SUCCESS;
}

// Decodes `blocks` blocks from where the decoder stands and drops them:
// whether every read gave blocks without an error.
bool DecodeBlocks(CVEQDecompress* decoder, int blocks, int blockAlign) {
    std::vector<unsigned char> buffer(static_cast<size_t>(blockAlign) * DECODE_JOB_BLOCKS_PER_PASS);
    for (int left = blocks; left > 0;) {
        int got = 0;
        const int asked = std::min<int>(left, DECODE_JOB_BLOCKS_PER_PASS);
        if (decoder->ReadBlocks(buffer.data(), asked, &got) != 0 || got <= 0) return false;
        left -= got;
    }
    return true;
}

// Decodes the last frame, which must end where the trailer starts: in front
// of the apparent tag, or at the end of the file when what reads as a tag is
// the trailer's end (*tagIsTrailer). 0; 1002 when the decoder does not open;
// 1009 when the frame does not decode or ends elsewhere, with *codedEnd
// telling where it ended when its CRC was good (else -1).
int DecodeLastFrame(CIO* io, bool* tagIsTrailer, int64_t* codedEnd) {
    *codedEnd = -1;
    int error = 0;
    std::unique_ptr<CVEQDecompress> decoder(NewVEQDecompressorOnIO(io, &error, QorOptions()));
    if (!decoder || error != 0) return ERROR_INVALID_INPUT_FILE;
    const int frames = decoder->QueryInfo(InfoFrameCount);
    const int first = (frames - 1) * decoder->QueryInfo(InfoBlocksPerFrame);
    int left = decoder->QueryInfo(InfoBlockCount) - first;
    const int blockAlign = decoder->QueryInfo(InfoBlockAlign);
    if (frames < 1 || left < 0 || blockAlign <= 0 || decoder->SeekToBlock(first) != 0) {
        return ERROR_INVALID_CHECKSUM;
    }
    if (!DecodeBlocks(decoder.get(), left, blockAlign)) {
        *codedEnd = decoder->LastFrameCodedEnd();
        return ERROR_INVALID_CHECKSUM;
    }
    *codedEnd = decoder->LastFrameCodedEnd();
    *tagIsTrailer = decoder->GetTag() == nullptr;
    return ERROR_SUCCESS;
}

// Every frame of the file decodes with a good CRC and the parts fit: 0 or 1009.
int DecodeWhole(CIO* io) {
    int error = 0;
    std::unique_ptr<CVEQDecompress> decoder(NewVEQDecompressorOnIO(io, &error, QorOptions()));
    if (!decoder || error != 0) return ERROR_INVALID_CHECKSUM;
    const int blockAlign = decoder->QueryInfo(InfoBlockAlign);
    const int left = decoder->QueryInfo(InfoBlockCount);
    if (blockAlign <= 0 || !DecodeBlocks(decoder.get(), left, blockAlign)) {
        return ERROR_INVALID_CHECKSUM;
    }
    return ERROR_SUCCESS;
}

// Where the audio and trailer end as the last frame itself tells, for a file
// whose last frame does not end where the bytes behind it say; -1 when that
// frame does not decode. A decoder opens only on frame data of whole words:
// when it did not, a view of the file cut to such a length is decoded.
int64_t AudioEndOfLastFrame(CIO* io, const TailView& view, bool opened, int64_t codedEnd) {
    if (!opened) {
        const int64_t tagStart = int64_t(view.fileBytes) - view.tagBytes;
        const int64_t frameBytes = tagStart - view.trailerBytes - view.firstFrameStart;
        if (frameBytes < 0 || view.firstFrameStart < 0) return -1;
        CPrefixIO prefix(io, static_cast<int>(tagStart - frameBytes % 4));
        bool ignored = false;
        DecodeLastFrame(&prefix, &ignored, &codedEnd);
    }
    if (codedEnd < 0) return -1;
    return TrailerStartAfter(view.firstFrameStart, codedEnd) + view.trailerBytes;
}

// The reader's view made certain where it is not: an apparent tag is a tag
// only when the last frame ends in front of it, and bytes between the end of
// the audio and trailer and the tag are a hidden own tag (in front of an
// ID3v1 tag) or torn off an edit. 1009 when the last frame does not decode,
// except beside a hidden tag, which no decoder can pass; 1002 for a file
// whose parts do not fit.
int ReadTrueView(CIO* io, TailView* view) {
    int result = ReadView(io, view);
    if (result != 0) return result;
    const int64_t tagStart = int64_t(view->fileBytes) - view->tagBytes;
    const int hiddenBytes = view->tag.hiddenOwnTagBytes;
    bool tagIsTrailer = false;
    int64_t codedEnd = -1;
    const int decoded = DecodeLastFrame(io, &tagIsTrailer, &codedEnd);
    if (decoded == 0) {
        // A frame that ends right in front of the apparent tag leaves no
        // room for a hidden one: those bytes are the trailer's.
        view->tag.hiddenOwnTagBytes = 0;
        view->tag.hiddenOwnFields.clear();
        if (tagIsTrailer) {
            view->tag = QorFileTag();
            view->tag.trailerEndsLikeTag = true;
            view->tagBytes = 0;
        }
        view->audioEnd = int64_t(view->fileBytes) - view->tagBytes;
        return ERROR_SUCCESS;
    }
    const int64_t end =
        AudioEndOfLastFrame(io, *view, decoded != ERROR_INVALID_INPUT_FILE, codedEnd);
    if (end < 0 || end < view->lastFrameStart || end >= tagStart) {
        // Where the audio ends is not certain. A hidden tag is taken for
        // what it reads as; the check after an edit decides.
        if (hiddenBytes > 0) {
            view->audioEnd = tagStart - hiddenBytes;
            return ERROR_SUCCESS;
        }
        return decoded == ERROR_INVALID_INPUT_FILE && view->tag.kind == QOR_TAG_NONE
                   ? ERROR_INVALID_INPUT_FILE
                   : ERROR_INVALID_CHECKSUM;
    }
    view->audioEnd = end;
    if (hiddenBytes > 0 && end + hiddenBytes == tagStart) return ERROR_SUCCESS;
    view->tag.hiddenOwnTagBytes = 0;
    view->tag.hiddenOwnFields.clear();
    view->tag.tornBytes = static_cast<int>(tagStart - end);
    return ERROR_SUCCESS;
}

bool SameFields(const std::vector<QorTagField>& a, const std::vector<QorTagField>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].name != b[i].name || a[i].value != b[i].value || a[i].flags != b[i].flags) {
            return false;
        }
    }
    return true;
}

// The own tag for the fields as the reader will see them: a repeated name
// keeps its first place and its last value.
int BuildTag(const std::vector<QorTagField>& fields, std::vector<unsigned char>* bytes,
             std::vector<QorTagField>* stored) {
    CMetaTag builder(static_cast<CIO*>(nullptr), false);
    for (const QorTagField& field : fields) {
        const std::string& name = field.name;
        if (name.empty() || name.size() > size_t(MAX_ITEM_NAME_BYTES) ||
            name.find('\0') != std::string::npos || field.value.size() > size_t(INT_MAX)) {
            return ERROR_BAD_PARAMETER;
        }
        if (builder.SetField(name.c_str(), field.value.data(), static_cast<int>(field.value.size()),
                             field.flags) != 0) {
            return ERROR_BAD_PARAMETER;
        }
    }
    CollectFields(&builder, stored);
    bytes->clear();
    if (stored->empty()) return ERROR_SUCCESS;
    return builder.BuildOwnTag(bytes) == 0 ? ERROR_SUCCESS : ERROR_BAD_PARAMETER;
}

int ReadFileTagUnguarded(const char* name, QorFileTag* tag) {
    if (!name || !*name || !tag) return ERROR_BAD_PARAMETER;
    CStdLibFileIO file;
    if (IsStandardStreamName(name) || file.Open(name) != 0) return ERROR_INVALID_INPUT_FILE;
    TailView view;
    int result = ReadTrueView(&file, &view);
    // A damaged file leaves the reader's view, which is what readers show.
    if (result != 0) {
        view = TailView();
        result = ReadView(&file, &view);
    }
    if (result == 0) *tag = view.tag;
    return result;
}

int WriteFileTagUnguarded(const char* name, const std::vector<QorTagField>& fields) {
    if (!name || !*name) return ERROR_BAD_PARAMETER;
    if (IsStandardStreamName(name)) return ERROR_INVALID_INPUT_FILE;
    CStdLibFileIO source;
    if (source.Open(name) != 0) return ERROR_INVALID_INPUT_FILE;
    TagEditPlan plan;
    int result = PlanTagEdit(&source, fields, &plan);
    if (result != 0) return result;
    if (!source.IsWritable()) return ERROR_INVALID_OUTPUT_FILE;
    if (!CStdLibFileIO::MayGrowTo(plan.audioEnd + int64_t(plan.newTail.size()))) {
        return ERROR_IO_WRITE;
    }
    // Until the commit the old file is untouched; without one the new file
    // goes again.
    CAtomicFileIO output;
    if (output.Create(name) != 0) return ERROR_INVALID_OUTPUT_FILE;
    result = CopyFilePrefix(&source, &output, plan.audioEnd);
    if (result == 0) result = FinishTagEdit(&output, plan);
    if (result == 0) result = output.Commit();
    return result;
}

// Text is what is not flagged binary and ends with a zero byte (or is empty,
// as an empty text set by another tagger may be).
bool IsTextField(const QorTagField& field) {
    return (field.flags & QOR_TAG_ITEM_BINARY) == 0 &&
           (field.value.empty() || field.value.back() == '\0');
}

std::vector<std::string> TextsOf(const QorTagField& field) {
    std::vector<std::string> texts;
    const std::string& value = field.value;
    size_t start = 0;
    do {
        size_t end = value.find('\0', start);
        if (end == std::string::npos) end = value.size();
        std::string text = value.substr(start, end - start);
        texts.push_back(IsUtf8(text) ? text : Latin1ToUtf8(text));
        start = end + 1;
    } while (start < value.size());
    return texts;
}

QorTagField TextField(const std::string& name, const std::vector<std::string>& texts) {
    QorTagField field;
    field.name = name;
    for (const std::string& text : texts) {
        field.value += text;
        field.value.push_back('\0');
    }
    return field;
}

// The ID3v1 reader fills "Track" and "Genre" even when the record has none.
bool IsId3v1Placeholder(const QorTagField& field) {
    return (field.name == "Track" && field.value == std::string("0", 2)) ||
           (field.name == "Genre" && field.value == std::string("Undefined", 10));
}

// Puts `field` in the place of the first field of its name, which keeps the
// case it was given there, and drops the others of that name; at the end
// when there is none.
void Replace(std::vector<QorTagField>* fields, QorTagField field) {
    auto first = std::find_if(fields->begin(), fields->end(), [&](const QorTagField& f) {
        return SameTagFieldName(f.name, field.name);
    });
    if (first == fields->end()) {
        fields->push_back(std::move(field));
        return;
    }
    field.name = first->name;
    *first = std::move(field);
    fields->erase(
        std::remove_if(first + 1, fields->end(),
                       [&](const QorTagField& f) { return SameTagFieldName(f.name, first->name); }),
        fields->end());
}

void ApplyEdit(std::vector<QorTagField>* fields, const QorTagEdit& edit) {
    switch (edit.kind) {
        case QOR_TAG_SET:
            Replace(fields, TextField(edit.name, {edit.value}));
            break;
        case QOR_TAG_ADD: {
            auto field = std::find_if(fields->begin(), fields->end(), [&](const QorTagField& f) {
                return SameTagFieldName(f.name, edit.name) && IsTextField(f);
            });
            std::vector<std::string> texts;
            if (field != fields->end()) texts = TextsOf(*field);
            texts.push_back(edit.value);
            Replace(fields, TextField(edit.name, texts));
            break;
        }
        case QOR_TAG_REMOVE:
            fields->erase(std::remove_if(fields->begin(), fields->end(),
                                         [&](const QorTagField& f) {
                                             return SameTagFieldName(f.name, edit.name);
                                         }),
                          fields->end());
            break;
        case QOR_TAG_SET_BINARY: {
            QorTagField field;
            field.name = edit.name;
            field.value = edit.value;
            field.flags = QOR_TAG_ITEM_BINARY;
            Replace(fields, std::move(field));
            break;
        }
    }
}

bool FitsIntoTag(const std::vector<QorTagField>& fields) {
    return fields.size() <= size_t(QOR_TAG_MAX_FIELDS) && OwnTagBytes(fields) <= QOR_TAG_MAX_BYTES;
}

int EditFileTagUnguarded(const char* name, bool clear, const std::vector<QorTagEdit>& edits,
                         std::vector<QorTagField>* result) {
    QorFileTag tag;
    int code = ReadFileTag(name, &tag);
    if (code != 0) return code;
    std::vector<QorTagField> fields;
    if (!clear) {
        code = EditableTagFields(tag, &fields);
        if (code != 0) return code;
    }
    code = ApplyTagEdits(&fields, edits);
    if (result) *result = fields;
    if (code != 0) return code;
    const bool unchanged = tag.hiddenOwnTagBytes == 0 && tag.tornBytes == 0 &&
                           tag.kind == (fields.empty() ? QOR_TAG_NONE : QOR_TAG_OWN) &&
                           SameFields(fields, tag.fields);
    return unchanged ? ERROR_SUCCESS : WriteFileTag(name, fields);
}

}  // namespace

int PlanTagEdit(CIO* file, const std::vector<QorTagField>& fields, TagEditPlan* plan) {
    int result = BuildTag(fields, &plan->newTail, &plan->stored);
    if (result != 0) return result;
    TailView before;
    result = ReadTrueView(file, &before);
    if (result != 0) return result;
    // A hidden own tag is taken for trailer bytes, so that the file does not
    // decode as it was written; it goes with the ID3v1 tag behind it. Bytes
    // torn off an edit go too.
    plan->audioEnd = before.audioEnd;
    plan->trailerBytes = before.trailerBytes;
    plan->repairs = before.tag.tornBytes > 0;
    if (plan->audioEnd - before.trailerBytes < before.lastFrameStart) {
        return ERROR_INVALID_INPUT_FILE;
    }
    if (plan->audioEnd + int64_t(plan->newTail.size()) > INT_MAX) return ERROR_BAD_PARAMETER;
    return ERROR_SUCCESS;
}

int FinishTagEdit(CIO* output, const TagEditPlan& plan) {
    if (!plan.newTail.empty()) {
        const int result =
            WriteExactly(output, plan.newTail.data(), static_cast<unsigned>(plan.newTail.size()));
        if (result != 0) return result;
    }
    // Read back as any reader and decoder will: the audio must end where it
    // did, with the same trailer, and the tag must hold what was written.
    TailView after;
    const int check = ReadTrueView(output, &after);
    const bool same = check == 0 && after.audioEnd == plan.audioEnd &&
                      after.fileBytes - after.tagBytes == plan.audioEnd &&
                      after.trailerBytes == plan.trailerBytes && after.tag.tornBytes == 0 &&
                      after.tag.hiddenOwnTagBytes == 0 && SameFields(after.tag.fields, plan.stored) &&
                      after.tag.kind == (plan.stored.empty() ? QOR_TAG_NONE : QOR_TAG_OWN);
    if (!same) return check == ERROR_INVALID_CHECKSUM ? check : ERROR_UNDEFINED;
    // Cutting torn bytes moves where the trailer is read from: the change
    // stays only when the whole file then decodes.
    return plan.repairs ? DecodeWhole(output) : ERROR_SUCCESS;
}

int ReadFileTag(const char* name, QorFileTag* tag) {
    try {
        return ReadFileTagUnguarded(name, tag);
    } catch (...) {
        return CodeOfCurrentException();
    }
}

int64_t OwnTagBytes(const std::vector<QorTagField>& fields) {
    int64_t bytes = OWN_TAG_FOOTER_BYTES;
    for (const QorTagField& field : fields) {
        bytes += static_cast<int64_t>(field.name.size() + field.value.size()) + 9;
    }
    return bytes;
}

int WriteFileTag(const char* name, const std::vector<QorTagField>& fields) {
    try {
        return WriteFileTagUnguarded(name, fields);
    } catch (...) {
        return CodeOfCurrentException();
    }
}

bool IsUtf8Text(const std::string& text) {
    return IsUtf8(text);
}

bool SameTagFieldName(const std::string& a, const std::string& b) {
    return EqualIgnoringAsciiCase(a, b);
}

bool TagFieldTexts(const QorTagField& field, std::vector<std::string>* texts) {
    try {
        if (!IsTextField(field)) return false;
        *texts = TextsOf(field);
        return true;
    } catch (...) {
        return false;
    }
}

int EditableTagFields(const QorFileTag& tag, std::vector<QorTagField>* fields) {
    try {
        // The fields of a hidden own tag come first; an ID3v1 tag adds those
        // it alone has, its texts widened to UTF-8.
        std::vector<QorTagField> editable = tag.hiddenOwnFields;
        for (const QorTagField& field : tag.fields) {
            if (tag.kind == QOR_TAG_ID3V1 && IsId3v1Placeholder(field)) continue;
            const bool known = std::any_of(
                editable.begin(), editable.end(),
                [&](const QorTagField& f) { return SameTagFieldName(f.name, field.name); });
            if (known) continue;
            const bool id3v1Text = tag.kind == QOR_TAG_ID3V1 && IsTextField(field);
            editable.push_back(id3v1Text ? TextField(field.name, TextsOf(field)) : field);
        }
        fields->swap(editable);
        return ERROR_SUCCESS;
    } catch (...) {
        return CodeOfCurrentException();
    }
}

int ApplyTagEdits(std::vector<QorTagField>* fields, const std::vector<QorTagEdit>& edits) {
    try {
        for (const QorTagEdit& edit : edits) ApplyEdit(fields, edit);
        return FitsIntoTag(*fields) ? ERROR_SUCCESS : ERROR_BAD_PARAMETER;
    } catch (...) {
        return CodeOfCurrentException();
    }
}

int EditFileTag(const char* name, bool clear, const std::vector<QorTagEdit>& edits,
                std::vector<QorTagField>* result) {
    try {
        return EditFileTagUnguarded(name, clear, edits, result);
    } catch (...) {
        return CodeOfCurrentException();
    }
}

int ReplaceFileWith(const char* name, const std::string& bytes) {
    try {
        if (!name || !*name) return ERROR_BAD_PARAMETER;
        CAtomicFileIO output;
        if (output.Create(name) != 0) return ERROR_INVALID_OUTPUT_FILE;
        if (bytes.size() > size_t(INT_MAX)) return ERROR_BAD_PARAMETER;
        if (!bytes.empty() &&
            WriteExactly(&output, bytes.data(), static_cast<unsigned>(bytes.size())) != 0) {
            return ERROR_IO_WRITE;
        }
        return output.Commit();
    } catch (...) {
        return CodeOfCurrentException();
    }
}
