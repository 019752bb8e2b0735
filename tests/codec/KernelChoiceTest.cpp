// The kernel choice with injected processor facts and environment values,
// and the processor identification on the machine the tests run on.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

#include "codec/CrcKernels.h"
#include "codec/KernelChoice.h"
#include "codec/ProcessorInfo.h"
#include "codec/TapKernels.h"

namespace {

// Feeds the kernel choosers invented processor facts and a fake environment and compares the
// function pointers they return with expected sets. Tests that use overrides write them into this
// shared map, hand FakeEnvironment to ChooseKernels and clear the map afterwards, so that no
// setting leaks into the next test. Only the identification test looks at the real processor,
// checking the stored facts against fresh CPUID queries and, on Linux, against the kernel's list.
// The expected sets differ between builds with and without the x86 members.
std::map<std::string, std::string> g_environment;

// Answers as getenv does, with a null pointer for a name that is not set. The text belongs to the
// map and is valid only until that entry is changed or the map is cleared.
const char* FakeEnvironment(const char* name) {
    auto it = g_environment.find(name);
    return it == g_environment.end() ? nullptr : it->second.c_str();
}

// The values are vendor, MMX, SSE2, CPUID and then AVX2, which the shorter rows leave out.
const ProcessorFacts NO_CPUID = {0, false, false, false};
const ProcessorFacts INTEL_WITHOUT_MMX = {'I', false, false, true};
const ProcessorFacts OTHER_WITHOUT_MMX = {'A', false, false, true};
const ProcessorFacts MMX_ONLY = {'A', true, false, true};
const ProcessorFacts MMX_AND_SSE2 = {'I', true, true, true};
const ProcessorFacts WITH_AVX2 = {'A', true, true, true, true};
// Without the identification instruction no extension counts.
const ProcessorFacts AVX2_WITHOUT_CPUID = {0, true, true, false, true};

const KernelSet PORTABLE = {Adapt_Portable, DotProduct_Portable, DotAdapt_Portable};

// Compares addresses, so a different member fails even if it would compute the same numbers. Where
// the expected list leaves out adaptDot or dotAdaptFromSigns, the choice must hold a null pointer
// too.
void ExpectSet(const KernelSet& got, const KernelSet& want) {
    EXPECT_EQ(got.adapt, want.adapt) << "adaptation member";
    EXPECT_EQ(got.dot, want.dot) << "dot product member";
    EXPECT_EQ(got.dotAdapt, want.dotAdapt) << "fused member";
    EXPECT_EQ(got.adaptDot, want.adaptDot) << "adapt-then-dot member";
    EXPECT_EQ(got.dotAdaptFromSigns, want.dotAdaptFromSigns) << "fused member for the filter";
}

#if defined(__x86_64__) || defined(__i386__)
// The kernel's own list of what this processor and system can run.
bool CpuinfoListsFlag(const std::string& flag) {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line)) {
        if (line.compare(0, 5, "flags") != 0) continue;
        // The flag is searched with a space on both sides, so that avx is not found inside avx2;
        // the space added to the line lets its last flag match. The first flags line decides,
        // whatever the other processors list.
        return (line + " ").find(" " + flag + " ") != std::string::npos;
    }
    return false;
}
#endif

TEST(KernelChoice, VendorCodesFollowTheTable) {
    // The rows with code 0 show that the match is exact: one wrong letter, a different case or a
    // vendor missing from the table gives no code.
    struct Case {
        const char* vendor;
        char code;
    } cases[] = {
        {"GenuineIntel", 'I'}, {"AuthenticAMD", 'A'}, {"AMD ISBETTER", 'A'}, {"UMC UMC UMC ", 'U'},
        {"CyrixInstead", 'C'}, {"NexGenDriven", 'N'}, {"CentaurHauls", 'V'}, {"RiseRiseRise", 'R'},
        {"GenuineTMx86", 'T'}, {"TransmetaCPU", 'T'}, {"ConnectixCPU", 'X'}, {"GenuineIntex", 0},
        {"genuineintel", 0},   {"HygonGenuine", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vendor);
        EXPECT_EQ(VendorCode(c.vendor), c.code);
    }
}

