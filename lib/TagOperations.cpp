// Reading a compressed file's tag into plain fields, and replacing the tag at
// the end of the file. A rewrite touches only the bytes after the audio and
// is read back before it counts; one that fails puts the old tail back.
#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

#include "format/Info.h"
#include "format/MetaTag.h"
#include "format/PositionKeeper.h"
#include "io/PrefixIO.h"
#include "io/StdLibFileIO.h"
#include "lib/qor.h"

static_assert(int(QOR_TAG_MAX_FIELDS) == int(MAX_TAG_FIELDS), "the public limits are the reader's");
static_assert(int(QOR_TAG_MAX_BYTES) == int(MAX_OWN_TAG_BYTES),
              "the public limits are the reader's");
static_assert(int(QOR_TAG_MAX_NAME_BYTES) == int(MAX_ITEM_NAME_BYTES),
              "the public limits are the reader's");

namespace {

// What the information reader makes of the end of a file.
struct TailView {
    int fileBytes = 0;
    int tagBytes = 0;
    int trailerBytes = 0;
    int lastFrameStart = 0;
    QorFileTag tag;
};

bool IsStandardStream(const char* name) {
    return std::strcmp(name, "-") == 0 || std::strcmp(name, "/dev/stdin") == 0 ||
           std::strcmp(name, "/dev/stdout") == 0;
}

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
    view->lastFrameStart = info.QueryInfo(InfoFrameStartByte, info.QueryInfo(InfoFrameCount) - 1);
    view->tag.kind = tag->HasId3v1()    ? QOR_TAG_ID3V1
                     : tag->HasOwnTag() ? QOR_TAG_OWN
                                        : QOR_TAG_NONE;
    view->tag.bytes = view->tagBytes;
    CollectFields(tag, &view->tag.fields);
    if (view->fileBytes < 0) return ERROR_INVALID_INPUT_FILE;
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

// Decodes the last frame, which must end where the trailer starts: in front
// of the apparent tag, or at the end of the file when what reads as a tag is
// the trailer's end (*tagIsTrailer).
int DecodeLastFrame(const char* name, bool* tagIsTrailer) {
    int error = 0;
    std::unique_ptr<IVEQDecompress> decoder(NewDecompressor(name, &error));
    if (!decoder || error != 0) return ERROR_INVALID_CHECKSUM;
    const int frames = decoder->QueryInfo(InfoFrameCount);
    const int first = (frames - 1) * decoder->QueryInfo(InfoBlocksPerFrame);
    int left = decoder->QueryInfo(InfoBlockCount) - first;
    const int blockAlign = decoder->QueryInfo(InfoBlockAlign);
    if (frames < 1 || left < 0 || blockAlign <= 0 || decoder->SeekToBlock(first) != 0) {
        return ERROR_INVALID_CHECKSUM;
    }
    enum : int { BLOCKS_PER_READ = 4096 };
    std::vector<unsigned char> buffer(static_cast<size_t>(blockAlign) * BLOCKS_PER_READ);
    while (left > 0) {
        int got = 0;
        const int asked = left < BLOCKS_PER_READ ? left : BLOCKS_PER_READ;
        if (decoder->ReadBlocks(buffer.data(), asked, &got) != 0 || got <= 0) {
            return ERROR_INVALID_CHECKSUM;
        }
        left -= got;
    }
    *tagIsTrailer = decoder->GetTag() == nullptr;
    return ERROR_SUCCESS;
}

// The reader's view made certain where it is not: an apparent tag is a tag
// only when the last frame ends in front of it. 1009 when the last frame
// does not decode, except beside a hidden tag, which no decoder can pass;
// 1002 for an untagged file whose parts do not fit.
int ReadTrueView(const char* name, CIO* io, TailView* view) {
    int result = ReadView(io, view);
    if (result != 0) return result;
    if (view->tag.kind == QOR_TAG_NONE) {
        // The decompressor's checks of how the parts fit, made when it opens.
        int error = 0;
        std::unique_ptr<IVEQDecompress> decoder(NewDecompressor(name, &error));
        return decoder && error == 0 ? ERROR_SUCCESS : ERROR_INVALID_INPUT_FILE;
    }
    bool tagIsTrailer = false;
    result = DecodeLastFrame(name, &tagIsTrailer);
    if (result != 0) return view->tag.hiddenOwnTagBytes > 0 ? ERROR_SUCCESS : result;
    // A frame that ends right in front of the apparent tag leaves no room
    // for a hidden one: those bytes are the trailer's.
    view->tag.hiddenOwnTagBytes = 0;
    view->tag.hiddenOwnFields.clear();
    if (tagIsTrailer) {
        view->tag = QorFileTag();
        view->tag.trailerEndsLikeTag = true;
        view->tagBytes = 0;
    }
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

// Cuts the file at `audioEnd` and writes `tail` there. The cut comes first:
// until the new tail is complete the file simply has no tag.
int ReplaceTail(CStdLibFileIO* file, int audioEnd, const std::vector<unsigned char>& tail) {
    if (file->Seek(audioEnd, SEEK_FROM_START) != 0 || file->TruncateHere() != 0) {
        return ERROR_IO_WRITE;
    }
    if (!tail.empty()) {
        const int result = WriteExactly(file, tail.data(), static_cast<unsigned>(tail.size()));
        if (result != 0) return result;
    }
    return file->Sync();
}

}  // namespace

int ReadFileTag(const char* name, QorFileTag* tag) {
    if (!name || !*name || !tag) return ERROR_BAD_PARAMETER;
    CStdLibFileIO file;
    if (IsStandardStream(name) || file.Open(name) != 0) return ERROR_INVALID_INPUT_FILE;
    TailView view;
    int result = ReadTrueView(name, &file, &view);
    // A damaged file leaves the reader's view, which is what readers show.
    if (result != 0) result = ReadView(&file, &view);
    if (result == 0) *tag = view.tag;
    return result;
}

int64_t OwnTagBytes(const std::vector<QorTagField>& fields) {
    int64_t bytes = OWN_TAG_FOOTER_BYTES;
    for (const QorTagField& field : fields) {
        bytes += static_cast<int64_t>(field.name.size() + field.value.size()) + 9;
    }
    return bytes;
}

int WriteFileTag(const char* name, const std::vector<QorTagField>& fields) {
    if (!name || !*name) return ERROR_BAD_PARAMETER;
    if (IsStandardStream(name)) return ERROR_INVALID_INPUT_FILE;
    std::vector<unsigned char> newTail;
    std::vector<QorTagField> stored;
    int result = BuildTag(fields, &newTail, &stored);
    if (result != 0) return result;

    CStdLibFileIO file;
    if (file.Open(name) != 0) return ERROR_INVALID_INPUT_FILE;
    TailView before;
    result = ReadTrueView(name, &file, &before);
    if (result != 0) return result;
    if (!file.IsWritable()) return ERROR_INVALID_OUTPUT_FILE;
    // A hidden own tag is taken for trailer bytes, so that the file does not
    // decode as it was written; it goes with the ID3v1 tag behind it.
    const bool hidden = before.tag.hiddenOwnTagBytes > 0;
    const int oldTailBytes = before.tagBytes + before.tag.hiddenOwnTagBytes;
    const int audioEnd = before.fileBytes - oldTailBytes;
    if (audioEnd - before.trailerBytes < before.lastFrameStart) return ERROR_INVALID_INPUT_FILE;
    if (int64_t(audioEnd) + int64_t(newTail.size()) > INT_MAX) return ERROR_BAD_PARAMETER;
    // Both the new end and, should it have to go back, the old one must be
    // within the process's file size limit.
    if (!CStdLibFileIO::MayGrowTo(
            std::max<int64_t>(before.fileBytes, int64_t(audioEnd) + int64_t(newTail.size())))) {
        return ERROR_IO_WRITE;
    }

    std::vector<unsigned char> oldTail(static_cast<size_t>(oldTailBytes));
    if (file.Seek(audioEnd, SEEK_FROM_START) != 0 ||
        (!oldTail.empty() &&
         ReadExactly(&file, oldTail.data(), static_cast<unsigned>(oldTail.size())) != 0)) {
        return ERROR_IO_READ;
    }

    result = ReplaceTail(&file, audioEnd, newTail);
    if (result == 0) {
        // Read back as any reader and decoder will: the audio must end where
        // it did, with the same trailer, and the tag must hold what was
        // written. Without a hidden tag the last frame's span is unchanged.
        TailView after;
        bool tagIsTrailer = false;
        const int check = ReadTrueView(name, &file, &after);
        const bool same = check == 0 && after.fileBytes - after.tagBytes == audioEnd &&
                          after.trailerBytes == before.trailerBytes &&
                          SameFields(after.tag.fields, stored) &&
                          after.tag.kind == (stored.empty() ? QOR_TAG_NONE : QOR_TAG_OWN);
        result = !same    ? (check == ERROR_INVALID_CHECKSUM && hidden ? check : ERROR_UNDEFINED)
                 : hidden ? DecodeLastFrame(name, &tagIsTrailer)
                          : ERROR_SUCCESS;
        if (result == ERROR_SUCCESS) return result;
    }
    ReplaceTail(&file, audioEnd, oldTail);
    return result;
}
