// CStreamEnd over a pipe in memory: the end arrives once, within its bound,
// with the stream's size and the tag found there, and its verdict sticks,
// also one given after it arrived.
#include <gtest/gtest.h>

#include <cstring>

#include "format/MetaTag.h"
#include "format/StreamEnd.h"
#include "io/StreamInputIO.h"
#include "lib/ErrorCodes.h"
#include "support/MemoryIO.h"
#include "support/TagTailWriter.h"
#include "support/TestSupport.h"

using qortest::Bytes;

namespace {

// Several read pieces of "frames" followed by an own tag holding one field.
Bytes TaggedStream() {
    qortest::CMemoryIO io(Bytes(300000, 0x5A));
    {
        CTagTailWriter tag(&io, true);
        EXPECT_EQ(0, tag.SetField("Title", "end"));
        EXPECT_EQ(0, tag.Save(false));
    }
    return io.bytes();
}

}  // namespace

TEST(StreamEnd, ArrivesOnceWithinItsBoundAndKeepsItsVerdict) {
    const Bytes stream = TaggedStream();
    const int64_t size = static_cast<int64_t>(stream.size());
    struct Case {
        const char* name;
        int64_t lastFrameStart;
        int64_t tailBytes;
        int refusal;  // given after the end arrived
        int verdict;
    } cases[] = {
        {"within the bound", 290000, size - 290000, 0, 0},
        // The bound is kept to within a read piece of the stream.
        {"far over the bound", 1000, 1000, 0, ERROR_INPUT_FILE_TOO_LARGE},
        {"refused afterwards", 290000, size, ERROR_INVALID_INPUT_FILE, ERROR_INVALID_INPUT_FILE},
        {"refused after a refusal", 1000, 1000, ERROR_INVALID_INPUT_FILE,
         ERROR_INPUT_FILE_TOO_LARGE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qortest::CMemoryPipeIO pipe(stream);
        CStreamInputIO input(&pipe, false);
        CStreamEnd end(&input);
        end.Refuse(ERROR_INVALID_INPUT_FILE);  // before it arrived: nothing to refuse
        EXPECT_FALSE(end.Arrived());
        EXPECT_EQ(0, end.Result());
        EXPECT_EQ(-1, end.StreamBytes());
        EXPECT_EQ(nullptr, end.Tag());

        const int arrived = end.Arrive(c.lastFrameStart, c.tailBytes);
        end.Refuse(c.refusal);
        EXPECT_TRUE(end.Arrived());
        EXPECT_EQ(c.verdict, end.Result());
        EXPECT_EQ(c.verdict == 0 ? size : -1, end.StreamBytes());
        // Asked again, nothing more is read and the verdict stands.
        EXPECT_EQ(c.verdict, end.Arrive(0, size));
        if (arrived != 0) continue;
        ASSERT_NE(nullptr, end.Tag());
        char title[16];
        int capacity = sizeof title;
        EXPECT_EQ(0, end.Tag()->GetFieldText("Title", title, &capacity));
        EXPECT_STREQ("end", title);
    }
}
