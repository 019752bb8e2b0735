// Identification of the processor for the kernel choice: the identification
// instruction behind a flags-register test, the vendor code, MMX, SSE2,
// SSSE3, SSE4.1, PCLMUL and AVX2, read once per process into one description
// that the filter, tap and CRC choosers share. On processors other than x86
// every query reports "absent".
#pragma once

#include <cstdint>

struct ProcessorFacts {
    char vendor;  // VendorCode, 0 when unknown
    bool hasMmx;
    bool hasSse2;
    bool hasCpuid;         // without it vendor is 0 and no extension counts
    bool hasAvx2 = false;  // with the operating system's support for its registers
    bool hasSsse3 = false;
    bool hasSse41 = false;
    bool hasPclmul = false;
};

// The facts of this processor, read anew (three identification calls).
ProcessorFacts QueryProcessorFacts();
// The same facts, read once for the whole process (thread-safe): what every
// chooser uses.
const ProcessorFacts& ThisProcessor();

// The instruction sets a test may take away from a description.
enum InstructionSet : unsigned {
    ISA_MMX = 1u << 0,
    ISA_SSE2 = 1u << 1,
    ISA_SSSE3 = 1u << 2,
    ISA_SSE41 = 1u << 3,
    ISA_PCLMUL = 1u << 4,
    ISA_AVX2 = 1u << 5,
    ISA_ALL = (1u << 6) - 1,
};

// The description without the sets in `mask`, for the filter, tap and CRC
// choosers alike: how tests reach the members a processor without them gets.
ProcessorFacts WithoutInstructionSets(ProcessorFacts facts, unsigned mask);

// Runs the identification instruction with EAX = function (EBX = ECX = EDX = 0)
// and stores EAX, EBX, EDX, ECX in regs[0..3]. False, regs untouched, when the
// processor has no such instruction.
bool QueryCpuid(uint32_t function, uint32_t regs[4]);

// The code of a 12-byte vendor string ('I', 'A', 'U', 'C', 'N', 'V', 'R', 'T',
// 'X'), 0 for an unknown one.
char VendorCode(const char vendor[12]);

// AVX2 runs only when the processor has it (function 7, EBX bit 5), has AVX
// (function 1, ECX bit 28) and the operating system saves the YMM registers
// on a task switch: OSXSAVE (function 1, ECX bit 27) and XCR0 bits 1 and 2.
bool Avx2Enabled(uint32_t function1Ecx, uint32_t function7Ebx, uint64_t xcr0);
