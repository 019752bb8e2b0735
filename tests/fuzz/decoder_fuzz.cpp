// Fuzz target for the whole decoder: any bytes as a compressed file, decoded
// through the factory over an in-memory file, with seeks and the fields a
// player asks for. Damage may fail the frame check but never the process.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "FuzzIO.h"
#include "lib/qor.h"

namespace {

// Decoding is bounded so that a header claiming hours of audio stays quick;
// seeks to frame starts reach the later frames without decoding up to them.
constexpr int kMostBlocks = 20000;
constexpr int kPortion = 4096;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 24)) return 0;
    CFuzzIO input(data, size);
    int error = 0;
    std::unique_ptr<IVEQDecompress> decompressor(NewDecompressorOnIO(&input, &error));
    if (!decompressor) return 0;
    try {
        const int align = decompressor->QueryInfo(InfoBlockAlign);
        if (align <= 0 || align > 64) return 0;
        std::vector<unsigned char> buffer(static_cast<size_t>(align) * kPortion);
        int total = 0;
        int got = 0;
        do {
            decompressor->ReadBlocks(buffer.data(), kPortion, &got);
            total += got;
        } while (got > 0 && total < kMostBlocks);

        const int blocks = decompressor->QueryInfo(DecodeTotalBlocks);
        const int perFrame = decompressor->QueryInfo(InfoBlocksPerFrame);
        const int frames = decompressor->QueryInfo(InfoFrameCount);
        const int lastStart = frames > 1 && perFrame > 0 && frames - 1 <= INT32_MAX / perFrame
                                  ? (frames - 1) * perFrame
                                  : 0;
        for (int target : {perFrame, lastStart, 100, -1, blocks < kMostBlocks ? blocks + 1 : 0}) {
            decompressor->SeekToBlock(target);
            decompressor->ReadBlocks(buffer.data(), 64, &got);
        }
        for (int field = DecodePositionBlocks; field <= DecodeAverageKbps; ++field)
            decompressor->QueryInfo(field);
        unsigned char header[64];
        decompressor->QueryInfo(InfoWavHeaderData, reinterpret_cast<intptr_t>(header),
                                sizeof header);
    } catch (int) {
        // An unsupported level in the header surfaces as a thrown code.
    }
    return 0;
}
