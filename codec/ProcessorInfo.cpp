// Processor identification for the kernel choice. The identification flag
// (bit 21 of the flags register) tells whether the instruction exists at all.
#include "codec/ProcessorInfo.h"

#include <cstring>

namespace {

// Gathers what the processor and the operating system support into one ProcessorFacts.
// QueryProcessorFacts asks function 0 for the vendor and the highest function, then function 1 for
// most features, then function 7 together with XCR0 for AVX2. Each step runs only if the one
// before allows it, and a field not reached stays 0 or false. ThisProcessor keeps one such result
// for the process, and WithoutInstructionSets works on a copy, so the shared facts never change.
const uint32_t EDX_MMX = 1u << 23;
const uint32_t EDX_SSE2 = 1u << 26;
const uint32_t ECX_PCLMUL = 1u << 1;
const uint32_t ECX_SSSE3 = 1u << 9;
const uint32_t ECX_SSE41 = 1u << 19;
const uint32_t ECX_OSXSAVE = 1u << 27;
const uint32_t ECX_AVX = 1u << 28;
const uint32_t EBX_AVX2 = 1u << 5;
const uint64_t XCR0_SSE_AND_YMM = 0x6u;
const uint32_t STRUCTURED_FEATURES = 7;

#if defined(__x86_64__) || defined(__i386__)
const uint32_t IDENTIFICATION_FLAG = 0x200000u;

// Flips the flag in a copy of the flags register, loads that, reads the register back and restores
// the original. A processor without the instruction does not keep the flipped bit, so before and
// after agree there: 0x202 against 0x200202 means present, 0x202 against 0x202 absent.
bool IdentificationFlagToggles() {
    unsigned long before;
    unsigned long after;
#if defined(__x86_64__)
    // Step over the red zone: the compiler may keep locals below the stack pointer.
    __asm__ volatile(
        "subq $128, %%rsp\n\t"
        "pushfq\n\t"
        "popq %0\n\t"
        "movq %0, %1\n\t"
        "xorq %2, %1\n\t"
        "pushq %1\n\t"
        "popfq\n\t"
        "pushfq\n\t"
        "popq %1\n\t"
        "pushq %0\n\t"
        "popfq\n\t"
        "addq $128, %%rsp\n\t"
        : "=&r"(before), "=&r"(after)
        : "i"(IDENTIFICATION_FLAG)
        : "cc", "memory");
#else
    __asm__ volatile(
        "pushfl\n\t"
        "popl %0\n\t"
        "movl %0, %1\n\t"
        "xorl %2, %1\n\t"
        "pushl %1\n\t"
        "popfl\n\t"
        "pushfl\n\t"
        "popl %1\n\t"
        "pushl %0\n\t"
        "popfl\n\t"
        : "=&r"(before), "=&r"(after)
        : "i"(IDENTIFICATION_FLAG)
        : "cc", "memory");
#endif
    return ((before ^ after) & IDENTIFICATION_FLAG) != 0;
}
#endif

// The extended control register 0: which register sets the system saves.
uint64_t ReadXcr0() {
#if defined(__x86_64__) || defined(__i386__)
    uint32_t low, high;
    // Spelled as bytes: the mnemonic needs a flag that would let the compiler
    // use newer instructions in this file.
    __asm__ volatile(".byte 0x0f, 0x01, 0xd0" : "=a"(low), "=d"(high) : "c"(0));
    // Widened before the shift, since shifting a 32-bit value by 32 is undefined.
    return (uint64_t(high) << 32) | low;
#else
    // With no bits set, Avx2Enabled returns false.
    return 0;
#endif
}

}  // namespace

bool QueryCpuid(uint32_t function, uint32_t regs[4]) {
#if defined(__x86_64__) || defined(__i386__)
    // Must come first: executing cpuid where it does not exist raises an invalid-opcode fault.
    if (!IdentificationFlagToggles()) return false;
    uint32_t a, b, c, d;
    __asm__ volatile("cpuid"
                     : "=a"(a), "=b"(b), "=c"(c), "=d"(d)
                     : "a"(function), "b"(0), "c"(0), "d"(0));
    // EDX goes before ECX because the vendor string is spread over EBX, EDX and ECX in that order,
    // which lets the caller copy 12 bytes straight from regs[1].
    regs[0] = a;
    regs[1] = b;
    regs[2] = d;
    regs[3] = c;
    return true;
#else
    (void)function;
    (void)regs;
    return false;
#endif
}

