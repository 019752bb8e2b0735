// The frame CRC's fast member: carry-less multiplication folds 64 bytes a
// step (codec/crc_pclmul.cpp, built with -mpclmul -msse4.1 only), chosen at
// run time by CSamplePrep; CSamplePrep::UpdateCrc is the portable reference.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/ProcessorInfo.h"

// Advances the CRC register over count bytes: count at least
// CRC_FOLD_MINIMUM and a multiple of CRC_FOLD_BLOCK.
typedef uint32_t (*CrcFoldKernel)(uint32_t crc, const unsigned char* bytes, size_t count);

enum : size_t { CRC_FOLD_MINIMUM = 64, CRC_FOLD_BLOCK = 16 };

#ifdef QOR_HAVE_X86_KERNELS
uint32_t CrcFold_Pclmul(uint32_t crc, const unsigned char* bytes, size_t count);
#endif

// The carry-less member where the processor has PCLMUL and SSE4.1, else null
// (the portable code alone).
CrcFoldKernel ChooseCrcFold(const ProcessorFacts& facts);
