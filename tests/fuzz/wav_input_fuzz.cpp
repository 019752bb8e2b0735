// Fuzz target for the WAV input source: any bytes as a WAV file over an
// in-memory CIO. The walk must end with a code, and a source that accepts the
// file must report sizes that stay inside it and hand out its blocks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "io/WAVInputSource.h"
#include "support/MemoryIO.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qortest::CMemoryIO io(std::vector<unsigned char>(data, data + size));
    WaveFormat format;
    int blocks = 0, headerBytes = 0, trailerBytes = 0, code = 0;
    CWAVInputSource source(&io, &format, &blocks, &headerBytes, &trailerBytes, &code);
    if (code != 0) return 0;

    const long long fileBytes = static_cast<long long>(size);
    if (format.blockAlign == 0 || headerBytes < 12 || headerBytes > fileBytes || blocks < 0)
        std::abort();
    if (trailerBytes > fileBytes - headerBytes) std::abort();

    std::vector<unsigned char> header(static_cast<size_t>(headerBytes));
    if (source.GetHeaderBytes(header.data()) != 0) std::abort();
    if (trailerBytes > 0) {
        std::vector<unsigned char> trailer(static_cast<size_t>(trailerBytes));
        source.GetTrailerBytes(trailer.data());
    }

    // Pull the audio as the compressor does: never more blocks than remain.
    const int blocksPerPull = 64;
    std::vector<unsigned char> buffer(static_cast<size_t>(blocksPerPull) * format.blockAlign);
    int left = blocks;
    while (left > 0) {
        int got = 0;
        int wanted = left < blocksPerPull ? left : blocksPerPull;
        if (source.GetSamples(buffer.data(), wanted, &got) != 0 || got > wanted) std::abort();
        if (got == 0) break;  // the data chunk claims more than the file holds
        left -= got;
    }
    return 0;
}
