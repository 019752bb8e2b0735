// The core shared by decompress, verify and convert: decode a whole
// compressed file (or link range) and write it as WAV, discard it, or feed
// it to a new compressor.
#pragma once

#include "lib/qor.h"

class CVEQDecompress;

enum DecodeJobMode : int {
    DECODE_JOB_VERIFY = 0,
    DECODE_JOB_DECOMPRESS = 1,
    DECODE_JOB_CONVERT = 2,
    // Convert with the input as the output: the new file is written beside
    // it and renamed over it once complete (for batch runs).
    DECODE_JOB_CONVERT_IN_PLACE = 3,
};

enum : int { DECODE_JOB_BLOCKS_PER_PASS = 9216 };

// outputName is unused when verifying; level is used only when converting.
int RunDecodeJob(const char* inputName, const char* outputName, int mode, int level,
                 int* percentDone, ProgressCallback callback, int* killFlag,
                 const QorOptions& options = QorOptions());

// NewDecompressor's result as the decompressor it is, for the decode job,
// which asks it what IVEQDecompress does not tell.
CVEQDecompress* NewVEQDecompressor(const char* name, int* errorCode, const QorOptions& options);
// The same over an open file, which the caller keeps.
CVEQDecompress* NewVEQDecompressorOnIO(CIO* io, int* errorCode, const QorOptions& options);
