// The choice of kernel members that every filter makes when it is built:
// portable, then x87 on 'I' processors, MMX, SSE2 for orders divisible by 32,
// AVX2, then the "RA", "RC" and "RCA" overrides. The processor facts and the
// environment are passed in, so that the choice can be tested anywhere.
#pragma once

#include "codec/Kernels.h"
#include "codec/ProcessorInfo.h"

struct KernelSet {
    AdaptKernel adapt;
    DotProductKernel dot;
    DotAdaptKernel dotAdapt;
    // Null unless adapt and dot are one member's and it has the fused form.
    AdaptDotKernel adaptDot = nullptr;
    // The fused member's form for the filter's own histories, null if none.
    DotAdaptKernel dotAdaptFromSigns = nullptr;
    // The fused member's runs of Synthesize, null if none.
    SynthesizeRunKernel synthesizeRun = nullptr;
    // The adapt-then-dot member's runs of Analyze, null if none or the order is not 16.
    AnalyzeRun16Kernel analyzeRun16 = nullptr;
    // The fused member's runs of two filters at once, null if none or the order is not 16.
    SynthesizeRunPair16Kernel synthesizeRunPair16 = nullptr;
};

// One member of the kernel table; a role the member does not have is null.
struct KernelMemberInfo {
    KernelMember code;
    const char* name;
    int blockLength;
    bool needsMmx;
    bool needsSse2;
    bool needsAvx2;
    bool exactSum;  // -2147483648 for sums outside the 32-bit range instead of wrapping
    AdaptKernel adapt;
    DotProductKernel dot;
    DotAdaptKernel dotAdapt;
    AdaptDotKernel adaptDot;
    DotAdaptKernel dotAdaptFromSigns;  // valid only where adapt follows the input's signs
    SynthesizeRunKernel synthesizeRun;
    AnalyzeRun16Kernel analyzeRun16;
    SynthesizeRunPair16Kernel synthesizeRunPair16;
};

// Every member built into this program (the x86 ones only on x86).
const KernelMemberInfo* KernelMembers(int* count);

// The member whose dot product is `dot`, null for a function of no member.
const KernelMemberInfo* FindDotMember(DotProductKernel dot);
const KernelMemberInfo* FindDotAdaptMember(DotAdaptKernel dotAdapt);

// Whether a member can run on a processor for vectors of `order` elements.
bool KernelMemberRuns(const KernelMemberInfo& member, int order, const ProcessorFacts& facts);

// Returns the value of an environment variable, or null when it is not set.
typedef const char* (*EnvironmentLookup)(const char* name);

// The six steps for a filter of `order` (a positive multiple of 16). An
// override naming a member that is not of the role, whose block length does
// not divide the order or whose instruction set is missing is ignored. The
// adapt-then-dot pointer follows from the adaptation and dot product members,
// the fused form for the filter's histories from the fused member.
KernelSet ChooseKernels(int order, const ProcessorFacts& facts, EnvironmentLookup lookup);

// The same with this processor (ThisProcessor) and the process environment.
KernelSet ChooseKernels(int order);
