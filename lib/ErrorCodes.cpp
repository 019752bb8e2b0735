// The error table: codes and their message texts, searched in order.
#include "lib/ErrorCodes.h"

#include <exception>
#include <new>

namespace {

struct ErrorRow {
    int code;
    const char* text;
};

// The texts are part of the command line's output and are kept exactly,
// misspellings included.
const ErrorRow kErrorTable[] = {
    {ERROR_IO_READ, "I/O read error"},
    {ERROR_IO_WRITE, "I/O write error"},
    {ERROR_INVALID_INPUT_FILE, "invalid input file"},
    {ERROR_INVALID_OUTPUT_FILE, "invalid output file"},
    {ERROR_INPUT_FILE_TOO_LARGE, "input file file too large"},
    {ERROR_INPUT_FILE_UNSUPPORTED_BIT_DEPTH, "input file unsupported bit depth"},
    {ERROR_INPUT_FILE_UNSUPPORTED_SAMPLE_RATE, "input file unsupported sample rate"},
    {ERROR_INPUT_FILE_UNSUPPORTED_CHANNEL_COUNT, "input file unsupported channel count"},
    {ERROR_INPUT_FILE_TOO_SMALL, "input file too small"},
    {ERROR_INVALID_CHECKSUM, "invalid checksum"},
    {ERROR_DECOMPRESSING_FRAME, "decompressing frame"},
    {ERROR_INITIALIZING_UNQOR, "initializing unqor"},
    {ERROR_INVALID_FUNCTION_PARAMETER, "invalid function parameter"},
    {ERROR_UNSUPPORTED_FILE_TYPE, "unsupported file type"},
    {ERROR_UNSUPPORTED_FILE_VERSION, "unsuported file version"},
    {ERROR_INSUFFICIENT_MEMORY, "insufficient memory"},
    {ERROR_LOADING_QOR_DLL, "loading QOR.dll"},
    {ERROR_LOADING_QORINFO_DLL, "loading QORinfo.dll"},
    {ERROR_LOADING_UNQOR_DLL, "loading unQOR.dll"},
    {ERROR_USER_STOPPED_PROCESSING, "user stopped processing"},
    {ERROR_SKIPPED, "skipped..."},
    {ERROR_BAD_PARAMETER, "bad parameter"},
    {ERROR_VEQ_COMPRESS_TOO_MUCH_DATA, "VEQ compress too much data"},
    {ERROR_UNDEFINED, "undefined"},
};

}  // namespace

bool IsErrorCode(int code) {
    for (const ErrorRow& row : kErrorTable) {
        if (row.code == code) return true;
    }
    return false;
}

const char* GetErrorText(int code) {
    for (const ErrorRow& row : kErrorTable) {
        if (row.code == code) return row.text;
    }
    return "Unknown error code";
}

int CodeOfCurrentException() {
    try {
        throw;
    } catch (int code) {
        // A level or filter order without a table row is a caller's value.
        if (code == CODEC_ERROR_UNSUPPORTED) return ERROR_BAD_PARAMETER;
        // Only the table's codes leave the library; 0 is no failure to report.
        if (code == ERROR_SUCCESS || !IsErrorCode(code)) return ERROR_UNDEFINED;
        return code;
    } catch (const std::bad_alloc&) {
        return ERROR_INSUFFICIENT_MEMORY;
    } catch (...) {
        return ERROR_UNDEFINED;
    }
}
