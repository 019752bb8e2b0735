// Fuzz target for the whole decoder: any bytes as a compressed file, decoded
// through the factory over an in-memory file and as a pipe, with seeks and the
// fields a player asks for, and as a pipe read up to its first failure as the
// decode job reads it. Damage may fail the frame check but never the process.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "FuzzIO.h"
#include "decoder/Decompressor.h"
#include "format/Info.h"
#include "lib/qor.h"

namespace {

// Every input gets the same budget of decoded blocks, shared by the reads
// and by the blocks a seek decodes from its frame's start up to the target,
// so that a header claiming hours of audio costs no more than a short file.
constexpr int kBudgetBlocks = 1500;
constexpr int kPortion = 512;
constexpr int kReadAfterSeek = 32;

class CBudget {
public:
    explicit CBudget(IVEQDecompress* decompressor)
        : m_decompressor(decompressor),
          m_total(decompressor->QueryInfo(DecodeTotalBlocks)),
          m_perFrame(decompressor->QueryInfo(InfoBlocksPerFrame)),
          m_buffer(static_cast<size_t>(decompressor->QueryInfo(InfoBlockAlign)) * kPortion) {}

    int Left() const { return m_left; }

    // Reads up to `blocks` blocks, never more than the budget leaves.
    void Read(int blocks) {
        while (blocks > 0 && m_left > 0) {
            int got = 0;
            m_decompressor->ReadBlocks(m_buffer.data(), std::min({blocks, m_left, kPortion}), &got);
            if (got <= 0) return;
            blocks -= got;
            m_left -= got;
        }
    }

    // Seeks to `target`, or nearer to its frame's start when decoding up to
    // it would cost more than is left; then reads a little.
    void Seek(int64_t target) {
        if (m_total <= 0 || m_perFrame <= 0 || m_left <= 0) return;
        target = std::max<int64_t>(0, std::min<int64_t>(target, m_total - 1));
        const int64_t skip = target % m_perFrame;
        if (skip > m_left) target -= skip - m_left;
        m_left -= static_cast<int>(std::min<int64_t>(skip, m_left));
        m_decompressor->SeekToBlock(static_cast<int>(target));
        Read(kReadAfterSeek);
    }

private:
    IVEQDecompress* m_decompressor;
    int m_total;
    int m_perFrame;
    int m_left = kBudgetBlocks;
    std::vector<unsigned char> m_buffer;
};

class CFuzzPipeIO : public CFuzzIO {
public:
    using CFuzzIO::CFuzzIO;
    int Seek(int, int) override { return -1; }
    int Tell() override { return -1; }
};

void Decode(CIO* input) {
    int error = 0;
    std::unique_ptr<IVEQDecompress> decompressor(NewDecompressorOnIO(input, &error));
    if (!decompressor) return;
    try {
        const int align = decompressor->QueryInfo(InfoBlockAlign);
        if (align <= 0 || align > 64) return;
        CBudget budget(decompressor.get());
        budget.Read(budget.Left() / 2);

        const int64_t blocks = decompressor->QueryInfo(DecodeTotalBlocks);
        const int64_t perFrame = decompressor->QueryInfo(InfoBlocksPerFrame);
        const int64_t frames = decompressor->QueryInfo(InfoFrameCount);
        for (int64_t target : {perFrame, (frames - 1) * perFrame, int64_t(100), int64_t(-1),
                               blocks + 1, blocks / 2}) {
            budget.Seek(target);
        }
        for (int field = DecodePositionBlocks; field <= DecodeAverageKbps; ++field)
            decompressor->QueryInfo(field);
        unsigned char bytes[64];
        decompressor->QueryInfo(InfoWavHeaderData, reinterpret_cast<intptr_t>(bytes), sizeof bytes);
        decompressor->QueryInfo(InfoWavTrailerData, reinterpret_cast<intptr_t>(bytes),
                                sizeof bytes);
    } catch (int) {
        // An unsupported level in the header surfaces as a thrown code.
    }
}

// As the decode job reads a pipe: up to the first failure, then a seek to
// the last frame brings the end in, and reading goes on from there.
void DecodeUntilDamage(CIO* input) {
    int error = 0;
    std::unique_ptr<CVEQInfo> info(new CVEQInfo(&error, input));
    if (error != 0) return;
    CVEQDecompress decompressor(&error, std::move(info));
    if (error != 0) return;
    const int align = decompressor.QueryInfo(InfoBlockAlign);
    if (align <= 0 || align > 64) return;
    std::vector<unsigned char> buffer(static_cast<size_t>(align) * kPortion);
    int got = 0;
    for (int left = kBudgetBlocks; left > 0; left -= got) {
        if (decompressor.ReadBlocks(buffer.data(), std::min(left, kPortion), &got) != 0) break;
        if (got <= 0) break;
    }
    const int64_t last = static_cast<int64_t>(decompressor.QueryInfo(InfoFrameCount) - 1) *
                         decompressor.QueryInfo(InfoBlocksPerFrame);
    decompressor.SeekToBlock(static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(last, INT32_MAX))));
    decompressor.ReadBlocks(buffer.data(), kPortion, &got);
    decompressor.SeekToBlock(0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 24)) return 0;
    CFuzzIO file(data, size);
    Decode(&file);
    // The same bytes as a pipe, read front to back.
    CFuzzPipeIO pipe(data, size);
    Decode(&pipe);
    CFuzzPipeIO stopping(data, size);
    DecodeUntilDamage(&stopping);
    return 0;
}
