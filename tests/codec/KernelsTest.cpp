// Every kernel member that runs on this processor against the portable one
// (and the portable one against 64-bit arithmetic), on random vectors of
// every length it supports and on the sums that leave the 32-bit range.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "codec/KernelChoice.h"
#include "codec/Kernels.h"

namespace {

// Runs each member the processor supports on the same vectors as the portable code and compares
// both the returned sums and the coefficients left behind. Exact 64-bit sums come first: they
// confirm the portable dot product and also give, through Expected, the value each kind of member
// must return. Vectors supplies the memory, FillVectors the contents and MembersRunningHere the
// list to loop over. Since members change coefficients in place, a test restores them from an
// untouched base before it tries the next member. The later tests pin down single properties with
// numbers worked out by hand.
const int MAX_LENGTH = 1024;
// Fills the stores before any test data, so whatever lies past the first n elements still has this
// value unless a member wrote there.
const int16_t GUARD = 0x1234;

bool IsX87(const KernelMemberInfo& m) {
    return m.code == KERNEL_X87 || m.code == KERNEL_X87_PIPELINED;
}

int64_t ExactDot(const int16_t* a, const int16_t* b, int n) {
    int64_t sum = 0;
    // One product is at most 2^30, so even 1024 of them reach only 2^40 and cannot overflow the
    // 64-bit sum.
    for (int i = 0; i < n; ++i) sum += int64_t(a[i]) * b[i];
    return sum;
}

// What a member must return for an exact sum: wrapped, or for x87 the
// exact value when it fits and -2147483648 when it does not.
int32_t Expected(const KernelMemberInfo& m, int64_t exact) {
    if (IsX87(m)) return (exact < INT32_MIN || exact > INT32_MAX) ? INT32_MIN : int32_t(exact);
    // Going through unsigned types keeps the low 32 bits: 2^31 + 1 becomes -2147483647 and 2^32
    // becomes 0.
    return int32_t(uint32_t(uint64_t(exact)));
}

// Vectors laid out as the filter lays them out: coefficients 16-byte aligned,
// the history vectors at an odd element offset, guard elements after each.
struct Vectors {
    // The 32 spare elements cover the shift to the aligned or offset start, at most 7 elements,
    // and the 8 guards that are copied and checked after the longest vector.
    std::vector<int16_t> coefStore, inputStore, adaptStore;
    int16_t *coef, *input, *adapt;
    explicit Vectors(int misalign)
        : coefStore(MAX_LENGTH + 32, GUARD),
          inputStore(MAX_LENGTH + 32, GUARD),
          adaptStore(MAX_LENGTH + 32, GUARD) {
        uintptr_t p = reinterpret_cast<uintptr_t>(coefStore.data());
        // The distance to the next 16-byte boundary, turned from bytes into elements: an address 8
        // bytes past one moves 4 elements on, an aligned one stays where it is.
        coef = coefStore.data() + ((16 - p % 16) % 16) / 2;
        input = inputStore.data() + misalign;
        adapt = adaptStore.data() + misalign;
    }
    // Copies the data and the eight guards after the longest vector while each side keeps its own
    // alignment. Plain assignment would not do, because coef, input and adapt would then point
    // into the other object's stores.
    void CopyFrom(const Vectors& o) {
        std::memcpy(coef, o.coef, sizeof(int16_t) * (MAX_LENGTH + 8));
        std::memcpy(input, o.input, sizeof(int16_t) * (MAX_LENGTH + 8));
        std::memcpy(adapt, o.adapt, sizeof(int16_t) * (MAX_LENGTH + 8));
    }
};

enum Fill { RANDOM_FULL, RANDOM_SMALL, ALL_MINIMUM, EXTREMES };

void FillVectors(Vectors* v, Fill fill, int n, std::mt19937* rng) {
    std::uniform_int_distribution<int> full(-32768, 32767), small(-1000, 1000);
    std::uniform_int_distribution<int> pick(0, 3);
    const int16_t extremes[4] = {-32768, 32767, -1, 1};
    for (int i = 0; i < n; ++i) {
        switch (fill) {
            case RANDOM_FULL:
                v->coef[i] = int16_t(full(*rng));
                v->input[i] = int16_t(full(*rng));
                v->adapt[i] = int16_t(full(*rng));
                break;
            case RANDOM_SMALL:
                v->coef[i] = int16_t(small(*rng));
                v->input[i] = int16_t(small(*rng));
                // The remainder keeps the sign, so these values run from -8 to 8.
                v->adapt[i] = int16_t(small(*rng) % 9);
                break;
            case ALL_MINIMUM:
                // Each product is 2^30, so sixteen already make 2^34: the wrapping members must
                // return 0 and the x87 ones INT32_MIN.
                v->coef[i] = v->input[i] = v->adapt[i] = -32768;
                break;
            case EXTREMES:
                v->coef[i] = extremes[pick(*rng)];
                v->input[i] = extremes[pick(*rng)];
                v->adapt[i] = extremes[pick(*rng)];
                break;
        }
    }
}

std::vector<KernelMemberInfo> MembersRunningHere(int order) {
    int count = 0;
    const KernelMemberInfo* all = KernelMembers(&count);
    const ProcessorFacts& facts = ThisProcessor();
    std::vector<KernelMemberInfo> members;
    for (int i = 0; i < count; ++i) {
        // Leaves out members whose instructions this processor lacks, which could not be executed,
        // and members whose block length does not divide the order.
        if (KernelMemberRuns(all[i], order, facts)) members.push_back(all[i]);
    }
    return members;
}

void ExpectGuardsIntact(const Vectors& v, int n) {
    for (int i = n; i < n + 8; ++i) {
        // In a helper ASSERT_EQ leaves only the helper: the failure is recorded and the calling
        // test goes on.
        ASSERT_EQ(v.coef[i], GUARD) << "coefficient " << i << " past the end was written";
    }
}

TEST(Kernels, EveryMemberMatchesThePortableOneAtEveryLength) {
    std::mt19937 rng(20261222);
    const Fill fills[] = {RANDOM_FULL, RANDOM_SMALL, ALL_MINIMUM, EXTREMES};
    const char* fillNames[] = {"random full range", "random small", "all -32768", "extremes"};
    // The ends of the int32_t range stand beside the plain steps, so a member has to treat a huge
    // direction just as the portable one does.
    const int32_t directions[] = {1, -1, 0, INT32_MAX, INT32_MIN};
    for (int n = 16; n <= MAX_LENGTH; n += 16) {
        std::vector<KernelMemberInfo> members = MembersRunningHere(n);
        for (int f = 0; f < 4; ++f) {
            // The history offset changes with the length: 2 elements at n = 16, 3 at 32, 1 at 48,
            // and so on in turn.
            Vectors base(1 + n % 3);
            FillVectors(&base, fills[f], n, &rng);
            const int64_t exact = ExactDot(base.input, base.coef, n);
            // From here on the portable code serves as the reference, so it is first held against
            // the exact sum.
            ASSERT_EQ(DotProduct_Portable(base.input, base.coef, n), int32_t(uint32_t(exact)));

            for (const KernelMemberInfo& m : members) {
                SCOPED_TRACE(testing::Message() << m.name << ", n=" << n << ", " << fillNames[f]);
                Vectors v(1 + n % 3);
                v.CopyFrom(base);
                if (m.dot) {
                    ASSERT_EQ(m.dot(v.input, v.coef, n), Expected(m, exact));
                    // A plain dot product may only read the coefficients.
                    ASSERT_EQ(0, std::memcmp(v.coef, base.coef, sizeof(int16_t) * n));
                }
                for (int32_t direction : directions) {
                    SCOPED_TRACE(testing::Message() << "direction " << direction);
                    Vectors want(1), got(1 + n % 3);
                    want.CopyFrom(base);
                    got.CopyFrom(base);
                    // want now holds the changed coefficients, the common reference for the three
                    // kinds of adapting member below.
                    Adapt_Portable(want.coef, want.adapt, direction, n);
                    if (m.adapt) {
                        m.adapt(got.coef, got.adapt, direction, n);
                        ASSERT_EQ(0, std::memcmp(got.coef, want.coef, sizeof(int16_t) * n));
                        ExpectGuardsIntact(got, n);
                    }
                    if (m.dotAdapt) {
                        // The adaptation above may already have changed got, and the fused member
                        // has to start from the old coefficients. Its sum is therefore compared
                        // with exact, which was taken before any change.
                        got.CopyFrom(base);
                        ASSERT_EQ(m.dotAdapt(got.input, got.coef, got.adapt, direction, n),
                                  Expected(m, exact));
                        ASSERT_EQ(0, std::memcmp(got.coef, want.coef, sizeof(int16_t) * n));
                        ExpectGuardsIntact(got, n);
                    }
                    if (m.adaptDot) {
                        // The product of the input with the changed coefficients.
                        const int64_t changed = ExactDot(base.input, want.coef, n);
                        got.CopyFrom(base);
                        ASSERT_EQ(m.adaptDot(got.input, got.coef, got.adapt, direction, n),
                                  Expected(m, changed));
                        ASSERT_EQ(0, std::memcmp(got.coef, want.coef, sizeof(int16_t) * n));
                        ExpectGuardsIntact(got, n);
                    }
                }
            }
        }
    }
}

TEST(Kernels, FusedMembersForTheFilterHistoriesMatchThePortableOne) {
    // As in the filter: below the newest block an adaptation value is minus
    // the sign of its input; the newest block's values are anything.
    std::mt19937 rng(20261223);
    std::uniform_int_distribution<int> full(-32768, 32767), pick(0, 2);
    const int32_t directions[] = {1, -1, 0, INT32_MAX, INT32_MIN};
    for (int n = 16; n <= MAX_LENGTH; n += 16) {
        for (const KernelMemberInfo& m : MembersRunningHere(n)) {
            if (!m.dotAdaptFromSigns) continue;
            Vectors base(1 + n % 3);
            FillVectors(&base, RANDOM_FULL, n, &rng);
            // The last sixteen elements are the newest block and keep their random values. At n =
            // 16 that is the whole vector, so nothing is rewritten.
            for (int i = 0; i < n - 16; ++i) {
                // A third of the inputs zero, as silence gives.
                if (pick(rng) == 0) base.input[i] = 0;
                // An input of 5 gives -1, an input of -7 gives 1 and zero gives 0.
                base.adapt[i] = int16_t((base.input[i] < 0) - (base.input[i] > 0));
            }
            const int64_t exact = ExactDot(base.input, base.coef, n);
            for (int32_t direction : directions) {
                SCOPED_TRACE(testing::Message()
                             << m.name << ", n=" << n << ", direction " << direction);
                Vectors want(1), got(1 + n % 3);
                want.CopyFrom(base);
                got.CopyFrom(base);
                Adapt_Portable(want.coef, want.adapt, direction, n);
                ASSERT_EQ(m.dotAdaptFromSigns(got.input, got.coef, got.adapt, direction, n),
                          Expected(m, exact));
                ASSERT_EQ(0, std::memcmp(got.coef, want.coef, sizeof(int16_t) * n));
                ExpectGuardsIntact(got, n);
            }
        }
    }
}

TEST(Kernels, SumsAtTheEdgeOfThe32BitRange) {
    struct Case {
        const char* name;
        int minimumProducts;  // products of -32768 * -32768 = 2^30 each
        int ones;             // products of 1 * 1
        int32_t wrapped, x87;
    } cases[] = {
        {"2^30", 1, 0, 1073741824, 1073741824},      {"2^31", 2, 0, INT32_MIN, INT32_MIN},
        {"2^31 + 1", 2, 1, -2147483647, INT32_MIN},  {"2^32", 4, 0, 0, INT32_MIN},
        {"2^34 (all sixteen)", 16, 0, 0, INT32_MIN},
    };
    for (const KernelMemberInfo& m : MembersRunningHere(32)) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << m.name << ": " << c.name);
            Vectors v(1);
            std::fill(v.coef, v.coef + 32, int16_t(0));
            std::fill(v.input, v.input + 32, int16_t(0));
            std::fill(v.adapt, v.adapt + 32, int16_t(0));
            // The large products take the even places and the ones the odd places, so neither
            // overwrites the other, and sixteen large products just fit into 32 elements.
            for (int i = 0; i < c.minimumProducts; ++i) v.input[2 * i] = v.coef[2 * i] = -32768;
            for (int i = 0; i < c.ones; ++i) v.input[1 + 2 * i] = v.coef[1 + 2 * i] = 1;
            int32_t want = IsX87(m) ? c.x87 : c.wrapped;
            if (m.dot) {
                EXPECT_EQ(m.dot(v.input, v.coef, 32), want);
            }
            if (m.dotAdapt) {
                // All adaptation values are zero, so direction 1 changes no coefficient and the
                // next member sees the same sum.
                EXPECT_EQ(m.dotAdapt(v.input, v.coef, v.adapt, 1, 32), want);
            }
            if (m.adaptDot) {
                EXPECT_EQ(m.adaptDot(v.input, v.coef, v.adapt, 0, 32), want);
            }
        }
    }
}