TEST(KernelChoice, ThisProcessorIsIdentifiedConsistently) {
    // Known starting values, so that the branch for other processors can see that a refused query
    // left the array alone.
    uint32_t regs[4] = {1, 2, 3, 4};
    const ProcessorFacts& facts = ThisProcessor();
    EXPECT_EQ(&facts, &ThisProcessor());  // read once, kept for the process
#if defined(__x86_64__) || defined(__i386__)
    ASSERT_TRUE(QueryCpuid(0, regs));
    EXPECT_GT(regs[0], 0u);
    char vendor[12];
    // CPUID spells the vendor in EBX, EDX, ECX. The array holds the registers in that order after
    // EAX, so twelve bytes from regs[1] are the whole name, without a terminating zero.
    std::memcpy(vendor, &regs[1], 12);
    EXPECT_EQ(facts.vendor, VendorCode(vendor));
    EXPECT_TRUE(facts.hasCpuid);
    ASSERT_TRUE(QueryCpuid(1, regs));
    // regs[2] is EDX, with the MMX and SSE2 bits, and regs[3] is ECX, with those of SSSE3, SSE4.1
    // and PCLMUL.
    EXPECT_EQ(facts.hasMmx, (regs[2] >> 23 & 1) != 0);
    EXPECT_EQ(facts.hasSse2, (regs[2] >> 26 & 1) != 0);
    EXPECT_EQ(facts.hasSsse3, (regs[3] >> 9 & 1) != 0);
    EXPECT_EQ(facts.hasSse41, (regs[3] >> 19 & 1) != 0);
    EXPECT_EQ(facts.hasPclmul, (regs[3] >> 1 & 1) != 0);
#if defined(__x86_64__)
    EXPECT_TRUE(facts.hasMmx);  // both are part of every x86-64 processor
    EXPECT_TRUE(facts.hasSse2);
#endif
#else
    EXPECT_FALSE(QueryCpuid(0, regs));
    EXPECT_EQ(regs[0], 1u);  // untouched
    EXPECT_EQ(facts.vendor, 0);
    EXPECT_FALSE(facts.hasCpuid);
    EXPECT_FALSE(facts.hasMmx || facts.hasSse2 || facts.hasSsse3 || facts.hasSse41 ||
                 facts.hasPclmul || facts.hasAvx2);
#endif
#if defined(__linux__) && (defined(__x86_64__) || defined(__i386__))
    // Linux lists avx2 only when it also saves the registers. (Elsewhere, an
    // emulator may show the host's list.)
    if (std::ifstream("/proc/cpuinfo").good()) {
        EXPECT_EQ(facts.hasAvx2, CpuinfoListsFlag("avx2"));
        EXPECT_EQ(facts.hasSsse3, CpuinfoListsFlag("ssse3"));
        EXPECT_EQ(facts.hasSse41, CpuinfoListsFlag("sse4_1"));
        EXPECT_EQ(facts.hasPclmul, CpuinfoListsFlag("pclmulqdq"));
    }
#endif
}

// One mask reaches the filter's, the taps' and the CRC's choice alike.
TEST(KernelChoice, MaskedInstructionSetsReachEveryChooser) {
    ProcessorFacts everything{};
    everything.vendor = 'A';
    everything.hasCpuid = everything.hasMmx = everything.hasSse2 = everything.hasAvx2 = true;
    everything.hasSsse3 = everything.hasSse41 = everything.hasPclmul = true;
    struct Case {
        const char* name;
        unsigned mask;
        KernelSet filter;  // at order 32
        bool fastTaps, fastCrc;
        TapResidualsKernel tapResiduals;
    };
#ifdef QOR_HAVE_X86_KERNELS
    const KernelSet avx2 = {Adapt_Avx2,    DotProduct_Avx2,        DotAdapt_Avx2,
                            AdaptDot_Avx2, DotAdapt_Avx2FromSigns, SynthesizeRun_Avx2};
    const KernelSet sse2 = {Adapt_Sse2, DotProduct_Sse2, DotAdapt_Sse2};
    const KernelSet mmx = {Adapt_Mmx, DotProduct_Mmx, DotAdapt_Mmx};
    // Each mask must cost only what depends on it. The fast tap values need both SSSE3 and SSE4.1
    // and the CRC folding needs SSE4.1 and PCLMUL, while the AVX2 filter and residual members stay
    // when any of those three is masked. With AVX2 gone, the residuals fall back to SSE4.1 and the
    // filter to SSE2, then MMX.
    const Case cases[] = {
        {"nothing masked", 0, avx2, true, true, TapResiduals_Avx2},
        {"AVX2", ISA_AVX2, sse2, true, true, TapResiduals_Sse41},
        {"AVX2 and SSE2", ISA_AVX2 | ISA_SSE2, mmx, true, true, TapResiduals_Sse41},
        {"SSE4.1", ISA_SSE41, avx2, false, false, TapResiduals_Avx2},
        {"SSSE3", ISA_SSSE3, avx2, false, true, TapResiduals_Avx2},
        {"PCLMUL", ISA_PCLMUL, avx2, true, false, TapResiduals_Avx2},
        {"everything", ISA_ALL, PORTABLE, false, false, PortableTapKernels().residuals},
    };
#else
    const Case cases[] = {
        {"nothing masked", 0, PORTABLE, false, false, PortableTapKernels().residuals},
        {"everything", ISA_ALL, PORTABLE, false, false, PortableTapKernels().residuals},
    };
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProcessorFacts facts = WithoutInstructionSets(everything, c.mask);
        // Without a lookup function there are no overrides, so variables set where the tests run
        // cannot change the result.
        ExpectSet(ChooseKernels(32, facts, nullptr), c.filter);
        EXPECT_EQ(c.fastTaps, ChooseTapKernels(facts).values != TapValues_Portable);
        EXPECT_EQ(c.fastTaps, ChooseTapKernels(facts).valuePairs != TapValuePairs_Portable);
        EXPECT_EQ(c.tapResiduals, ChooseTapKernels(facts).residuals);
        EXPECT_EQ(c.fastCrc, ChooseCrcFold(facts) != nullptr);
        // The vendor stays: on an 'I' processor x87 members remain a choice.
        EXPECT_EQ('A', facts.vendor);
    }
}