char VendorCode(const char vendor[12]) {
    static const struct {
        const char* name;
        char code;
    } vendors[] = {
        {"GenuineIntel", 'I'}, {"AuthenticAMD", 'A'}, {"AMD ISBETTER", 'A'}, {"UMC UMC UMC ", 'U'},
        {"CyrixInstead", 'C'}, {"NexGenDriven", 'N'}, {"CentaurHauls", 'V'}, {"RiseRiseRise", 'R'},
        {"GenuineTMx86", 'T'}, {"TransmetaCPU", 'T'}, {"ConnectixCPU", 'X'},
    };
    for (const auto& v : vendors) {
        // The vendor string has no terminating null, so exactly 12 bytes are compared; every name
        // in the table has that length, spaces included.
        if (std::memcmp(vendor, v.name, 12) == 0) return v.code;
    }
    return 0;
}

bool Avx2Enabled(uint32_t function1Ecx, uint32_t function7Ebx, uint64_t xcr0) {
    if ((function1Ecx & (ECX_OSXSAVE | ECX_AVX)) != (ECX_OSXSAVE | ECX_AVX)) return false;
    if ((function7Ebx & EBX_AVX2) == 0) return false;
    // Both bits are needed: 0x7 & 0x6 gives 0x6 and passes, while 0x3 & 0x6 gives 0x2 and fails.
    return (xcr0 & XCR0_SSE_AND_YMM) == XCR0_SSE_AND_YMM;
}

ProcessorFacts QueryProcessorFacts() {
    ProcessorFacts facts{};
    uint32_t regs[4];
    facts.hasCpuid = QueryCpuid(0, regs);
    if (!facts.hasCpuid) return facts;
    char vendor[12];
    std::memcpy(vendor, &regs[1], 12);
    facts.vendor = VendorCode(vendor);
    // Saved now, because the next query overwrites regs; the same goes for edx and ecx below.
    const uint32_t highest = regs[0];
    if (highest == 0 || !QueryCpuid(1, regs)) return facts;
    const uint32_t edx = regs[2];
    const uint32_t ecx = regs[3];
    facts.hasMmx = (edx & EDX_MMX) != 0;
    facts.hasSse2 = (edx & EDX_SSE2) != 0;
    facts.hasSsse3 = (ecx & ECX_SSSE3) != 0;
    facts.hasSse41 = (ecx & ECX_SSE41) != 0;
    facts.hasPclmul = (ecx & ECX_PCLMUL) != 0;
    // xgetbv faults unless the system has enabled it (OSXSAVE).
    if (highest >= STRUCTURED_FEATURES && (ecx & ECX_OSXSAVE) != 0 &&
        QueryCpuid(STRUCTURED_FEATURES, regs))
        facts.hasAvx2 = Avx2Enabled(ecx, regs[1], ReadXcr0());
    return facts;
}

const ProcessorFacts& ThisProcessor() {
    // Identification is slow on a virtual machine, where each call traps.
    static const ProcessorFacts facts = QueryProcessorFacts();
    return facts;
}

// Each bit clears just its own field: taking away ISA_SSE2 leaves hasAvx2 as it was. The vendor
// and hasCpuid are kept even with ISA_ALL.
ProcessorFacts WithoutInstructionSets(ProcessorFacts facts, unsigned mask) {
    if (mask & ISA_MMX) facts.hasMmx = false;
    if (mask & ISA_SSE2) facts.hasSse2 = false;
    if (mask & ISA_SSSE3) facts.hasSsse3 = false;
    if (mask & ISA_SSE41) facts.hasSse41 = false;
    if (mask & ISA_PCLMUL) facts.hasPclmul = false;
    if (mask & ISA_AVX2) facts.hasAvx2 = false;
    return facts;
}
