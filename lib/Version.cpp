// The library's version and the format version that the writer uses.
#include "format/FileLayout.h"
#include "lib/qor.h"

const char* QorVersion() {
    return QOR_VERSION_STRING;
}

int QorFormatVersion() {
    return VEQ_CURRENT_VERSION;
}
