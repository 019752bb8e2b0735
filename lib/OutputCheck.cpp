// CheckExistingOutput: what an existing output holds decides whether an
// operation may replace it. A compressed file is told by its magic after an
// optional ID3v2 prefix (skipped by the rule the information reader uses),
// a WAV file by its RIFF and WAVE words; an empty file is anything's.
#include <sys/stat.h>

#include <cstdint>
#include <cstring>

#include "format/FileLayout.h"
#include "io/StandardStreams.h"
#include "io/StdLibFileIO.h"
#include "lib/qor.h"

namespace {

enum : int { RIFF_LEAD_BYTES = 12 };

bool HoldsWav(CIO* file) {
    unsigned char lead[RIFF_LEAD_BYTES];
    if (ReadExactly(file, lead, sizeof lead) != 0) return false;
    return std::memcmp(lead, "RIFF", 4) == 0 && std::memcmp(lead + 8, "WAVE", 4) == 0;
}

bool HoldsCompressedFile(CIO* file) {
    int64_t start = 0;
    if (SkipId3v2Prefix(file, &start) != 0 || start > INT32_MAX) return false;
    unsigned char magic[sizeof VEQ_MAGIC];
    if (file->Seek(static_cast<int>(start), SEEK_FROM_START) != 0) return false;
    if (ReadExactly(file, magic, sizeof magic) != 0) return false;
    return std::memcmp(magic, VEQ_MAGIC, sizeof magic) == 0;
}

}  // namespace

int CheckExistingOutput(const char* outputName, int kind) {
    if (!outputName) return ERROR_INVALID_FUNCTION_PARAMETER;
    if (kind != QOR_OUTPUT_COMPRESSED && kind != QOR_OUTPUT_WAV) return ERROR_BAD_PARAMETER;
    if (IsStandardOutputName(outputName)) return ERROR_SUCCESS;
    struct stat status;
    // Nothing there yet, or nothing that can be read: creating it tells.
    if (stat(outputName, &status) != 0) return ERROR_SUCCESS;
    // Devices and FIFOs are written, not replaced.
    if (!S_ISREG(status.st_mode)) return ERROR_SUCCESS;
    if (status.st_size == 0) return ERROR_SUCCESS;
    // Past the 32-bit positions the codec seeks, it cannot be one of ours.
    if (status.st_size > INT32_MAX) return ERROR_INVALID_OUTPUT_FILE;
    CStdLibFileIO file;
    if (file.Open(outputName) != 0) return ERROR_INVALID_OUTPUT_FILE;
    const bool same = kind == QOR_OUTPUT_WAV ? HoldsWav(&file) : HoldsCompressedFile(&file);
    return same ? ERROR_SUCCESS : ERROR_INVALID_OUTPUT_FILE;
}
