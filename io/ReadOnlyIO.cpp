// The refusals shared by the read-only CIO views.
#include "io/ReadOnlyIO.h"

#include "lib/ErrorCodes.h"

int CReadOnlyIO::Write(const void*, unsigned, unsigned* bytesWritten) {
    if (bytesWritten) *bytesWritten = 0;
    return ERROR_IO_WRITE;
}

int CReadOnlyIO::Create(const char*) {
    return ERROR_UNDEFINED;
}

int CReadOnlyIO::Delete() {
    return ERROR_UNDEFINED;
}

int CReadOnlyIO::TruncateHere() {
    return ERROR_UNDEFINED;
}
