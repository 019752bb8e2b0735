// Kernel choice of a filter: processor facts first, environment overrides
// last. Overrides that would make a filter compute wrong values or crash
// (block length, missing instruction set) are ignored.
#include "codec/KernelChoice.h"

#include <cstdlib>

#include "codec/ProcessorInfo.h"

namespace {

const KernelMemberInfo MEMBERS[] = {
    {KERNEL_PORTABLE, "portable", 16, false, false, Adapt_Portable, DotProduct_Portable,
     DotAdapt_Portable},
#ifdef QOR_HAVE_X86_KERNELS
    {KERNEL_MMX, "mmx", 16, true, false, Adapt_Mmx, DotProduct_Mmx, DotAdapt_Mmx},
    {KERNEL_SSE2, "sse2", 32, false, true, Adapt_Sse2, DotProduct_Sse2, DotAdapt_Sse2},
    {KERNEL_X87, "x87", 16, false, false, nullptr, DotProduct_X87, DotAdapt_X87},
    {KERNEL_X87_PIPELINED, "x87_pipelined", 16, false, false, nullptr, DotProduct_X87Pipelined,
     DotAdapt_X87Pipelined},
#endif
    {KERNEL_REGISTER_PAIRS, "register_pairs", 16, false, false, nullptr, DotProduct_RegisterPairs,
     nullptr},
    {KERNEL_INT32, "int32", 16, false, false, nullptr, DotProduct_Int32, nullptr},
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

const char* ProcessEnvironment(const char* name) {
    return std::getenv(name);
}

}  // namespace

ProcessorFacts QueryProcessorFacts() {
    uint32_t regs[4];
    ProcessorFacts facts;
    facts.hasCpuid = QueryCpuid(0, regs);
    facts.vendor = GetProcessorVendor();
    facts.hasMmx = HasMmx();
    facts.hasSse2 = HasSse2();
    return facts;
}

const KernelMemberInfo* KernelMembers(int* count) {
    *count = MEMBER_COUNT;
    return MEMBERS;
}

bool KernelMemberRuns(const KernelMemberInfo& member, int order, const ProcessorFacts& facts) {
    if (order < member.blockLength || order % member.blockLength != 0) return false;
    if (member.needsMmx && !(facts.hasCpuid && facts.hasMmx)) return false;
    if (member.needsSse2 && !(facts.hasCpuid && facts.hasSse2)) return false;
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
#else
    (void)identified;
#endif
    if (lookup != nullptr) {
        ApplyOverride(lookup("RA"), &KernelMemberInfo::adapt, order, facts, &set.adapt);
        ApplyOverride(lookup("RC"), &KernelMemberInfo::dot, order, facts, &set.dot);
        ApplyOverride(lookup("RCA"), &KernelMemberInfo::dotAdapt, order, facts, &set.dotAdapt);
    }
    return set;
}

KernelSet ChooseKernels(int order) {
    return ChooseKernels(order, QueryProcessorFacts(), ProcessEnvironment);
}
