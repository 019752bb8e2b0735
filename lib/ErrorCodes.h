// Error codes of the library and the lookup of their message texts.
// Every public operation returns one of these (0 is success); this header has
// no dependencies so that every folder may use it.
#pragma once

#include "Export.h"

enum : int {
    ERROR_SUCCESS = 0,
    ERROR_IO_READ = 1000,
    ERROR_IO_WRITE = 1001,
    ERROR_INVALID_INPUT_FILE = 1002,
    ERROR_INVALID_OUTPUT_FILE = 1003,
    ERROR_INPUT_FILE_TOO_LARGE = 1004,
    ERROR_INPUT_FILE_UNSUPPORTED_BIT_DEPTH = 1005,
    ERROR_INPUT_FILE_UNSUPPORTED_SAMPLE_RATE = 1006,
    ERROR_INPUT_FILE_UNSUPPORTED_CHANNEL_COUNT = 1007,
    ERROR_INPUT_FILE_TOO_SMALL = 1008,
    ERROR_INVALID_CHECKSUM = 1009,
    ERROR_DECOMPRESSING_FRAME = 1010,
    ERROR_INITIALIZING_UNQOR = 1011,
    ERROR_INVALID_FUNCTION_PARAMETER = 1012,
    ERROR_UNSUPPORTED_FILE_TYPE = 1013,
    ERROR_UNSUPPORTED_FILE_VERSION = 1014,
    ERROR_INSUFFICIENT_MEMORY = 2000,
    ERROR_LOADING_QOR_DLL = 3000,
    ERROR_LOADING_QORINFO_DLL = 3001,
    ERROR_LOADING_UNQOR_DLL = 3002,
    ERROR_USER_STOPPED_PROCESSING = 4000,
    ERROR_SKIPPED = 4001,
    ERROR_BAD_PARAMETER = 5000,
    ERROR_VEQ_COMPRESS_TOO_MUCH_DATA = 6000,
    ERROR_UNDEFINED = -1,
};

// The code thrown as an int deep inside the codec (caught at the boundary
// of the library's objects and operations).
enum : int {
    CODEC_ERROR_UNSUPPORTED = 1,  // compression level or filter order
};

// The code for the exception being handled, for a catch (...) at a boundary
// that reports codes: a thrown code of the table as itself,
// CODEC_ERROR_UNSUPPORTED as ERROR_BAD_PARAMETER, running out of memory as
// ERROR_INSUFFICIENT_MEMORY, anything else (0 and ints outside the table
// included) as ERROR_UNDEFINED.
QOR_API int CodeOfCurrentException();

// Whether the code is a row of the error table (0 is not).
QOR_API bool IsErrorCode(int code);

// The message of the first table row whose code matches, or
// "Unknown error code".
QOR_API const char* GetErrorText(int code);
