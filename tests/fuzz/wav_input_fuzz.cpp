// Fuzz target for the WAV input source: any bytes as a WAV file over an
// in-memory CIO, seekable and as a pipe. The walk must end with a code, and a
// source that accepts the bytes must report sizes inside them and give a
// header that the decoder's check of a stored header accepts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "format/LayoutCheck.h"
#include "io/WAVInputSource.h"
#include "support/MemoryIO.h"

namespace {

// The header is stored as it is, and the decoder must take it back.
void CheckStoredHeader(const std::vector<unsigned char>& header, const WaveFormat& format,
                       long long audioBytes) {
    if (CheckStoredWavHeader(header.data(), static_cast<int>(header.size()), format.channels,
                             static_cast<int>(format.sampleRate), format.bitsPerSample,
                             audioBytes) != 0)
        std::abort();
}

// Read front to back, as from a pipe, until the audio ends.
void ReadAsPipe(const uint8_t* data, size_t size) {
    qortest::CMemoryPipeIO io(std::vector<unsigned char>(data, data + size));
    WaveFormat format;
    int blocks = 0, headerBytes = 0, trailerBytes = 0, code = 0;
    CWAVInputSource source(&io, &format, &blocks, &headerBytes, &trailerBytes, &code);
    if (code != 0) return;
    const long long bytes = static_cast<long long>(size);
    if (format.blockAlign == 0 || headerBytes < 12 || headerBytes > bytes || blocks < -1)
        std::abort();
    std::vector<unsigned char> header(static_cast<size_t>(headerBytes));
    if (source.GetHeaderBytes(header.data()) != 0) std::abort();
    const int blocksPerPull = 64;
    std::vector<unsigned char> buffer(static_cast<size_t>(blocksPerPull) * format.blockAlign);
    long long audioBytes = 0;
    for (;;) {
        int got = 0;
        if (source.GetSamples(buffer.data(), blocksPerPull, &got) != 0 || got > blocksPerPull)
            std::abort();
        if (got == 0) break;
        audioBytes += static_cast<long long>(got) * format.blockAlign;
    }
    bool headerUpdated = false;
    if (source.EndAudio(&trailerBytes, &headerUpdated) != 0) return;
    if (trailerBytes < 0 || headerBytes + audioBytes + trailerBytes > bytes) std::abort();
    std::vector<unsigned char> trailer(static_cast<size_t>(trailerBytes) + 1);
    if (source.GetHeaderBytes(header.data()) != 0 || source.GetTrailerBytes(trailer.data()) != 0)
        std::abort();
    CheckStoredHeader(header, format, audioBytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ReadAsPipe(data, size);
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
    CheckStoredHeader(header, format, static_cast<long long>(blocks) * format.blockAlign);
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
