// Kernel choice of a filter: processor facts first, environment overrides
// last. Overrides that would make a filter compute wrong values or crash
// (block length, missing instruction set) are ignored.
#include "codec/KernelChoice.h"

#include <cstdlib>

namespace {

// code, name, block, needs MMX, SSE2, AVX2, exact sum, the four roles, the
// fused role's forms for the filter's histories (one value, runs), the
// adapt-then-dot role's runs and the fused role's runs of two filters.
const KernelMemberInfo MEMBERS[] = {
    {KERNEL_PORTABLE, "portable", 16, false, false, false, false, Adapt_Portable,
     DotProduct_Portable, DotAdapt_Portable, nullptr, nullptr, nullptr, nullptr, nullptr},
#ifdef QOR_HAVE_X86_KERNELS
    {KERNEL_MMX, "mmx", 16, true, false, false, false, Adapt_Mmx, DotProduct_Mmx, DotAdapt_Mmx,
     nullptr, nullptr, nullptr, nullptr, nullptr},
    {KERNEL_SSE2, "sse2", 32, false, true, false, false, Adapt_Sse2, DotProduct_Sse2, DotAdapt_Sse2,
     nullptr, nullptr, nullptr, nullptr, nullptr},
    {KERNEL_X87, "x87", 16, false, false, false, true, nullptr, DotProduct_X87, DotAdapt_X87,
     nullptr, nullptr, nullptr, nullptr, nullptr},
    {KERNEL_X87_PIPELINED, "x87_pipelined", 16, false, false, false, true, nullptr,
     DotProduct_X87Pipelined, DotAdapt_X87Pipelined, nullptr, nullptr, nullptr, nullptr, nullptr},
    {KERNEL_AVX2, "avx2", 16, false, false, true, false, Adapt_Avx2, DotProduct_Avx2, DotAdapt_Avx2,
     AdaptDot_Avx2, DotAdapt_Avx2FromSigns, SynthesizeRun_Avx2, AnalyzeRun16_Avx2,
     SynthesizeRunPair16_Avx2},
#endif
    {KERNEL_REGISTER_PAIRS, "register_pairs", 16, false, false, false, false, nullptr,
     DotProduct_RegisterPairs, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {KERNEL_INT32, "int32", 16, false, false, false, false, nullptr, DotProduct_Int32, nullptr,
     nullptr, nullptr, nullptr, nullptr, nullptr},
};

const int MEMBER_COUNT = int(sizeof(MEMBERS) / sizeof(MEMBERS[0]));

const KernelMemberInfo* FindMember(long code) {
    for (const KernelMemberInfo& m : MEMBERS) {
        if (m.code == code) return &m;
    }
    return nullptr;
}

// The member named by an environment variable, if it has the role and can run.
template <class Kernel>
void ApplyOverride(const char* value, Kernel KernelMemberInfo::*role, int order,
                   const ProcessorFacts& facts, Kernel* chosen) {
    if (value == nullptr) return;
    // Decimal with optional white space and sign; no digits reads as 0.
    const KernelMemberInfo* member = FindMember(std::strtol(value, nullptr, 10));
    if (member == nullptr || member->*role == nullptr) return;
    if (!KernelMemberRuns(*member, order, facts)) return;
    *chosen = member->*role;
}

// The adapt-then-dot form of the member that provides both chosen roles, so
// that the "RA" and "RC" overrides reach the encoder's filter as well.
AdaptDotKernel MatchingAdaptDot(AdaptKernel adapt, DotProductKernel dot) {
    for (const KernelMemberInfo& m : MEMBERS) {
        if (m.adapt == adapt && m.dot == dot) return m.adaptDot;
    }
    return nullptr;
}

const char* ProcessEnvironment(const char* name) {
    return std::getenv(name);
}

}  // namespace

const KernelMemberInfo* KernelMembers(int* count) {
    *count = MEMBER_COUNT;
    return MEMBERS;
}

const KernelMemberInfo* FindDotMember(DotProductKernel dot) {
    for (const KernelMemberInfo& m : MEMBERS) {
        if (m.dot == dot) return &m;
    }
    return nullptr;
}

const KernelMemberInfo* FindDotAdaptMember(DotAdaptKernel dotAdapt) {
    for (const KernelMemberInfo& m : MEMBERS) {
        if (m.dotAdapt == dotAdapt) return &m;
    }
    return nullptr;
}

bool KernelMemberRuns(const KernelMemberInfo& member, int order, const ProcessorFacts& facts) {
    if (order < member.blockLength || order % member.blockLength != 0) return false;
    if (member.needsMmx && !(facts.hasCpuid && facts.hasMmx)) return false;
    if (member.needsSse2 && !(facts.hasCpuid && facts.hasSse2)) return false;
    if (member.needsAvx2 && !(facts.hasCpuid && facts.hasAvx2)) return false;
    return true;
}

KernelSet ChooseKernels(int order, const ProcessorFacts& facts, EnvironmentLookup lookup) {
    KernelSet set = {Adapt_Portable, DotProduct_Portable, DotAdapt_Portable};
    const bool identified = facts.hasCpuid;
#ifdef QOR_HAVE_X86_KERNELS
    if (identified && facts.vendor == 'I') {
        set.dot = DotProduct_X87Pipelined;
        set.dotAdapt = DotAdapt_X87Pipelined;
    }
    if (identified && facts.hasMmx) set = {Adapt_Mmx, DotProduct_Mmx, DotAdapt_Mmx};
    if (order % 32 == 0 && identified && facts.hasSse2) {
        set = {Adapt_Sse2, DotProduct_Sse2, DotAdapt_Sse2};
    }
    // Block length 16 divides every order.
    if (identified && facts.hasAvx2) set = {Adapt_Avx2, DotProduct_Avx2, DotAdapt_Avx2};
#else
    (void)identified;
#endif
    if (lookup != nullptr) {
        ApplyOverride(lookup("RA"), &KernelMemberInfo::adapt, order, facts, &set.adapt);
        ApplyOverride(lookup("RC"), &KernelMemberInfo::dot, order, facts, &set.dot);
        ApplyOverride(lookup("RCA"), &KernelMemberInfo::dotAdapt, order, facts, &set.dotAdapt);
    }
    set.adaptDot = MatchingAdaptDot(set.adapt, set.dot);
    const KernelMemberInfo* fused = FindDotAdaptMember(set.dotAdapt);
    set.dotAdaptFromSigns = fused != nullptr ? fused->dotAdaptFromSigns : nullptr;
    set.synthesizeRun = fused != nullptr ? fused->synthesizeRun : nullptr;
    if (order == 16 && fused != nullptr) set.synthesizeRunPair16 = fused->synthesizeRunPair16;
    if (order == 16 && set.adaptDot != nullptr) {
        for (const KernelMemberInfo& m : MEMBERS) {
            if (m.adaptDot == set.adaptDot) set.analyzeRun16 = m.analyzeRun16;
        }
    }
    return set;
}

KernelSet ChooseKernels(int order) {
    return ChooseKernels(order, ThisProcessor(), ProcessEnvironment);
}
