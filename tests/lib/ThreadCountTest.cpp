// Thread counts read from text (the console's -tN and QOR_THREADS share the
// rule) and the default taken from the environment or the affinity mask.
#include <gtest/gtest.h>
#include <sched.h>

#include <cstdlib>
#include <string>

#include "lib/qor.h"

namespace {

// A result of 0 means the text was refused, so no separate error value is needed. Leading zeros
// are accepted ("0008" gives 8), while a sign, a space or a trailing letter refuses the whole
// text. The twenty-digit case would overflow an int and still has to give 0.
TEST(ThreadCount, ParsesDecimalDigitsFromOneTo256Only) {
    struct Case {
        const char* text;
        int count;
    } const cases[] = {
        {"1", 1},   {"8", 8},   {"256", 256}, {"0008", 8},
        {"0", 0},   {"257", 0}, {"300", 0},   {"", 0},
        {"-1", 0},  {"+4", 0},  {" 4", 0},    {"4 ", 0},
        {"abc", 0}, {"4x", 0},  {"0x10", 0},  {"99999999999999999999", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseThreadCount(c.text), c.count) << '"' << c.text << '"';
    EXPECT_EQ(ParseThreadCount(nullptr), 0);
}

// The environment belongs to the whole process, so the fixture puts the variable back after each
// test.
class ThreadCountEnvironment : public ::testing::Test {
protected:
    void SetUp() override {
        const char* value = std::getenv("QOR_THREADS");
        // Kept apart from the text because a variable set to nothing differs from one that is
        // unset.
        m_had = value != nullptr;
        // Copied, since a later setenv may invalidate the pointer from getenv.
        if (value) m_saved = value;
    }
    void TearDown() override {
        if (m_had) {
            setenv("QOR_THREADS", m_saved.c_str(), 1);
        } else {
            unsetenv("QOR_THREADS");
        }
    }

private:
    bool m_had = false;
    std::string m_saved;
};

int AllowedProcessors() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    // Process id 0 asks for the calling thread's own mask.
    EXPECT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    return CPU_COUNT(&allowed);
}

TEST_F(ThreadCountEnvironment, DefaultIsTheEnvironmentWhenValidElseTheAffinityMask) {
    unsetenv("QOR_THREADS");
    EXPECT_EQ(DefaultThreadCount(), AllowedProcessors());
    setenv("QOR_THREADS", "3", 1);
    EXPECT_EQ(DefaultThreadCount(), 3);
    for (const char* bad : {"0", "", "abc", "-2", "1000"}) {
        setenv("QOR_THREADS", bad, 1);
        EXPECT_EQ(DefaultThreadCount(), AllowedProcessors()) << '"' << bad << '"';
    }
}

}  // namespace
