// The portable slice members of the tap prediction, which are the reference
// for the others, the run-time choice among them, and the check build's
// comparison of a chosen member with the portable one.
#include "codec/TapKernels.h"

#include <cstring>
#include <vector>

#include "codec/KernelCheck.h"
#include "codec/SignTapPredictor.h"

namespace {

// One value of the decompression: the prediction added back, the taps adapted
// on the residual, the first-order difference undone.
inline int32_t Reconstruct(CSignTapPredictor& taps, int32_t& lastA, int32_t residual,
                           int32_t cross) {
    // Predict has to come first: it shifts the histories whose signs Update then reads, and Update
    // stores filteredA for the next Predict. The sum wraps, so it exactly undoes the wrapped
    // subtraction in TapResiduals_Portable.
    const int32_t filteredA = WrapAdd(residual, taps.Predict(cross));
    taps.Update(residual, filteredA);
    // lastA enters as the previous raw value and leaves as this one. With lastA 64 and filteredA
    // 10, 64 * 31 >> 5 is 62, so the raw value is 72.
    lastA = UndoFirstOrderDifference(filteredA, lastA);
    return lastA;
}

// Compares bytes, so the coefficients, both histories and the last values must all agree exactly.
bool SameState(const TapState& a, const TapState& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// An empty vector may return a null data(), which memcmp must not be given even for zero bytes; no
// values count as equal.
bool SameValues(const std::vector<int32_t>& reference, const int32_t* got) {
    return reference.empty() ||
           std::memcmp(reference.data(), got, reference.size() * sizeof(int32_t)) == 0;
}

}  // namespace

void TapValues_Portable(TapState& state, int32_t& lastA, int32_t* values, int count) {
    CSignTapPredictor taps(state);
    int32_t last = lastA;
    // The other channel is fed as constant zero. From a restarted state the B history then stays
    // zero, its signs are zero and the B taps never move, so the channel's own four taps make the
    // whole prediction.
    for (int i = 0; i < count; ++i) values[i] = Reconstruct(taps, last, values[i], 0);
    state = taps.State();
    lastA = last;
}

// Inverse of two TapResiduals runs, where Y was given the previous X as its b and X the current Y.
void TapValuePairs_Portable(TapState& stateY, TapState& stateX, int32_t& lastY, int32_t& lastX,
                            int32_t* y, int32_t* x, int count) {
    CSignTapPredictor tapsY(stateY);
    CSignTapPredictor tapsX(stateX);
    int32_t ly = lastY;
    int32_t lx = lastX;
    for (int i = 0; i < count; ++i) {
        // Y goes first and sees lx, the X of the previous step, since this step's X is not known
        // yet. X then sees the raw y[i] just rebuilt in place, no longer its residual. Swapping
        // the two lines would change both predictions.
        y[i] = Reconstruct(tapsY, ly, y[i], lx);
        x[i] = Reconstruct(tapsX, lx, x[i], y[i]);
    }
    stateY = tapsY.State();
    stateX = tapsX.State();
    lastY = ly;
    lastX = lx;
}

void TapResiduals_Portable(TapState& state, int32_t& lastA, const int32_t* a, const int32_t* b,
                           int32_t* residuals, int count) {
    CSignTapPredictor taps(state);
    int32_t last = lastA;
    // From a restarted state with lastA 0, b all zero and a = 1000, 1000: the first value predicts
    // 0 and leaves residual 1000, with zero histories that move no tap. The second has filteredA
    // 1000 - 968 = 32 and predicts (1000 * 360 + 1000 * 317) >> 10 = 661, so its residual is -629
    // and the first two taps drop to 359 and 316.
    for (int i = 0; i < count; ++i) {
        const int32_t filteredA = FirstOrderDifference(a[i], last);
        last = a[i];
        const int32_t residual = WrapSub(filteredA, taps.Predict(b[i]));
        // Records the true filteredA, the same number Reconstruct gets from residual plus
        // prediction, which keeps the taps of both directions in step.
        taps.Update(residual, filteredA);
        residuals[i] = residual;
    }
    state = taps.State();
    lastA = last;
}

// The null pair member makes RunTapResidualPairs run the two channels one after the other.
TapKernelSet PortableTapKernels() {
    return TapKernelSet{TapValues_Portable, TapValuePairs_Portable, TapResiduals_Portable, nullptr};
}

TapKernelSet ChooseTapKernels(const ProcessorFacts& facts) {
#ifdef QOR_HAVE_X86_KERNELS
    TapKernelSet set = PortableTapKernels();
    if (facts.hasCpuid && facts.hasSse41 && facts.hasSsse3)
        set = TapKernelSet{TapValues_Sse41, TapValuePairs_Sse41, TapResiduals_Sse41, nullptr};
    // Replaces the residual members only; the two decompression members stay as chosen above. This
    // is also the one branch that supplies a pair member.
    if (facts.hasCpuid && facts.hasAvx2) {
        set.residuals = TapResiduals_Avx2;
        set.residualPairs = TapResidualPairs_Avx2;
    }
    return set;
#else
    (void)facts;
    return PortableTapKernels();
#endif
}

TapKernelSet ChooseTapKernels() {
    return ChooseTapKernels(ThisProcessor());
}

void RunTapValues(TapValuesKernel kernel, TapState& state, int32_t& lastA, int32_t* values,
                  int count) {
    if (!CHECK_KERNELS || kernel == TapValues_Portable) {
        kernel(state, lastA, values, count);
        return;
    }
    // Copied before the kernel runs, because it overwrites state, lastA and values in place.
    TapState referenceState = state;
    int32_t referenceLast = lastA;
    std::vector<int32_t> reference(values, values + count);
    TapValues_Portable(referenceState, referenceLast, reference.data(), count);
    kernel(state, lastA, values, count);
    // The state is compared as well as the values: a difference there would only show in the
    // output of a later call. lastA lies outside TapState and needs its own test.
    if (!SameValues(reference, values) || !SameState(referenceState, state) ||
        referenceLast != lastA)
        KernelMismatch("tap values", count);
}

void RunTapValuePairs(TapValuePairsKernel kernel, TapState& stateY, TapState& stateX,
                      int32_t& lastY, int32_t& lastX, int32_t* y, int32_t* x, int count) {
    if (!CHECK_KERNELS || kernel == TapValuePairs_Portable) {
        kernel(stateY, stateX, lastY, lastX, y, x, count);
        return;
    }
    TapState referenceY = stateY;
    TapState referenceX = stateX;
    int32_t referenceLastY = lastY;
    int32_t referenceLastX = lastX;
    // Both channels are copied, since the reference also rebuilds each from the other in place.
    std::vector<int32_t> valuesY(y, y + count);
    std::vector<int32_t> valuesX(x, x + count);
    TapValuePairs_Portable(referenceY, referenceX, referenceLastY, referenceLastX, valuesY.data(),
                           valuesX.data(), count);
    kernel(stateY, stateX, lastY, lastX, y, x, count);
    if (!SameValues(valuesY, y) || !SameValues(valuesX, x) || !SameState(referenceY, stateY) ||
        !SameState(referenceX, stateX) || referenceLastY != lastY || referenceLastX != lastX)
        KernelMismatch("tap value pairs", count);
}

void RunTapResiduals(TapResidualsKernel kernel, TapState& state, int32_t& lastA, const int32_t* a,
                     const int32_t* b, int32_t* residuals, int count) {
    if (!CHECK_KERNELS || kernel == TapResiduals_Portable) {
        kernel(state, lastA, a, b, residuals, count);
        return;
    }
    TapState referenceState = state;
    int32_t referenceLast = lastA;
    // A negative count would turn into a huge vector size; the portable loop does nothing for it,
    // so zero elements suffice.
    std::vector<int32_t> reference(count > 0 ? count : 0);
    TapResiduals_Portable(referenceState, referenceLast, a, b, reference.data(), count);
    kernel(state, lastA, a, b, residuals, count);
    if (!SameValues(reference, residuals) || !SameState(referenceState, state) ||
        referenceLast != lastA)
        KernelMismatch("tap residuals", count);
}

void RunTapResidualPairs(const TapKernelSet& kernels, TapState& first, TapState& second,
                         int32_t& lastFirst, int32_t& lastSecond, const int32_t* aFirst,
                         const int32_t* bFirst, const int32_t* aSecond, const int32_t* bSecond,
                         int32_t* residualsFirst, int32_t* residualsSecond, int count) {
    // Without a pair member each channel goes through RunTapResiduals, which does its own checking
    // in the check build.
    if (kernels.residualPairs == nullptr) {
        RunTapResiduals(kernels.residuals, first, lastFirst, aFirst, bFirst, residualsFirst, count);
        RunTapResiduals(kernels.residuals, second, lastSecond, aSecond, bSecond, residualsSecond,
                        count);
        return;
    }
    if (!CHECK_KERNELS) {
        kernels.residualPairs(first, second, lastFirst, lastSecond, aFirst, bFirst, aSecond,
                              bSecond, residualsFirst, residualsSecond, count);
        return;
    }
    TapState referenceFirst = first;
    TapState referenceSecond = second;
    int32_t referenceLastFirst = lastFirst;
    int32_t referenceLastSecond = lastSecond;
    std::vector<int32_t> expectFirst(count > 0 ? count : 0);
    std::vector<int32_t> expectSecond(count > 0 ? count : 0);
    // Two separate portable runs serve as the reference, so a pair member must give each channel
    // exactly what it would get alone. That is possible because all four inputs are known
    // beforehand and neither run needs the other's residuals.
    TapResiduals_Portable(referenceFirst, referenceLastFirst, aFirst, bFirst, expectFirst.data(),
                          count);
    TapResiduals_Portable(referenceSecond, referenceLastSecond, aSecond, bSecond,
                          expectSecond.data(), count);
    kernels.residualPairs(first, second, lastFirst, lastSecond, aFirst, bFirst, aSecond, bSecond,
                          residualsFirst, residualsSecond, count);
    if (!SameValues(expectFirst, residualsFirst) || !SameValues(expectSecond, residualsSecond) ||
        !SameState(referenceFirst, first) || !SameState(referenceSecond, second) ||
        referenceLastFirst != lastFirst || referenceLastSecond != lastSecond)
        KernelMismatch("tap residual pairs", count);
}
