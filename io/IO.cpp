// The exact-length helpers over any CIO, and the input-existence test that
// the console makes before it starts an operation.
#include "io/IO.h"

#include <sys/stat.h>

#include <cstring>

#include "io/StandardStreams.h"
#include "lib/ErrorCodes.h"

int ReadExactly(CIO* io, void* buffer, unsigned bytes) {
    unsigned got = 0;
    int result = io->Read(buffer, bytes, &got);
    if (result != ERROR_SUCCESS) return result;
    return got < bytes ? ERROR_IO_READ : ERROR_SUCCESS;
}

int WriteExactly(CIO* io, const void* buffer, unsigned bytes) {
    unsigned put = 0;
    int result = io->Write(buffer, bytes, &put);
    if (result != ERROR_SUCCESS) return result;
    return put < bytes ? ERROR_IO_WRITE : ERROR_SUCCESS;
}

bool InputExists(const char* name) {
    if (name == nullptr) return false;
    if (IsStandardInputName(name)) return true;
    struct stat status;
    return stat(name, &status) == 0 && S_ISREG(status.st_mode);
}
