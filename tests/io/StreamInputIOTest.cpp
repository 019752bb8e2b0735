// CStreamInputIO over a pipe-like stream in memory: forward seeks read on,
// steps back reach only the kept bytes, and the end is held up to a bound.
#include <gtest/gtest.h>

#include "io/StreamInputIO.h"
#include "lib/ErrorCodes.h"
#include "support/MemoryIO.h"
#include "support/TestSupport.h"

using qortest::Bytes;

namespace {

// i * 13 alone repeats every 256 bytes, so i / 251 shifts the pattern along: byte 0 is 0 and byte
// 256 is 3328 + 1, stored as 1. Data read from a wrong offset then does not pass for the right
// data.
Bytes Counting(size_t count) {
    Bytes out(count);
    for (size_t i = 0; i < count; ++i) out[i] = static_cast<unsigned char>(i * 13 + i / 251);
    return out;
}

}  // namespace

TEST(StreamInputIO, SeeksForwardAndBackWithinWhatIsKept) {
    const int kept = CStreamInputIO::KEPT_BYTES;
    const Bytes bytes = Counting(static_cast<size_t>(3 * kept + 1000));
    qortest::CMemoryPipeIO pipe(bytes);
    CStreamInputIO io(&pipe, false);
    EXPECT_EQ(0, io.Tell());
    // The steps build on each other. After the forward seek and its 16 bytes the position is 2 *
    // kept + 16, so kept + 16 is exactly the furthest step back allowed. Position 1000 is then out
    // of reach.
    struct Step {
        const char* name;
        int seekTo;  // from the start; -1: no seek
        int result;
        unsigned read;
    } steps[] = {
        {"read from the start", -1, 0, 100},
        {"back to the start", 0, 0, 10},
        {"forward past what was read", 2 * kept, 0, 16},
        {"back by the kept bytes", kept + 16, 0, 8},
        {"back to where the forward seek started", 1000, -1, 4},
        {"beyond the end", 3 * kept + 5000, 0, 4},
        {"back to the last bytes", 3 * kept + 990, 0, 64},
    };
    // Follows the position the stream should have. A refused seek leaves it unchanged, so the 4
    // bytes after the failed step must continue from kept + 24.
    int expected = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        if (s.seekTo >= 0) {
            EXPECT_EQ(s.result, io.Seek(s.seekTo, SEEK_FROM_START));
            if (s.result == 0) expected = s.seekTo;
        }
        EXPECT_EQ(expected, io.Tell());
        Bytes buffer(s.read);
        unsigned got = 0;
        EXPECT_EQ(0, io.Read(buffer.data(), s.read, &got));
        // Beyond the end nothing is available and the read must succeed with 0 bytes. In the last
        // step, 10 bytes remain of the 64 asked for.
        const size_t available =
            expected < static_cast<int>(bytes.size()) ? bytes.size() - size_t(expected) : 0;
        ASSERT_EQ(std::min<size_t>(s.read, available), got);
        EXPECT_TRUE(Bytes(bytes.begin() + expected, bytes.begin() + expected + got) ==
                    Bytes(buffer.begin(), buffer.begin() + got));
        expected += static_cast<int>(got);
    }
    EXPECT_TRUE(io.AtEnd());
    EXPECT_EQ(static_cast<int>(bytes.size()), io.Length());
    EXPECT_EQ(-1, io.Create("x"));
    unsigned written = 5;
    EXPECT_EQ(ERROR_IO_WRITE, io.Write(bytes.data(), 1, &written));
    EXPECT_EQ(0u, written);
}

TEST(StreamInputIO, TheEndIsHeldUpToItsBound) {
    const Bytes bytes = Counting(500000);
    qortest::CMemoryPipeIO pipe(bytes);
    CStreamInputIO io(&pipe, false);
    ASSERT_EQ(0, io.Seek(100000, SEEK_FROM_START));
    // The limit is below the 500000 bytes of the stream, so the end cannot be held. Length then
    // fails, and so does a seek that counts from the end.
    io.SetTailLimit(400000);
    EXPECT_EQ(-1, io.Length()) << "the stream goes on after the limit";
    EXPECT_TRUE(io.TailTooLarge());
    EXPECT_EQ(-1, io.Seek(-10, SEEK_FROM_END));

    qortest::CMemoryPipeIO again(bytes);
    CStreamInputIO held(&again, false);
    ASSERT_EQ(0, held.Seek(100000, SEEK_FROM_START));
    // A limit equal to the stream's size is enough, so the bound is inclusive.
    held.SetTailLimit(500000);
    EXPECT_EQ(500000, held.Length());
    EXPECT_EQ(100000, held.Tell()) << "the position stays";
    // This is position 499872, so the buffer of 200 gets only the last 128 bytes.
    ASSERT_EQ(0, held.Seek(-128, SEEK_FROM_END));
    unsigned char tail[200];
    unsigned got = 0;
    EXPECT_EQ(0, held.Read(tail, sizeof tail, &got));
    ASSERT_EQ(128u, got);
    EXPECT_TRUE(Bytes(bytes.end() - 128, bytes.end()) == Bytes(tail, tail + 128));
    EXPECT_EQ(0, held.Seek(100000, SEEK_FROM_START)) << "the held end reaches back to here";
}
