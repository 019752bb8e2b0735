// CPrefixIO over an in-memory file: reads stop at the end of the view,
// seeks from the end count from there, and nothing can be changed.
#include <gtest/gtest.h>

#include "io/PrefixIO.h"
#include "support/MemoryIO.h"

TEST(PrefixIO, EndsWhereTheViewEnds) {
    qortest::CMemoryIO file;
    const unsigned char bytes[] = {1, 2, 3, 4, 5, 6, 7, 8};
    unsigned written = 0;
    ASSERT_EQ(0, file.Write(bytes, sizeof bytes, &written));
    CPrefixIO view(&file, 5);
    EXPECT_EQ(5, view.Length());

    unsigned char got[8] = {};
    unsigned read = 0;
    ASSERT_EQ(0, view.Seek(-2, SEEK_FROM_END));
    EXPECT_EQ(3, view.Tell());
    ASSERT_EQ(0, view.Read(got, sizeof got, &read));
    EXPECT_EQ(2u, read);
    EXPECT_EQ(4, got[0]);
    EXPECT_EQ(5, got[1]);
    ASSERT_EQ(0, view.Read(got, sizeof got, &read));
    EXPECT_EQ(0u, read);
    EXPECT_NE(0, view.Seek(-6, SEEK_FROM_END));
    EXPECT_NE(0, view.Seek(1, SEEK_FROM_END));

    EXPECT_NE(0, view.Write(bytes, 1, &written));
    EXPECT_EQ(0u, written);
    EXPECT_NE(0, view.TruncateHere());
    EXPECT_EQ(8, file.Length());
}
