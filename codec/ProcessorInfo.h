// Identification of the processor for the kernel choice: the identification
// instruction behind a flags-register test, the vendor code, MMX and SSE2.
// On processors other than x86 every query reports "absent".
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
