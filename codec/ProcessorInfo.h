// Identification of the processor for the kernel choice: the identification
// instruction behind a flags-register test, the vendor code, MMX, SSE2,
// SSE4.1, PCLMUL and AVX2. On processors other than x86 every query reports
// "absent".
#pragma once

#include <cstdint>

// Runs the identification instruction with EAX = function (EBX = ECX = EDX = 0)
// and stores EAX, EBX, EDX, ECX in regs[0..3]. False, regs untouched, when the
// processor has no such instruction.
bool QueryCpuid(uint32_t function, uint32_t regs[4]);

// The code of a 12-byte vendor string ('I', 'A', 'U', 'C', 'N', 'V', 'R', 'T',
// 'X'), 0 for an unknown one.
char VendorCode(const char vendor[12]);

// VendorCode of this processor, 0 without the identification instruction.
char GetProcessorVendor();
bool HasMmx();
bool HasSse2();
// SSE4.1 together with SSSE3 (function 1, ECX bits 19 and 9), as the tap
// predictor's member needs them.
bool HasSse41();
// Carry-less multiplication with SSE4.1 (function 1, ECX bits 1 and 19), as
// the CRC's member needs them.
bool HasPclmul();

// AVX2 runs only when the processor has it (function 7, EBX bit 5), has AVX
// (function 1, ECX bit 28) and the operating system saves the YMM registers
// on a task switch: OSXSAVE (function 1, ECX bit 27) and XCR0 bits 1 and 2.
bool Avx2Enabled(uint32_t function1Ecx, uint32_t function7Ebx, uint64_t xcr0);
bool HasAvx2();
