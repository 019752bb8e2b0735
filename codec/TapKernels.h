// The slice members of the 4 + 5 tap prediction: the state they share, the
// portable members (the reference) and, on x86, the SSE4.1 ones and the
// compression's AVX2 one, chosen once per predictor by ChooseTapKernels.
#pragma once

#include <cstdint>

#include "codec/ProcessorInfo.h"

// The whole state of one channel's taps. After a value: the histories as its
// prediction saw them, the coefficients adapted on its residual.
struct TapState {
    int32_t aHistory[4];  // previous filtered A, then its last three first differences
    int32_t bHistory[5];  // current filtered B, then its last four first differences
    int32_t a[4];
    int32_t b[5];
    int32_t lastB;
    int32_t lastFilteredA;
};

// Decompression, in place: residuals (the stages undone) become values, with
// the cross input 0 ...
typedef void (*TapValuesKernel)(TapState& taps, int32_t& lastA, int32_t* values, int count);
// ... or of both channels, Y before X in every block, Y with the previous X
// and X with the current Y as the cross input.
typedef void (*TapValuePairsKernel)(TapState& tapsY, TapState& tapsX, int32_t& lastY,
                                    int32_t& lastX, int32_t* y, int32_t* x, int count);

// Compression: one channel's raw values a become residuals before any filter
// stage, with b[i] as the cross input of value i.
typedef void (*TapResidualsKernel)(TapState& taps, int32_t& lastA, const int32_t* a,
                                   const int32_t* b, int32_t* residuals, int count);

// ... or of two channels side by side, each with its own inputs: the same as
// the residuals member on each.
typedef void (*TapResidualPairsKernel)(TapState& first, TapState& second, int32_t& lastFirst,
                                       int32_t& lastSecond, const int32_t* aFirst,
                                       const int32_t* bFirst, const int32_t* aSecond,
                                       const int32_t* bSecond, int32_t* residualsFirst,
                                       int32_t* residualsSecond, int count);

struct TapKernelSet {
    TapValuesKernel values;
    TapValuePairsKernel valuePairs;
    TapResidualsKernel residuals;
    TapResidualPairsKernel residualPairs;  // null: the residuals member on each channel
};

void TapValues_Portable(TapState& taps, int32_t& lastA, int32_t* values, int count);
void TapValuePairs_Portable(TapState& tapsY, TapState& tapsX, int32_t& lastY, int32_t& lastX,
                            int32_t* y, int32_t* x, int count);

#ifdef QOR_HAVE_X86_KERNELS
void TapValues_Sse41(TapState& taps, int32_t& lastA, int32_t* values, int count);
void TapValuePairs_Sse41(TapState& tapsY, TapState& tapsX, int32_t& lastY, int32_t& lastX,
                         int32_t* y, int32_t* x, int count);
void TapResiduals_Sse41(TapState& taps, int32_t& lastA, const int32_t* a, const int32_t* b,
                        int32_t* residuals, int count);
void TapResiduals_Avx2(TapState& taps, int32_t& lastA, const int32_t* a, const int32_t* b,
                       int32_t* residuals, int count);
void TapResidualPairs_Avx2(TapState& first, TapState& second, int32_t& lastFirst,
                           int32_t& lastSecond, const int32_t* aFirst, const int32_t* bFirst,
                           const int32_t* aSecond, const int32_t* bSecond, int32_t* residualsFirst,
                           int32_t* residualsSecond, int count);
#endif

TapKernelSet PortableTapKernels();
// The SSE4.1 members where the processor has SSE4.1 and SSSE3, else the
// portable ones, and the compression's AVX2 member where it has AVX2;
// without facts, those of ThisProcessor.
TapKernelSet ChooseTapKernels(const ProcessorFacts& facts);
TapKernelSet ChooseTapKernels();

// A chosen member's call; in the check build the portable member runs beside
// it on the same input and any difference aborts the program.
void RunTapValues(TapValuesKernel kernel, TapState& taps, int32_t& lastA, int32_t* values,
                  int count);
void RunTapValuePairs(TapValuePairsKernel kernel, TapState& tapsY, TapState& tapsX, int32_t& lastY,
                      int32_t& lastX, int32_t* y, int32_t* x, int count);
void RunTapResiduals(TapResidualsKernel kernel, TapState& taps, int32_t& lastA, const int32_t* a,
                     const int32_t* b, int32_t* residuals, int count);
// The pair member where the set has one, else its residuals member on each.
void RunTapResidualPairs(const TapKernelSet& kernels, TapState& first, TapState& second,
                         int32_t& lastFirst, int32_t& lastSecond, const int32_t* aFirst,
                         const int32_t* bFirst, const int32_t* aSecond, const int32_t* bSecond,
                         int32_t* residualsFirst, int32_t* residualsSecond, int count);
