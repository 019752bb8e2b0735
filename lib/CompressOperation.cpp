// Placeholder until the compressor lands.
#include "lib/qor.h"

IVEQCompress* NewCompressor(int* errorCode) {
    if (errorCode) *errorCode = ERROR_UNDEFINED;
    return nullptr;
}

int RunCompress(const char*, const char*, int, int*, ProgressCallback, int*) { return ERROR_UNDEFINED; }