TEST(KernelChoice, Avx2NeedsTheSystemToSaveItsRegisters) {
    // The first two are bits of ECX from CPUID leaf 1, the third is a bit of EBX from leaf 7.
    const uint32_t OSXSAVE = 1u << 27, AVX = 1u << 28, AVX2 = 1u << 5;
    struct Case {
        const char* name;
        uint32_t ecx, ebx;
        // In XCR0 bit 1 stands for the SSE state and bit 2 for the upper YMM halves, and both must
        // be set. 0x7 has both, 0x3 lacks bit 2 and 0x5 lacks bit 1; the extra high bits of 0xE7
        // must not matter.
        uint64_t xcr0;
        bool enabled;
    } cases[] = {
        {"all present", OSXSAVE | AVX, AVX2, 0x7, true},
        {"AVX-512 state saved too", OSXSAVE | AVX, AVX2, 0xE7, true},
        {"no AVX2", OSXSAVE | AVX, 0, 0x7, false},
        {"no AVX", OSXSAVE, AVX2, 0x7, false},
        {"system without xsave", AVX, AVX2, 0x7, false},
        {"YMM state not saved", OSXSAVE | AVX, AVX2, 0x3, false},
        {"SSE state not saved", OSXSAVE | AVX, AVX2, 0x5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Avx2Enabled(c.ecx, c.ebx, c.xcr0), c.enabled);
    }
}

TEST(KernelChoice, WithoutOverridesTheProcessorDecides) {
    g_environment.clear();
    ExpectSet(ChooseKernels(32, NO_CPUID, FakeEnvironment), PORTABLE);
    ExpectSet(ChooseKernels(16, OTHER_WITHOUT_MMX, FakeEnvironment), PORTABLE);
    ExpectSet(ChooseKernels(16, NO_CPUID, nullptr), PORTABLE);
#ifdef QOR_HAVE_X86_KERNELS
    // There is no x87 adaptation member, so that entry stays portable beside the two x87 ones. The
    // same facts with vendor 'A' gave the portable set above.
    ExpectSet(ChooseKernels(16, INTEL_WITHOUT_MMX, FakeEnvironment),
              {Adapt_Portable, DotProduct_X87Pipelined, DotAdapt_X87Pipelined});
    const KernelSet mmx = {Adapt_Mmx, DotProduct_Mmx, DotAdapt_Mmx};
    const KernelSet sse2 = {Adapt_Sse2, DotProduct_Sse2, DotAdapt_Sse2};
    ExpectSet(ChooseKernels(16, MMX_AND_SSE2, FakeEnvironment), mmx);
    // The SSE2 members work in blocks of 32. Order 48 is one such block and a rest of 16, so it
    // gets MMX just as order 16 does.
    ExpectSet(ChooseKernels(48, MMX_AND_SSE2, FakeEnvironment), mmx);
    ExpectSet(ChooseKernels(32, MMX_ONLY, FakeEnvironment), mmx);
    for (int order : {32, 64, 256, 1024}) {
        SCOPED_TRACE(order);
        ExpectSet(ChooseKernels(order, MMX_AND_SSE2, FakeEnvironment), sse2);
    }
    // AVX2 after SSE2, at every order; the encoder's one-pass form comes with it.
    for (int order : {16, 32, 48, 64, 256, 1024}) {
        SCOPED_TRACE(order);
        ExpectSet(ChooseKernels(order, WITH_AVX2, FakeEnvironment),
                  {Adapt_Avx2, DotProduct_Avx2, DotAdapt_Avx2, AdaptDot_Avx2,
                   DotAdapt_Avx2FromSigns, SynthesizeRun_Avx2});
    }
    ExpectSet(ChooseKernels(16, AVX2_WITHOUT_CPUID, FakeEnvironment), PORTABLE);
#else
    // Without x86 members the processor facts change nothing.
    ExpectSet(ChooseKernels(16, INTEL_WITHOUT_MMX, FakeEnvironment), PORTABLE);
    ExpectSet(ChooseKernels(32, MMX_ONLY, FakeEnvironment), PORTABLE);
#endif
}

