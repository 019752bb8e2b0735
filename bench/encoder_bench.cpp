// Cost of the encoder core per value: the residual coder alone, the
// compression predictor at each level, and whole frames through the frame
// encoder. Output goes to a CIO that discards it.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "encoder/BitArrayWriter.h"
#include "encoder/FrameEncoder.h"
#include "encoder/PredictorCompress.h"
#include "io/IO.h"
#include "io/WaveFormat.h"

namespace {

// Measures encoder speed on made-up signals at three depths: the residual coder, the predictor and
// the whole frame encoder. Each benchmark builds its input and its coder objects before the timed
// loop, so the setup stays out of the result. The coder and the frame encoder write to a sink that
// counts bytes and drops them, which keeps disk time out as well. The generators start from fixed
// seeds, so every run sees the same values and timings can be compared.
class CDiscardIO : public CIO {
public:
    int Open(const char*) override { return 0; }
    int Close() override { return 0; }
    int Read(void*, unsigned, unsigned* bytesRead) override {
        *bytesRead = 0;
        return 0;
    }
    int Write(const void*, unsigned bytes, unsigned* bytesWritten) override {
        m_length += bytes;
        *bytesWritten = bytes;
        return 0;
    }
    // Leaves the count alone, so Tell and Length go on reporting the bytes written so far even
    // after a seek.
    int Seek(int, int) override { return 0; }
    int Create(const char*) override { return 0; }
    int Delete() override { return 0; }
    int TruncateHere() override { return 0; }
    int Tell() override { return static_cast<int>(m_length); }
    int Length() override { return static_cast<int>(m_length); }
    int CopyName(char* buffer) override {
        buffer[0] = '\0';
        return 0;
    }

private:
    unsigned long long m_length = 0;
};

uint32_t Next(uint32_t* seed) {
    *seed = *seed * 1664525u + 1013904223u;
    return *seed;
}

// Two-sided residuals of roughly the given magnitude (a sum of two uniform
// values, which peaks at zero like real prediction residuals).
std::vector<int32_t> Residuals(int count, int magnitude) {
    std::vector<int32_t> out(count);
    uint32_t seed = 1;
    for (int32_t& r : out) {
        // For magnitude 16 the remainder by 33 is 0 to 32, so each draw lies in -16 to 16, and so
        // does the halved sum.
        int32_t a = static_cast<int32_t>(Next(&seed) % (2 * magnitude + 1)) - magnitude;
        int32_t b = static_cast<int32_t>(Next(&seed) % (2 * magnitude + 1)) - magnitude;
        r = (a + b) / 2;
    }
    return out;
}

void BM_EncodeResidual(benchmark::State& state) {
    std::vector<int32_t> residuals = Residuals(1 << 16, static_cast<int>(state.range(0)));
    CDiscardIO io;
    CBitArrayWriter writer(&io);
    CoderAdaptState adapt;
    CBitArrayWriter::ResetAdaptState(&adapt);
    writer.StartRangeCoder();
    // The adaptive state and the range coder run on across iterations; they are started once
    // before the loop and finished once after it, outside the timing.
    for (auto _ : state) {
        for (int32_t r : residuals) writer.EncodeResidual(r, &adapt);
    }
    writer.FinishRangeCoder();
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(residuals.size()));
}
BENCHMARK(BM_EncodeResidual)->Arg(16)->Arg(1000)->Arg(30000);

// A 16-bit-like signal: a slow wave with noise on top.
std::vector<int32_t> Signal(int count, uint32_t seed) {
    std::vector<int32_t> out(count);
    int32_t phase = 0, step = 37;
    for (int i = 0; i < count; ++i) {
        phase += step;
        // Step 541 reaches 20017 and turns the wave; the next value, 19980, is back inside the
        // bounds, so the step doesn't flip twice. With noise of up to 400 the peak is 20417, which
        // still fits 16 bits.
        if (phase > 20000 || phase < -20000) step = -step;
        out[i] = phase + static_cast<int32_t>(Next(&seed) % 801) - 400;
    }
    return out;
}

void BM_ToResidual(benchmark::State& state) {
    const int count = 1 << 15;
    std::vector<int32_t> a = Signal(count, 3), b = Signal(count, 4);
    CPredictorCompressNormal predictor(static_cast<int>(state.range(0)));
    predictor.Restart();
    int32_t sink = 0;
    for (auto _ : state) {
        // Folding each residual into sink, which is handed to DoNotOptimize below, keeps the
        // compiler from dropping the calls.
        for (int i = 0; i < count; ++i) sink ^= predictor.ToResidual(a[i], b[i]);
    }
    benchmark::DoNotOptimize(sink);
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_ToResidual)->DenseRange(1000, 6000, 1000);

// One stereo 16-bit frame of 2^16 blocks; items are blocks.
void BM_CompressFrame(benchmark::State& state) {
    const int blocks = 1 << 16;
    std::vector<int32_t> left = Signal(blocks, 5), right = Signal(blocks, 6);
    std::vector<unsigned char> pcm;
    for (int i = 0; i < blocks; ++i) {
        for (int32_t v : {left[i], right[i]}) {
            // Low byte first, left before right: 300 becomes 44, 1. The frame comes to 65536 * 4 =
            // 262144 bytes.
            pcm.push_back(static_cast<unsigned char>(v));
            pcm.push_back(static_cast<unsigned char>(v >> 8));
        }
    }
    WaveFormat format;
    FillWaveFormat(&format, 44100, 16, 2);
    CDiscardIO io;
    CVEQFrameEncoder encoder(&io, &format, blocks, static_cast<int>(state.range(0)));
    for (auto _ : state) {
        encoder.CompressFrame(pcm.data(), static_cast<int>(pcm.size()));
        encoder.GetBitArray()->EmitToOutput(false);
    }
    state.SetItemsProcessed(state.iterations() * blocks);
}
BENCHMARK(BM_CompressFrame)->DenseRange(1000, 6000, 1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
