// Fuzz target for the information reader: any bytes as a compressed file.
// A file it accepts must answer every field without leaving the file, and
// the sizes it reports must be ones the file can hold.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "FuzzIO.h"
#include "format/Info.h"
#include "format/MetaTag.h"
#include "lib/qor.h"

namespace {

// Aborting makes a broken expectation end the process, which the fuzzer records as a crash; unlike
// assert, it stays active when NDEBUG is defined.
void Check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The 4 MiB cap keeps the later cast of size to int exact and leaves room for adding 44 to it.
    if (size > (1u << 22)) return 0;
    CFuzzIO io(data, size);
    // Starts nonzero, so a constructor that left it untouched could not pass for success.
    int error = -5;
    CVEQInfo info(&error, &io);
    Check(error == 0 || error == ERROR_INVALID_INPUT_FILE);
    Check(io.Tell() == 0);
    if (error != 0) {
        Check(info.QueryInfo(InfoVersion) == -1 && info.GetFileIO() == nullptr);
        return 0;
    }
    const int fileBytes = static_cast<int>(size);
    for (int field = InfoVersion; field <= InfoTag; ++field) info.QueryInfo(field);
    Check(info.QueryInfo(InfoFileBytes) == fileBytes);
    Check(info.QueryInfo(InfoFrameCount) > 0);
    Check(info.QueryInfo(InfoBlockCount) >= 0);
    Check(info.GetTag() != nullptr && info.GetTag()->TagSpanBytes() >= 0);

    const int frames = info.QueryInfo(InfoFrameCount);
    // Both ends of the range and values just outside it; with one frame the list becomes -1, 0, 1,
    // 0, 0, 1 and the two extremes.
    for (intptr_t frame : {intptr_t(-1), intptr_t(0), intptr_t(1), intptr_t(frames / 2),
                           intptr_t(frames - 1), intptr_t(frames), INTPTR_MAX, INTPTR_MIN}) {
        const int bytes = info.QueryInfo(InfoBytesInFrame, frame);
        Check(bytes >= -1 && bytes <= fileBytes);
        // A result of -1 means no size for that index, so no start is checked. Subtracting avoids
        // overflow: in a 100-byte file, a 30-byte frame may start at 70 at the latest.
        if (bytes >= 0) {
            const int start = info.QueryInfo(InfoFrameStartByte, frame);
            Check(start >= 0 && start <= fileBytes - bytes);
        }
        info.QueryInfo(InfoFrameKbps, frame);
        info.QueryInfo(InfoFrameStartBit, frame);
        info.QueryInfo(InfoBlocksInFrame, frame);
    }

    // The stored header lies inside the file; a synthesized one is 44 bytes.
    const int headerBytes = info.QueryInfo(InfoWavHeaderBytes);
    Check(headerBytes >= 0 && headerBytes <= fileBytes + 44);
    // The extra byte keeps data() non-null when the header is empty.
    std::vector<unsigned char> header(static_cast<size_t>(headerBytes) + 1);
    Check(info.QueryInfo(InfoWavHeaderData, reinterpret_cast<intptr_t>(header.data()),
                         headerBytes) == 0);
    // A buffer one byte too short must be refused.
    if (headerBytes > 0) {
        Check(info.QueryInfo(InfoWavHeaderData, reinterpret_cast<intptr_t>(header.data()),
                             headerBytes - 1) == -1);
    }
    const int trailerBytes = info.QueryInfo(InfoWavTrailerBytes);
    // A length outside this range is skipped, not failed, which also bounds the allocation by the
    // input size.
    if (trailerBytes >= 0 && trailerBytes <= fileBytes) {
        std::vector<unsigned char> trailer(static_cast<size_t>(trailerBytes) + 1);
        info.QueryInfo(InfoWavTrailerData, reinterpret_cast<intptr_t>(trailer.data()),
                       trailerBytes);
    }
    WaveFormat format;
    Check(info.QueryInfo(InfoWaveFormat, reinterpret_cast<intptr_t>(&format)) == 0);
    // The queries, too, must leave the file position at the start.
    Check(io.Tell() == 0);
    return 0;
}
