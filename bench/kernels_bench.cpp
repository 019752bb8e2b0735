// Throughput of every kernel member that runs here, at the vector lengths the
// filters use, and of the filter stage in both directions at three orders,
// with the kernels the choice makes and with each member that has every role;
// and of each member of the decompression's taps.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "codec/KernelChoice.h"
#include "codec/Kernels.h"
#include "codec/ProcessorInfo.h"
#include "codec/SignLmsFilter.h"
#include "codec/SignTapPredictor.h"
#include "codec/TapKernels.h"

namespace {

const int LENGTHS[] = {16, 32, 256, 1024};
const int ORDERS[] = {16, 256, 1024};
const int SIGNAL_LENGTH = 4096;

// Coefficients 16-byte aligned, the history vectors one element off, as in the filter.
struct Vectors {
    std::vector<int16_t> store;
    int16_t *coef, *input, *adapt;
    explicit Vectors(int n) : store(3 * n + 64) {
        std::mt19937 rng(1);
        std::uniform_int_distribution<int> value(-3000, 3000);
        for (int16_t& v : store) v = int16_t(value(rng));
        uintptr_t p = reinterpret_cast<uintptr_t>(store.data());
        coef = store.data() + ((16 - p % 16) % 16) / 2;
        input = coef + n + 9;
        adapt = input + n + 9;
        for (int i = 0; i < n; ++i) adapt[i] = int16_t(i % 3 - 1);
    }
};

void BM_Dot(benchmark::State& state, DotProductKernel dot) {
    const int n = int(state.range(0));
    Vectors v(n);
    for (auto _ : state) benchmark::DoNotOptimize(dot(v.input, v.coef, n));
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_Adapt(benchmark::State& state, AdaptKernel adapt) {
    const int n = int(state.range(0));
    Vectors v(n);
    int32_t direction = 1;
    for (auto _ : state) {
        adapt(v.coef, v.adapt, direction, n);
        direction = -direction;  // keeps the coefficients bounded
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// Also the adapt-then-dot members, which take the same arguments.
void BM_DotAdapt(benchmark::State& state, DotAdaptKernel dotAdapt) {
    const int n = int(state.range(0));
    Vectors v(n);
    int32_t direction = 1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(dotAdapt(v.input, v.coef, v.adapt, direction, n));
        direction = -direction;
    }
    state.SetItemsProcessed(state.iterations() * n);
}

std::vector<int32_t> Signal() {
    std::mt19937 rng(2);
    std::uniform_int_distribution<int> noise(-2000, 2000);
    std::vector<int32_t> s(SIGNAL_LENGTH);
    for (int i = 0; i < SIGNAL_LENGTH; ++i) s[i] = noise(rng) + ((i / 50) % 2 ? 8000 : -8000);
    return s;
}

// Items are values through the filter, so the time per item is per value.
void BM_Analyze(benchmark::State& state, const KernelSet* kernels) {
    const int order = int(state.range(0));
    std::vector<int32_t> signal = Signal();
    CSignLmsFilter filter(order, 11, kernels ? *kernels : ChooseKernels(order));
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(filter.Analyze(signal[i]));
        if (++i == signal.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_Synthesize(benchmark::State& state, const KernelSet* kernels) {
    const int order = int(state.range(0));
    std::vector<int32_t> signal = Signal();
    CSignLmsFilter analyzer(order, 11);
    std::vector<int32_t> residuals(signal.size());
    for (size_t k = 0; k < signal.size(); ++k) residuals[k] = analyzer.Analyze(signal[k]);
    CSignLmsFilter filter(order, 11, kernels ? *kernels : ChooseKernels(order));
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(filter.Synthesize(residuals[i]));
        if (++i == residuals.size()) {
            i = 0;
            filter.Reset();  // the residuals belong to a filter starting from reset
        }
    }
    state.SetItemsProcessed(state.iterations());
}

// The decompression's tap members over slices of 512 stereo blocks, from
// residuals of a 16-bit-like spread; items are sample-channels.
void BM_TapValuePairs(benchmark::State& state, TapValuePairsKernel pairs) {
    const int n = 512;
    std::mt19937 rng(2);
    std::uniform_int_distribution<int32_t> value(-2000, 2000);
    std::vector<int32_t> residualsY(n), residualsX(n), y(n), x(n);
    for (int i = 0; i < n; ++i) {
        residualsY[i] = value(rng);
        residualsX[i] = value(rng);
    }
    CSignTapPredictor tapsY, tapsX;
    int32_t lastY = 0, lastX = 0;
    for (auto _ : state) {
        y = residualsY;
        x = residualsX;
        pairs(tapsY.State(), tapsX.State(), lastY, lastX, y.data(), x.data(), n);
        benchmark::DoNotOptimize(x.data());
        // A fresh start now and then keeps the values in the range audio has.
        tapsY.Restart();
        tapsX.Restart();
        lastY = lastX = 0;
    }
    state.SetItemsProcessed(state.iterations() * 2 * n);
}

void RegisterTaps() {
    benchmark::RegisterBenchmark("Taps/ValuePairs/portable", BM_TapValuePairs,
                                 TapValuePairs_Portable);
#ifdef QOR_HAVE_X86_KERNELS
    if (ChooseTapKernels().valuePairs == TapValuePairs_Sse41)
        benchmark::RegisterBenchmark("Taps/ValuePairs/sse4.1", BM_TapValuePairs,
                                     TapValuePairs_Sse41);
#endif
}

// The decoder's way: the stage undoes a slice of 512 values at a time (the
// time is per slice; items count values).
void BM_SynthesizeRun(benchmark::State& state, const KernelSet* kernels) {
    const int order = int(state.range(0));
    const int SLICE = 512;
    std::vector<int32_t> signal = Signal();
    CSignLmsFilter analyzer(order, 11);
    std::vector<int32_t> residuals(signal.size());
    for (size_t k = 0; k < signal.size(); ++k) residuals[k] = analyzer.Analyze(signal[k]);
    CSignLmsFilter filter(order, 11, kernels ? *kernels : ChooseKernels(order));
    std::vector<int32_t> values(residuals);
    size_t i = 0;
    for (auto _ : state) {
        filter.SynthesizeRun(values.data() + i, SLICE);
        benchmark::ClobberMemory();
        i += SLICE;
        if (i == values.size()) {
            i = 0;
            values = residuals;
            filter.Reset();
        }
    }
    state.SetItemsProcessed(state.iterations() * SLICE);
}

void RegisterKernels() {
    int count = 0;
    const KernelMemberInfo* members = KernelMembers(&count);
    const ProcessorFacts& facts = ThisProcessor();
    for (int m = 0; m < count; ++m) {
        const KernelMemberInfo& member = members[m];
        for (int n : LENGTHS) {
            if (!KernelMemberRuns(member, n, facts)) continue;
            const std::string suffix = std::string(member.name);
            if (member.dot) {
                benchmark::RegisterBenchmark(("Dot/" + suffix).c_str(), BM_Dot, member.dot)->Arg(n);
            }
            if (member.adapt) {
                benchmark::RegisterBenchmark(("Adapt/" + suffix).c_str(), BM_Adapt, member.adapt)
                    ->Arg(n);
            }
            if (member.dotAdapt) {
                benchmark::RegisterBenchmark(("DotAdapt/" + suffix).c_str(), BM_DotAdapt,
                                             member.dotAdapt)
                    ->Arg(n);
            }
            if (member.adaptDot) {
                benchmark::RegisterBenchmark(("AdaptDot/" + suffix).c_str(), BM_DotAdapt,
                                             member.adaptDot)
                    ->Arg(n);
            }
            // Timing only: these vectors do not follow the filter's histories.
            if (member.dotAdaptFromSigns) {
                benchmark::RegisterBenchmark(("DotAdaptFromSigns/" + suffix).c_str(), BM_DotAdapt,
                                             member.dotAdaptFromSigns)
                    ->Arg(n);
            }
        }
    }
    // Each member that has every role, with its forms for the filter, and
    // without the one-pass encoder form where it has one; the sets live as
    // long as the benchmarks that point at them.
    static std::vector<std::pair<std::string, KernelSet>> sets;
    sets.reserve(2 * count);
    for (int m = 0; m < count; ++m) {
        const KernelMemberInfo& member = members[m];
        if (!member.adapt || !member.dot || !member.dotAdapt) continue;
        const KernelSet set = {member.adapt,
                               member.dot,
                               member.dotAdapt,
                               member.adaptDot,
                               member.dotAdaptFromSigns,
                               member.synthesizeRun};
        sets.push_back({member.name, set});
        if (member.adaptDot) {
            KernelSet twoPasses = set;
            twoPasses.adaptDot = nullptr;
            sets.push_back({std::string(member.name) + "_two_passes", twoPasses});
        }
    }
    for (int order : ORDERS) {
        benchmark::RegisterBenchmark("Filter/Analyze/chosen", BM_Analyze, nullptr)->Arg(order);
        benchmark::RegisterBenchmark("Filter/Synthesize/chosen", BM_Synthesize, nullptr)
            ->Arg(order);
        benchmark::RegisterBenchmark("Filter/SynthesizeRun/chosen", BM_SynthesizeRun, nullptr)
            ->Arg(order);
        for (const auto& named : sets) {
            const KernelMemberInfo* member = FindDotMember(named.second.dot);
            if (member == nullptr || !KernelMemberRuns(*member, order, facts)) continue;
            const KernelSet* kernels = &named.second;
            benchmark::RegisterBenchmark(("Filter/Analyze/" + named.first).c_str(), BM_Analyze,
                                         kernels)
                ->Arg(order);
            benchmark::RegisterBenchmark(("Filter/Synthesize/" + named.first).c_str(),
                                         BM_Synthesize, kernels)
                ->Arg(order);
            benchmark::RegisterBenchmark(("Filter/SynthesizeRun/" + named.first).c_str(),
                                         BM_SynthesizeRun, kernels)
                ->Arg(order);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    RegisterKernels();
    RegisterTaps();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
