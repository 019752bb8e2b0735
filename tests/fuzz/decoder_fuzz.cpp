// Fuzz target for the whole decoder: any bytes as a compressed file, decoded
// through the factory over an in-memory file, with seeks and the fields a
// player asks for. Damage may fail the frame check but never the process.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "io/IO.h"
#include "lib/qor.h"

namespace {

// A read-only CIO over the fuzzer's bytes.
class CFuzzInput : public CIO {
public:
    CFuzzInput(const uint8_t* data, size_t size) : m_data(data), m_size(static_cast<int>(size)) {}
    int Open(const char*) override { return 0; }
    int Close() override { return 0; }
    int Read(void* buffer, unsigned bytes, unsigned* read) override {
        const unsigned left = static_cast<unsigned>(m_size - m_position);
        const unsigned n = std::min(bytes, left);
        if (n) std::memcpy(buffer, m_data + m_position, n);
        m_position += static_cast<int>(n);
        if (read) *read = n;
        return 0;
    }
    int Write(const void*, unsigned, unsigned* written) override {
        if (written) *written = 0;
        return ERROR_IO_WRITE;
    }
    int Seek(int distance, int origin) override {
        const int64_t base = origin == 0 ? 0 : origin == 1 ? m_position : m_size;
        const int64_t target = base + distance;
        if (target < 0 || target > m_size) return -1;
        m_position = static_cast<int>(target);
        return 0;
    }
    int Create(const char*) override { return -1; }
    int Delete() override { return -1; }
    int TruncateHere() override { return -1; }
    int Tell() override { return m_position; }
    int Length() override { return m_size; }
    int CopyName(char* buffer) override {
        buffer[0] = '\0';
        return 0;
    }

private:
    const uint8_t* m_data;
    int m_size;
    int m_position = 0;
};

// Decoding is bounded so that a header claiming hours of audio stays quick;
// seeks to frame starts reach the later frames without decoding up to them.
constexpr int kMostBlocks = 20000;
constexpr int kPortion = 4096;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 24)) return 0;
    CFuzzInput input(data, size);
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
