// The choice of kernel members that every filter makes when it is built:
// portable, then x87 on 'I' processors, MMX, SSE2 for orders divisible by 32,
// then the "RA", "RC" and "RCA" overrides. The processor facts and the
// environment are passed in, so that the choice can be tested anywhere.
#pragma once

#include "codec/Kernels.h"

struct ProcessorFacts {
    char vendor;  // VendorCode, 0 when unknown
    bool hasMmx;
    bool hasSse2;
    bool hasCpuid;  // without it vendor is 0 and neither extension counts
};

// The facts of the processor this runs on, queried anew on every call.
ProcessorFacts QueryProcessorFacts();

struct KernelSet {
    AdaptKernel adapt;
    DotProductKernel dot;
    DotAdaptKernel dotAdapt;
};

// One member of the kernel table; a role the member does not have is null.
struct KernelMemberInfo {
    KernelMember code;
    const char* name;
    int blockLength;
    bool needsMmx;
    bool needsSse2;
    AdaptKernel adapt;
    DotProductKernel dot;
    DotAdaptKernel dotAdapt;
};

// Every member built into this program (the x86 ones only on x86).
const KernelMemberInfo* KernelMembers(int* count);

// Whether a member can run on a processor for vectors of `order` elements.
bool KernelMemberRuns(const KernelMemberInfo& member, int order, const ProcessorFacts& facts);

// Returns the value of an environment variable, or null when it is not set.
typedef const char* (*EnvironmentLookup)(const char* name);

// The five steps for a filter of `order` (a positive multiple of 16). An
// override naming a member that is not of the role, whose block length does
// not divide the order or whose instruction set is missing is ignored.
KernelSet ChooseKernels(int order, const ProcessorFacts& facts, EnvironmentLookup lookup);

// The same with this processor and the process environment.
KernelSet ChooseKernels(int order);
