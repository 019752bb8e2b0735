// Pictures in the tag: the field names by type, a picture file made into a
// binary field after its magic and size are checked, and the image written
// back out through the atomic output.
#include <cstring>
#include <string>
#include <vector>

#include "format/PictureHeader.h"
#include "io/StdLibFileIO.h"
#include "lib/qor.h"

namespace {

// Only what follows the last slash is kept, so "art/cover.jpg" gives "cover.jpg"; a path without a
// slash comes back whole.
std::string BaseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

const char* KindName(PictureKind kind) {
    return kind == PICTURE_JPEG ? "JPEG" : kind == PICTURE_PNG ? "PNG" : "";
}

// Builds the value as description, zero byte, image, the layout DescribePicture splits again at
// the first zero. `edit` is not touched until every check has passed, so a failure leaves the
// caller's edit as it was.
int MakePictureEditUnguarded(const char* pictureFile, QorPictureType type, QorTagEdit* edit) {
    if (!pictureFile || !*pictureFile || !edit) return ERROR_BAD_PARAMETER;
    const char* fieldName = QorPictureFieldName(type);
    if (!fieldName) return ERROR_BAD_PARAMETER;
    CStdLibFileIO file;
    if (file.Open(pictureFile) != 0) return ERROR_IO_READ;
    const int length = file.Length();
    if (length < 0) return ERROR_IO_READ;
    const std::string description = BaseName(pictureFile);
    // The item's head, name and footer count too: a picture that cannot fit
    // is refused before a byte of it is read.
    const int64_t itemBytes = int64_t(description.size()) + 1 + int64_t(length) +
                              int64_t(std::strlen(fieldName)) + 9;
    // For a 1000-byte "cover.jpg" as the front picture, itemBytes is 9 + 1 + 1000 + 17 + 9 = 1036,
    // and 1068 is compared with the limit. The sum is 64-bit, so a length near INT_MAX cannot
    // overflow it. Only this one field is counted here; ApplyTagEdits checks it together with the
    // others.
    if (itemBytes + 32 > QOR_TAG_MAX_BYTES) return ERROR_BAD_PARAMETER;
    std::string value = description;
    value.push_back('\0');
    const size_t imageStart = value.size();
    value.resize(imageStart + static_cast<size_t>(length));
    if (length > 0 && ReadExactly(&file, &value[imageStart], static_cast<unsigned>(length)) != 0) {
        return ERROR_IO_READ;
    }
    const PictureHeader header = ReadPictureHeader(
        reinterpret_cast<const unsigned char*>(value.data()) + imageStart, value.size() - imageStart);
    if (header.kind == PICTURE_UNKNOWN) return ERROR_UNSUPPORTED_FILE_TYPE;
    edit->kind = QOR_TAG_SET_BINARY;
    edit->name = fieldName;
    edit->value.swap(value);
    return ERROR_SUCCESS;
}

int ExportPictureUnguarded(const char* name, QorPictureType type, const char* pictureFile) {
    const char* fieldName = QorPictureFieldName(type);
    if (!fieldName || !pictureFile || !*pictureFile) return ERROR_BAD_PARAMETER;
    QorFileTag tag;
    int code = ReadFileTag(name, &tag);
    if (code != 0) return code;
    std::vector<QorTagField> fields;
    code = EditableTagFields(tag, &fields);
    if (code != 0) return code;
    // The first field of that name that DescribePicture accepts is written out. A text field under
    // the same name is passed over, while an image of unknown kind is still exported.
    for (const QorTagField& field : fields) {
        QorPictureInfo info;
        if (!SameTagFieldName(field.name, fieldName) || !DescribePicture(field, &info)) continue;
        // The image is the tail of the value: with "a.png", its zero and 100 image bytes, the size
        // is 106 and the copy starts at 106 - 100 = 6.
        return ReplaceFileWith(pictureFile, field.value.substr(field.value.size() - info.imageBytes));
    }
    // No such picture in the tag: the output file has not been created or replaced.
    return ERROR_BAD_PARAMETER;
}

}  // namespace

const char* QorPictureFieldName(QorPictureType type) {
    switch (type) {
        case QOR_PICTURE_FRONT:
            return "Cover Art (Front)";
        case QOR_PICTURE_BACK:
            return "Cover Art (Back)";
        case QOR_PICTURE_ARTIST:
            return "Cover Art (Artist)";
    }
    // A value outside the enum ends here; both callers turn the null into ERROR_BAD_PARAMETER.
    return nullptr;
}

bool DescribePicture(const QorTagField& field, QorPictureInfo* info) {
    try {
        if ((field.flags & QOR_TAG_ITEM_BINARY) == 0 || !info) return false;
        // Only the first zero separates, since image data may hold zeros of its own. A zero as the
        // last byte leaves an image of 0 bytes.
        const size_t zero = field.value.find('\0');
        if (zero == std::string::npos) return false;
        const unsigned char* image = reinterpret_cast<const unsigned char*>(field.value.data()) + zero + 1;
        const size_t bytes = field.value.size() - zero - 1;
        const PictureHeader header = ReadPictureHeader(image, bytes);
        info->description = field.value.substr(0, zero);
        // An unknown kind gives an empty type and still counts as described.
        info->imageType = KindName(header.kind);
        info->width = header.width;
        info->height = header.height;
        info->imageBytes = bytes;
        return true;
    } catch (...) {
        return false;
    }
}

int MakePictureEdit(const char* pictureFile, QorPictureType type, QorTagEdit* edit) {
    try {
        return MakePictureEditUnguarded(pictureFile, type, edit);
    } catch (...) {
        return CodeOfCurrentException();
    }
}

int ExportPicture(const char* name, QorPictureType type, const char* pictureFile) {
    try {
        return ExportPictureUnguarded(name, type, pictureFile);
    } catch (...) {
        return CodeOfCurrentException();
    }
}
