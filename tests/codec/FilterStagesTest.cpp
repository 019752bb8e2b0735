// The level rule and its names: one table of the stages each level builds,
// and the public name and check that follow from it.
#include <gtest/gtest.h>

#include <climits>

#include "codec/FilterStages.h"
#include "lib/qor.h"

namespace {

// Runs a table of level numbers through the level check, the two public functions and the stage
// builder, so that all four must agree on which levels exist. A row with a name is a valid level,
// and its orders are what the builder must produce. A row without one must be refused by each of
// them, down to close neighbours such as 999 and 1001, and there the builder has to throw instead
// of returning.
TEST(FilterStages, EachLevelBuildsItsStagesAndCarriesItsName) {
    const struct {
        int level;
        const char* name;  // nullptr: not a level
        int orders[MAX_FILTER_STAGES];
    } cases[] = {
        {1000, "fast", {0, 0, 0}},
        {2000, "normal", {16, 0, 0}},
        {3000, "high", {64, 0, 0}},
        {4000, "extra high", {256, 32, 0}},
        {5000, "insane", {1024, 256, 0}},
        {6000, "braindead", {1024, 256, 16}},
        {0, nullptr, {}},
        {-1000, nullptr, {}},
        {999, nullptr, {}},
        {1001, nullptr, {}},
        {1500, nullptr, {}},
        {7000, nullptr, {}},
        {INT_MIN, nullptr, {}},
        {INT_MAX, nullptr, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        const bool valid = c.name != nullptr;
        EXPECT_EQ(valid, IsSupportedLevel(c.level));
        EXPECT_EQ(valid, QorIsValidLevel(c.level));
        const char* name = QorLevelName(c.level);
        if (valid) {
            ASSERT_NE(nullptr, name);
            EXPECT_STREQ(c.name, name);
        } else {
            EXPECT_EQ(nullptr, name);
        }

        FilterStages stages;
        if (!valid) {
            try {
                BuildFilterStages(c.level, stages);
                ADD_FAILURE() << "built";
            } catch (int code) {
                EXPECT_EQ(CODEC_ERROR_UNSUPPORTED, code);
            }
            continue;
        }
        BuildFilterStages(c.level, stages);
        for (int i = 0; i < MAX_FILTER_STAGES; ++i) {
            SCOPED_TRACE(i);
            // Order 0 in the table means an empty slot: level 4000 must give stages of order 256
            // and 32 and a null third one.
            ASSERT_EQ(c.orders[i] != 0, stages[i] != nullptr);
            if (stages[i]) {
                EXPECT_EQ(c.orders[i], stages[i]->Order());
            }
        }
    }
}

}  // namespace
