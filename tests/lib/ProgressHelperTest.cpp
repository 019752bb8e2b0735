// Percent done from steps, the once-per-percent callback and the kill flag.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "lib/ProgressHelper.h"

namespace {

// The callback receives nothing but the number, so its calls are collected in a global. The
// fixture empties it before each test; otherwise the counts would include calls from an earlier
// one.
std::vector<int> g_calls;
void Record(int percent) {
    g_calls.push_back(percent);
}

class ProgressHelperTest : public ::testing::Test {
protected:
    void SetUp() override { g_calls.clear(); }
};

TEST_F(ProgressHelperTest, WorkedValues) {
    // The value is (step - 0.5) / total in thousandths of a percent, cut towards zero, and
    // construction counts as step 0. For total 4 that is -0.5 / 4 = -12500, then 0.5 / 4 = 12500
    // and 3.5 / 4 = 87500. For a million steps -0.05 becomes 0. Total 0 skips the division and
    // gives 100000.
    struct Case {
        int total;
        int atConstruction, atStep1, atTotal;
    } cases[] = {
        {0, 100000, 100000, 100000}, {1, -50000, 50000, 50000}, {4, -12500, 12500, 87500},
        {1000, -50, 50, 99949},  // single precision: 999.5 / 1000 does not give 99950
        {1000000, 0, 0, 99999},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.total);
        // 12345 is none of the expected values, so the constructor must have stored one itself.
        int percent = 12345;
        CQORProgressHelper helper(c.total, &percent, nullptr, nullptr);
        EXPECT_EQ(c.atConstruction, percent);
        helper.ReportStep(1, false);
        EXPECT_EQ(c.atStep1, percent);
        helper.ReportStep(c.total, false);
        EXPECT_EQ(c.atTotal, percent);
        // Without the limit, step 9 of 4 would come out as 8.5 / 4, or 212500.
        helper.ReportStep(c.total + 5, false);
        EXPECT_EQ(100000, percent);  // clamped
    }
}

TEST_F(ProgressHelperTest, StepMinusOneAdvancesByOne) {
    int percent = 0;
    CQORProgressHelper helper(4, &percent, nullptr, nullptr);
    helper.ReportStep(2, false);
    // Taken as a real step number, -1 would give -1.5 / 4, or -37500.
    helper.ReportStep(-1, false);
    EXPECT_EQ(62500, percent);  // step 3: 2.5 / 4
}

TEST_F(ProgressHelperTest, TotalZeroCallsBackAtConstructionAndCompletion) {
    CQORProgressHelper helper(0, nullptr, Record, nullptr);
    EXPECT_EQ(std::vector<int>({100000}), g_calls);
    helper.ReportStep(0, false);  // no percent gained since the last call
    EXPECT_EQ(1u, g_calls.size());
    // The value is still 100000, so this second call shows that completion does not depend on a
    // gain.
    helper.ReportComplete();
    EXPECT_EQ(std::vector<int>({100000, 100000}), g_calls);
}

TEST_F(ProgressHelperTest, CallsBackAtMostOncePerPercentButAlwaysOnCompletion) {
    const int total = 20000;
    int percent = 0;
    CQORProgressHelper helper(total, &percent, Record, nullptr);
    EXPECT_TRUE(g_calls.empty());  // -2 is below the first whole percent
    // One percent is 200 steps. Step 200 gives 997, so the first call comes at step 201 with 1002,
    // the next at 401, and so on to 19801: 99 calls. The loop stops short of the last step to
    // leave that to ReportComplete.
    for (int step = 1; step <= total - 1; ++step) helper.ReportStep(step, false);
    ASSERT_EQ(99u, g_calls.size());
    int previous = 0;
    for (int call : g_calls) {
        EXPECT_GE(call - previous, 1000);
        previous = call;
    }
    EXPECT_EQ(99002, g_calls.back());  // step 19801: 19800.5 / 20000
    helper.ReportComplete();           // only 0.97 % more, but forced
    EXPECT_EQ(100u, g_calls.size());
    // Completion reports the last step, 19999.5 / 20000, and so ends just under 100000.
    EXPECT_EQ(99997, g_calls.back());
    EXPECT_EQ(99997, percent);
}

TEST_F(ProgressHelperTest, NullPercentPointerStillCallsBack) {
    CQORProgressHelper helper(1, nullptr, Record, nullptr);
    // Construction stood at -50000 and made no call, so the single entry comes from this step.
    helper.ReportStep(1, false);
    EXPECT_EQ(std::vector<int>({50000}), g_calls);
}

TEST_F(ProgressHelperTest, KillFlagValues) {
    CQORProgressHelper none(10, nullptr, nullptr, nullptr);
    EXPECT_EQ(0, none.PollKillFlag());
    // Whatever the non-zero value, the poll answers -1. The flag value -1 is left out because it
    // means pause: with no second thread to change it, the poll would never return.
    for (int value : {0, 1, 4000, -2}) {
        SCOPED_TRACE(value);
        int flag = value;
        CQORProgressHelper helper(10, nullptr, nullptr, &flag);
        EXPECT_EQ(value == 0 ? 0 : -1, helper.PollKillFlag());
        EXPECT_EQ(value, flag);  // read, never written
    }
}

TEST_F(ProgressHelperTest, PauseWaitsUntilTheFlagChanges) {
    for (int resumeWith : {0, 3}) {
        SCOPED_TRACE(resumeWith);
        int flag = -1;
        CQORProgressHelper helper(10, nullptr, nullptr, &flag);
        std::thread other([&flag, resumeWith] {
            // The delay makes it likely that the poll is already waiting when the flag changes.
            // The expected result does not depend on it.
            std::this_thread::sleep_for(std::chrono::milliseconds(120));
            // The poll reads flag from another thread meanwhile, so a plain store would be a data
            // race.
            __atomic_store_n(&flag, resumeWith, __ATOMIC_RELAXED);
        });
        // It can only return once the other thread has replaced the -1.
        EXPECT_EQ(resumeWith == 0 ? 0 : -1, helper.PollKillFlag());
        // The thread refers to this iteration's flag, so it has to end before the scope does;
        // destroying a std::thread that is still joinable also terminates the program.
        other.join();
    }
}

}  // namespace