TEST(KernelChoice, OverridesAreReadAsDecimalNumbers) {
    struct Case {
        // RA selects the adaptation, RC the dot product and RCA the fused member, each without
        // touching the other two. The codes seen here are 0 portable, 2 MMX, 3 SSE2, 4 x87, 5
        // pipelined x87, 6 register pairs, 7 32-bit integers and 8 AVX2. Parsing follows atoi:
        // leading blanks and a plus sign are skipped, "5xyz" counts as 5 and "abc" as 0, which is
        // a real choice and not a missing one. A number without a usable member keeps the default.
        const char* variable;
        const char* value;
        int order;
        ProcessorFacts facts;
        KernelSet want;
    };
#ifdef QOR_HAVE_X86_KERNELS
    const KernelSet sse2 = {Adapt_Sse2, DotProduct_Sse2, DotAdapt_Sse2};
    const KernelSet mmx = {Adapt_Mmx, DotProduct_Mmx, DotAdapt_Mmx};
    // The extra AVX2 forms follow different members. AdaptDot_Avx2 stays only while adaptation and
    // dot product are both AVX2, so RA or RC can remove it; DotAdapt_Avx2FromSigns goes with the
    // fused member, so RCA removes it.
    const KernelSet avx2 = {Adapt_Avx2,    DotProduct_Avx2,        DotAdapt_Avx2,
                            AdaptDot_Avx2, DotAdapt_Avx2FromSigns, SynthesizeRun_Avx2};
    const Case cases[] = {
        {"RC", "0", 32, MMX_AND_SSE2, {Adapt_Sse2, DotProduct_Portable, DotAdapt_Sse2}},
        {"RC", "1", 32, MMX_AND_SSE2, sse2},
        {"RC", "8", 32, MMX_AND_SSE2, sse2},
        {"RC", "-2", 32, MMX_AND_SSE2, sse2},
        {"RC", "abc", 32, MMX_AND_SSE2, {Adapt_Sse2, DotProduct_Portable, DotAdapt_Sse2}},
        {"RC", "", 32, MMX_AND_SSE2, {Adapt_Sse2, DotProduct_Portable, DotAdapt_Sse2}},
        {"RC", " \t+4", 32, MMX_AND_SSE2, {Adapt_Sse2, DotProduct_X87, DotAdapt_Sse2}},
        {"RC", "5xyz", 32, MMX_AND_SSE2, {Adapt_Sse2, DotProduct_X87Pipelined, DotAdapt_Sse2}},
        {"RC", "6", 32, MMX_AND_SSE2, {Adapt_Sse2, DotProduct_RegisterPairs, DotAdapt_Sse2}},
        {"RC", "7", 16, NO_CPUID, {Adapt_Portable, DotProduct_Int32, DotAdapt_Portable}},
        {"RC", "2", 16, NO_CPUID, PORTABLE},
        {"RA", "0", 32, MMX_AND_SSE2, {Adapt_Portable, DotProduct_Sse2, DotAdapt_Sse2}},
        {"RA", "2", 32, MMX_AND_SSE2, {Adapt_Mmx, DotProduct_Sse2, DotAdapt_Sse2}},
        {"RA", "4", 32, MMX_AND_SSE2, sse2},  // x87 has no adaptation member
        {"RCA", "4", 16, MMX_AND_SSE2, {Adapt_Mmx, DotProduct_Mmx, DotAdapt_X87}},
        {"RCA", "6", 16, MMX_AND_SSE2, mmx},  // register pairs have no fused member
        // Members that cannot run here are ignored: block length 32 in order 16 or 48,
        // or an instruction set the processor lacks.
        {"RC", "3", 16, MMX_AND_SSE2, mmx},
        {"RCA", "3", 48, MMX_AND_SSE2, mmx},
        {"RC", "3", 32, MMX_ONLY, mmx},
        {"RCA", "3", 64, MMX_ONLY, mmx},
        {"RA",
         "2",
         16,
         INTEL_WITHOUT_MMX,
         {Adapt_Portable, DotProduct_X87Pipelined, DotAdapt_X87Pipelined}},
        {"RCA", "2", 16, NO_CPUID, PORTABLE},
        // AVX2 by override; the one-pass encoder form only while adaptation and
        // dot product are both its members.
        {"RC", "8", 32, WITH_AVX2, avx2},
        {"RC",
         "3",
         32,
         WITH_AVX2,
         {Adapt_Avx2, DotProduct_Sse2, DotAdapt_Avx2, nullptr, DotAdapt_Avx2FromSigns,
          SynthesizeRun_Avx2}},
        {"RA",
         "0",
         16,
         WITH_AVX2,
         {Adapt_Portable, DotProduct_Avx2, DotAdapt_Avx2, nullptr, DotAdapt_Avx2FromSigns,
          SynthesizeRun_Avx2}},
        {"RCA", "2", 64, WITH_AVX2, {Adapt_Avx2, DotProduct_Avx2, DotAdapt_Mmx, AdaptDot_Avx2}},
        {"RCA",
         "0",
         16,
         WITH_AVX2,
         {Adapt_Avx2, DotProduct_Avx2, DotAdapt_Portable, AdaptDot_Avx2}},
        {"RA", "8", 32, MMX_AND_SSE2, sse2},
        {"RC", "8", 16, MMX_ONLY, mmx},
        {"RCA", "8", 16, AVX2_WITHOUT_CPUID, PORTABLE},
    };
#else
    // Members written without x86 instructions can still be chosen here, such as register pairs
    // with code 6. Codes 3 and 4 name members this build does not have, so they leave the portable
    // set as it was.
    const Case cases[] = {
        {"RC", "abc", 16, NO_CPUID, PORTABLE},
        {"RC", "6", 16, NO_CPUID, {Adapt_Portable, DotProduct_RegisterPairs, DotAdapt_Portable}},
        {"RC", "3", 32, MMX_AND_SSE2, PORTABLE},
        {"RCA", "4", 16, NO_CPUID, PORTABLE},
    };
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.variable << "=\"" << c.value << "\", order " << c.order);
        // Each row sets one variable alone; an entry left from the row before would mix two
        // overrides.
        g_environment.clear();
        g_environment[c.variable] = c.value;
        ExpectSet(ChooseKernels(c.order, c.facts, FakeEnvironment), c.want);
    }
    g_environment.clear();
}

