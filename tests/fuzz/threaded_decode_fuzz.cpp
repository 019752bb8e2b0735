// Fuzz target for the threaded decode: any bytes as a compressed file, from
// memory and as a pipe, decoded through the public factory on one thread and
// on three. Every call's code, the blocks it gave, the position after it and
// the decoding fields must be the same at both counts; a difference aborts.
// Inputs stay cheap: a budget of blocks per decode that its seeks share.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "FuzzIO.h"
#include "lib/qor.h"

namespace {

constexpr int kBudgetBlocks = 1200;
constexpr int kPortion = 400;
constexpr int kReadAfterSeek = 24;
constexpr int kMaxBlockAlign = 64;
constexpr int64_t kThrown = -999999;

class CFuzzPipeIO : public CFuzzIO {
public:
    using CFuzzIO::CFuzzIO;
    int Seek(int, int) override { return -1; }
    int Tell() override { return -1; }
};

// What one decode did, call by call, and the PCM it handed out.
struct Trace {
    std::vector<int64_t> events;
    std::vector<unsigned char> pcm;
    void Add(int64_t value) { events.push_back(value); }
};

class CTracedDecode {
public:
    CTracedDecode(IVEQDecompress* decompressor, int blockAlign, Trace* trace)
        : m_decompressor(decompressor),
          m_blockAlign(blockAlign),
          m_total(decompressor->QueryInfo(DecodeTotalBlocks)),
          m_perFrame(decompressor->QueryInfo(InfoBlocksPerFrame)),
          m_buffer(static_cast<size_t>(blockAlign) * kPortion),
          m_trace(trace) {}

    int Left() const { return m_left; }
    int64_t Total() const { return m_total; }
    int64_t PerFrame() const { return m_perFrame; }

    void Read(int blocks) {
        while (blocks > 0 && m_left > 0) {
            int got = 0;
            const int code = m_decompressor->ReadBlocks(
                m_buffer.data(), std::min({blocks, m_left, kPortion}), &got);
            m_trace->Add(code);
            m_trace->Add(got);
            Position();
            if (got <= 0) return;
            const size_t bytes = static_cast<size_t>(got) * m_blockAlign;
            m_trace->pcm.insert(m_trace->pcm.end(), m_buffer.begin(), m_buffer.begin() + bytes);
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
        m_trace->Add(m_decompressor->SeekToBlock(static_cast<int>(target)));
        Position();
        Read(kReadAfterSeek);
    }

    void Fields() {
        for (int field = DecodePositionBlocks; field <= DecodeAverageKbps; ++field)
            m_trace->Add(m_decompressor->QueryInfo(field));
    }

private:
    void Position() {
        m_trace->Add(m_decompressor->QueryInfo(DecodePositionBlocks));
        m_trace->Add(m_decompressor->QueryInfo(DecodeCurrentKbps));
    }

    IVEQDecompress* m_decompressor;
    int m_blockAlign;
    int64_t m_total;
    int64_t m_perFrame;
    int m_left = kBudgetBlocks;
    std::vector<unsigned char> m_buffer;
    Trace* m_trace;
};

Trace Decode(const uint8_t* data, size_t size, bool asPipe, int threads) {
    Trace trace;
    std::unique_ptr<CFuzzIO> input(asPipe ? new CFuzzPipeIO(data, size) : new CFuzzIO(data, size));
    QorOptions options;
    options.threads = threads;
    int error = 0;
    std::unique_ptr<IVEQDecompress> decompressor(NewDecompressorOnIO(input.get(), &error, options));
    trace.Add(error);
    trace.Add(decompressor != nullptr);
    if (!decompressor) return trace;
    try {
        const int align = decompressor->QueryInfo(InfoBlockAlign);
        trace.Add(align);
        if (align <= 0 || align > kMaxBlockAlign) return trace;
        CTracedDecode decode(decompressor.get(), align, &trace);
        trace.Add(decode.Total());
        decode.Read(decode.Left() / 2);
        const int64_t frames = decompressor->QueryInfo(InfoFrameCount);
        const int64_t perFrame = decode.PerFrame();
        for (int64_t target : {perFrame, (frames - 1) * perFrame, int64_t(100), int64_t(-1),
                               decode.Total() + 1, decode.Total() / 2}) {
            decode.Seek(target);
        }
        decode.Read(decode.Left());
        decode.Fields();
    } catch (...) {
        // Nothing may escape the interface; should it, both counts must agree.
        trace.Add(kThrown);
    }
    return trace;
}

[[noreturn]] void Differ(const char* what, bool asPipe) {
    std::fprintf(stderr, "one and three threads differ in %s (%s)\n", what,
                 asPipe ? "pipe" : "file");
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    for (bool asPipe : {false, true}) {
        const Trace one = Decode(data, size, asPipe, 1);
        const Trace three = Decode(data, size, asPipe, 3);
        if (one.events != three.events) Differ("codes, counts or positions", asPipe);
        if (one.pcm != three.pcm) Differ("blocks", asPipe);
    }
    return 0;
}
