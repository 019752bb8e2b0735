// One sign-sign LMS stage with 16-bit coefficients: Analyze turns a value
// into a residual, Synthesize undoes it from the same state. A filter runs in
// one direction between two resets.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "codec/KernelCheck.h"
#include "codec/KernelChoice.h"
#include "codec/Kernels.h"
#include "codec/SlidingWindow.h"

class CSignLmsFilter {
public:
    // order: a positive multiple of 16, else the int 1 is thrown. shift: 0 ... 31
    // (the levels use 10 ... 15). The kernels are chosen for this processor.
    CSignLmsFilter(int order, int shift);
    // With the given members, which must be able to run `order` elements here
    // (see KernelMemberRuns); for tests and benchmarks.
    CSignLmsFilter(int order, int shift, const KernelSet& kernels);
    ~CSignLmsFilter();

    int32_t Analyze(int32_t x);
    int32_t Synthesize(int32_t residual);
    // Synthesize of count values in place.
    void SynthesizeRun(int32_t* values, int count);
    // SynthesizeRun of two filters at once, a over valuesA and b over valuesB.
    static void SynthesizeRunPair(CSignLmsFilter& a, int32_t* valuesA, CSignLmsFilter& b,
                                  int32_t* valuesB, int count);
    // Analyze of count values in place.
    void AnalyzeRun(int32_t* values, int count);
    void Reset();

    // For tests and benchmarks. Coefficients() first makes the adaptation
    // that Analyze leaves owed to the next call.
    int Order() const { return m_order; }
    const int16_t* Coefficients();
    AdaptKernel ChosenAdapt() const { return m_adapt; }
    DotProductKernel ChosenDot() const { return m_dot; }
    DotAdaptKernel ChosenDotAdapt() const { return m_dotAdapt; }
    AdaptDotKernel ChosenAdaptDot() const { return m_adaptDot; }
    bool HasAnalyzeRun() const { return m_analyzeRun16 != nullptr && m_adaptDot != nullptr; }

private:
    static int CheckedOrder(int order);
    void HalveAndAdvanceAdaptation();
    void Adapt(int32_t direction);
    int32_t Dot();
    int32_t AdaptThenDot(int32_t direction);
    int32_t DotThenAdapt(int32_t direction);
    void SynthesizeInRegisters(int32_t* values, int count);
    void SynthesizePairInRegisters(CSignLmsFilter& b, int32_t* valuesA, int32_t* valuesB, int n);
    void AfterSynthesizeRun(int n);
    bool SameAsRun(const std::vector<int16_t>& runHistory,
                   const std::vector<int16_t>& runCoefficients, const std::vector<int32_t>& run,
                   const int32_t* values, int n);
    void AnalyzeInRegisters(int32_t* values, int count);

    int m_order;
    int m_shift;
    int32_t m_rounding;
    AdaptKernel m_adapt;
    DotProductKernel m_dot;
    DotAdaptKernel m_dotAdapt;            // the form for these histories where the member has one
    AdaptDotKernel m_adaptDot;            // null: adaptation and dot product in two passes
    SynthesizeRunKernel m_synthesizeRun;  // null: runs value by value
    SynthesizeRunPair16Kernel m_synthesizeRunPair16;  // null: each filter runs on its own
    AnalyzeRun16Kernel m_analyzeRun16;                // null: runs value by value
    // Analyze's adaptation for a value is made at the next value, together with
    // its dot product; till then its direction is kept here.
    int32_t m_owedDirection;
    CSlidingWindow<int16_t> m_input;
    // Minus the sign of each input, times 4 for the newest four and 2 for the
    // four before: a fused member may read the older ones off the input.
    CSlidingWindow<int16_t> m_adaptation;
    std::unique_ptr<unsigned char[]> m_coefficientStorage;
    int16_t* m_coefficients;
    std::unique_ptr<CKernelCheck> m_check;  // only in the check build
};