TEST(KernelChoice, AllThreeOverridesApplyTogether) {
    g_environment = {{"RA", "0"}, {"RC", "7"}, {"RCA", "0"}};
    ExpectSet(ChooseKernels(64, MMX_AND_SSE2, FakeEnvironment),
              {Adapt_Portable, DotProduct_Int32, DotAdapt_Portable});
#ifdef QOR_HAVE_X86_KERNELS
    // AVX2 is asked for three times on a processor without it, and each entry must fall back to
    // its own default, here SSE2.
    g_environment = {{"RA", "8"}, {"RC", "8"}, {"RCA", "8"}};
    ExpectSet(ChooseKernels(32, MMX_AND_SSE2, FakeEnvironment),
              {Adapt_Sse2, DotProduct_Sse2, DotAdapt_Sse2});
    g_environment = {{"RA", "3"}, {"RC", "3"}, {"RCA", "3"}};
    // Forcing SSE2 on a processor with AVX2 must also clear the adapt-then-dot and from-signs
    // entries, or the filter would still reach AVX2 code through them.
    ExpectSet(ChooseKernels(32, WITH_AVX2, FakeEnvironment),
              {Adapt_Sse2, DotProduct_Sse2, DotAdapt_Sse2});
#endif
    g_environment.clear();
}

}  // namespace
