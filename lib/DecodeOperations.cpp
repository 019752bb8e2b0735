// Placeholder until the decompressor lands.
#include "lib/qor.h"

int RunDecompress(const char*, const char*, int*, ProgressCallback, int*) { return ERROR_UNDEFINED; }
int RunVerify(const char*, int*, ProgressCallback, int*) { return ERROR_UNDEFINED; }
int RunConvert(const char*, const char*, int, int*, ProgressCallback, int*) { return ERROR_UNDEFINED; }
