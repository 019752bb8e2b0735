// The sliding history: the newest N values stay contiguous behind the cursor
// across the copies back to the front, for both element types in use.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "codec/SlidingWindow.h"

namespace {

// Checks a sliding window against a plain vector that keeps all values written. Each step writes
// at offset 0, advances, and compares the offsets from -1 back to the history length, through the
// index operator and through Cursor.
template <class T>
void ExpectHistoryFollowsAnUnboundedOne(int window, int history, bool unchecked) {
    CSlidingWindow<T> w(window, history);
    std::vector<T> all;
    for (int i = 0; i < history; ++i) ASSERT_EQ(w[-1 - i], T(0)) << "cleared element " << i;
    for (int step = 0; step < 5 * window + 3; ++step) {
        // The longest run ends at step 2562, giving 16934, which still fits int16_t.
        T value = T(step * 7 - 1000);
        w[0] = value;
        all.push_back(value);
        if (unchecked) {
            w.AdvanceUnchecked();
            // AdvanceUnchecked leaves the copy to the front to its caller, here once per window of
            // values: with a window of 4, after steps 3, 7 and 11.
            if (all.size() % window == 0) w.Recenter();
        } else {
            w.Advance();
        }
        for (int back = 1; back <= history; ++back) {
            T want = back <= int(all.size()) ? all[all.size() - back] : T(0);
            ASSERT_EQ(w[-back], want) << "step " << step << ", offset -" << back;
            ASSERT_EQ(w.Cursor()[-back], want);
        }
    }
}

TEST(SlidingWindow, KeepsTheNewestValuesAcrossRecentring) {
    ExpectHistoryFollowsAnUnboundedOne<int16_t>(512, 16, false);
    ExpectHistoryFollowsAnUnboundedOne<int16_t>(512, 1024, false);
    ExpectHistoryFollowsAnUnboundedOne<int32_t>(512, 8, false);
    ExpectHistoryFollowsAnUnboundedOne<int32_t>(512, 8, true);
    ExpectHistoryFollowsAnUnboundedOne<int32_t>(4, 3, true);
}

TEST(SlidingWindow, ClearForgetsEverything) {
    CSlidingWindow<int32_t> w(512, 8);
    for (int i = 0; i < 700; ++i) {
        w[0] = i + 1;
        w.Advance();
    }
    w.Clear();
    for (int back = 0; back <= 8; ++back) EXPECT_EQ(w[-back], 0) << back;
}

}  // namespace