TEST(Kernels, CoefficientChangesWrapAndFusedReturnsTheOldProduct) {
    for (const KernelMemberInfo& m : MembersRunningHere(32)) {
        SCOPED_TRACE(m.name);
        if (m.adapt) {
            Vectors v(1);
            std::fill(v.coef, v.coef + 32, int16_t(32767));
            std::fill(v.adapt, v.adapt + 32, int16_t(1));
            // The change must wrap: 32767 + 1 gives -32768, and the step back returns to 32767. A
            // saturating member would stay at 32767 and then drop to 32766.
            m.adapt(v.coef, v.adapt, 1, 32);
            EXPECT_EQ(v.coef[0], -32768);
            EXPECT_EQ(v.coef[31], -32768);
            m.adapt(v.coef, v.adapt, -1, 32);
            EXPECT_EQ(v.coef[0], 32767);
        }
        if (m.dotAdapt) {
            // All ones, direction +1: the product of the old coefficients, then all become 2.
            Vectors v(1);
            std::fill(v.coef, v.coef + 32, int16_t(1));
            std::fill(v.input, v.input + 32, int16_t(1));
            std::fill(v.adapt, v.adapt + 32, int16_t(1));
            const int n = m.blockLength;
            EXPECT_EQ(m.dotAdapt(v.input, v.coef, v.adapt, 1, n), n);
            for (int i = 0; i < n; ++i) ASSERT_EQ(v.coef[i], 2) << i;
            // With a block of 16, element 16 still belongs to the 32 filled above and must have
            // kept its 1; with a block of 32, the next element is a guard.
            EXPECT_EQ(v.coef[n], n == 16 ? 1 : GUARD);
            // Direction 0: the plain product, nothing changes.
            EXPECT_EQ(m.dotAdapt(v.input, v.coef, v.adapt, 0, n), 2 * n);
            for (int i = 0; i < n; ++i) ASSERT_EQ(v.coef[i], 2) << i;
        }
        if (m.adaptDot) {
            // Coefficients 2, direction -1: all become 1 before the product.
            Vectors v(1);
            std::fill(v.coef, v.coef + 32, int16_t(2));
            std::fill(v.input, v.input + 32, int16_t(1));
            std::fill(v.adapt, v.adapt + 32, int16_t(1));
            const int n = m.blockLength;
            EXPECT_EQ(m.adaptDot(v.input, v.coef, v.adapt, -1, n), n);
            for (int i = 0; i < n; ++i) ASSERT_EQ(v.coef[i], 1) << i;
            EXPECT_EQ(v.coef[n], n == 16 ? 2 : GUARD);
        }
    }
}

TEST(Kernels, FloatingPointWorksAfterEveryMember) {
    // A member that left the MMX state set would make x87 arithmetic fail.
    for (const KernelMemberInfo& m : MembersRunningHere(32)) {
        SCOPED_TRACE(m.name);
        std::mt19937 rng(7);
        Vectors v(1);
        FillVectors(&v, RANDOM_SMALL, 32, &rng);
        if (m.dot) m.dot(v.input, v.coef, 32);
        if (m.adapt) m.adapt(v.coef, v.adapt, 1, 32);
        if (m.dotAdapt) m.dotAdapt(v.input, v.coef, v.adapt, -1, 32);
        if (m.adaptDot) m.adaptDot(v.input, v.coef, v.adapt, 1, 32);
        // MMX shares its registers with the x87 unit, and a member that does not release them
        // makes later x87 loads produce NaN. volatile keeps the compiler from working out 1.25 * 2
        // + 1 = 3.5 in advance, and these values are exact in binary, so an equality test is
        // enough.
        volatile long double x = 1.25L;
        x = x * 2.0L + 1.0L;
        EXPECT_EQ(x, 3.5L);
    }
}

}  // namespace
