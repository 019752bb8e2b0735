// Fuzz target for the round trip: the first bytes choose a format, a level,
// the kind of WAV header, a trailer and whether the size is declared; the
// rest is PCM. It is compressed in
// memory, decompressed again, and every byte must come back, the header and
// trailer included; so every file the writer makes must pass the decoder's
// checks of how its parts fit together.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "FuzzIO.h"
#include "io/WaveFormat.h"
#include "lib/qor.h"

namespace {

enum : size_t { CHOICE_BYTES = 4, MOST_PCM_BYTES = 6144 };

void Check(bool condition) {
    if (!condition) std::abort();
}

enum HeaderKind { HEADER_SYNTHESIZED, HEADER_CANONICAL, HEADER_NONE };

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < CHOICE_BYTES) return 0;
    const int channels = 1 + (data[0] & 1);
    const int bits = 8 * (1 + (data[0] >> 1) % 3);
    const int level = 1000 * (1 + (data[0] >> 3) % 6);
    const HeaderKind headerKind = static_cast<HeaderKind>((data[0] >> 6) % 3);
    const int sampleRate = 1 + ((data[1] << 8 | data[2]) * 7);
    const size_t trailerBytes = (data[3] & 0x7F) % 9;
    const uint8_t* choices = data;
    data += CHOICE_BYTES;
    size -= CHOICE_BYTES;

    WaveFormat format;
    FillWaveFormat(&format, sampleRate, bits, channels);
    const size_t trailerTaken = std::min(trailerBytes, size);
    const std::vector<unsigned char> trailer(data, data + trailerTaken);
    data += trailerTaken;
    size -= trailerTaken;
    const size_t pcmBytes =
        std::min<size_t>(size, MOST_PCM_BYTES) / format.blockAlign * format.blockAlign;
    const std::vector<unsigned char> pcm(data, data + pcmBytes);
    // No audio reserves no frame: the compressor refuses it from the start.
    if (pcm.empty()) return 0;
    // The size is declared, or left open as when reading from a pipe.
    const int declaredBytes = (choices[3] & 0x80) ? -1 : static_cast<int>(pcmBytes);

    std::vector<unsigned char> header;
    int headerBytes = -1;
    if (headerKind == HEADER_CANONICAL) {
        header.resize(CANONICAL_WAV_HEADER_BYTES);
        FillRiffHeader(header.data(), static_cast<int>(pcmBytes), &format,
                       static_cast<int>(trailer.size()));
        headerBytes = CANONICAL_WAV_HEADER_BYTES;
    } else if (headerKind == HEADER_NONE) {
        headerBytes = 0;
    }

    CFuzzIO file(nullptr, 0);
    {
        int error = -1;
        std::unique_ptr<IVEQCompress> compressor(NewCompressor(&error));
        Check(compressor != nullptr);
        Check(compressor->StartOnIO(&file, &format, declaredBytes, level,
                                    header.empty() ? nullptr : header.data(), headerBytes) == 0);
        // Handed over in uneven pieces, as a caller with its own buffer would.
        size_t done = 0;
        while (done < pcm.size()) {
            const size_t piece = std::min<size_t>(pcm.size() - done, 1 + done % 1000);
            Check(compressor->Append(pcm.data() + done, static_cast<int>(piece)) == 0);
            done += piece;
        }
        Check(compressor->Complete(trailer.data(), static_cast<int>(trailer.size()),
                                   static_cast<int>(trailer.size())) == 0);
    }
    CFuzzIO input(file.bytes().data(), file.bytes().size());
    int error = -1;
    std::unique_ptr<IVEQDecompress> decompressor(NewDecompressorOnIO(&input, &error));
    Check(decompressor != nullptr && error == 0);
    const int emittedHeader = decompressor->QueryInfo(InfoWavHeaderBytes);
    Check(emittedHeader ==
          (headerKind == HEADER_SYNTHESIZED ? CANONICAL_WAV_HEADER_BYTES : headerBytes));
    std::vector<unsigned char> restored(static_cast<size_t>(emittedHeader) + 1);
    Check(decompressor->QueryInfo(InfoWavHeaderData, reinterpret_cast<intptr_t>(restored.data()),
                                  emittedHeader) == 0);
    if (headerKind == HEADER_CANONICAL) {
        Check(std::equal(header.begin(), header.end(), restored.begin()));
    }
    std::vector<unsigned char> blocks(pcm.size() + 1);
    int got = 0;
    Check(decompressor->ReadBlocks(blocks.data(), static_cast<int>(pcmBytes / format.blockAlign),
                                   &got) == 0);
    Check(static_cast<size_t>(got) * format.blockAlign == pcm.size());
    Check(std::equal(pcm.begin(), pcm.end(), blocks.begin()));
    std::vector<unsigned char> restoredTrailer(trailer.size() + 1);
    Check(decompressor->QueryInfo(InfoWavTrailerBytes) == static_cast<int>(trailer.size()));
    Check(decompressor->QueryInfo(InfoWavTrailerData,
                                  reinterpret_cast<intptr_t>(restoredTrailer.data()),
                                  static_cast<intptr_t>(trailer.size())) == 0);
    Check(std::equal(trailer.begin(), trailer.end(), restoredTrailer.begin()));
    return 0;
}
