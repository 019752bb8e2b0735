// The checks that a compressed file's parts fit together: stored WAV headers
// as the WAV input source writes them into a file, and the word arithmetic
// of where the frame data ends.
#include <gtest/gtest.h>

#include <cstring>

#include "format/LayoutCheck.h"
#include "lib/ErrorCodes.h"
#include "support/TestSupport.h"

using qortest::Bytes;

namespace {

// 16-bit stereo at 44100 with 100 blocks of audio.
qortest::WavSpec BaseSpec() {
    qortest::WavSpec spec;
    spec.pcm = Bytes(400, 0);
    return spec;
}

int Check(const Bytes& header, int64_t dataBytes = 400) {
    return CheckStoredWavHeader(header.data(), static_cast<int>(header.size()), 2, 44100, 16,
                                dataBytes);
}

}  // namespace

TEST(LayoutCheck, AcceptsEveryHeaderTheInputSourceReads) {
    struct Case {
        const char* name;
        qortest::WavSpec spec;
    };
    std::vector<Case> cases;
    cases.push_back({"plain", BaseSpec()});
    {
        Case c{"chunks before and after fmt", BaseSpec()};
        c.spec.chunksBeforeFmt = qortest::Chunk("JUNK", Bytes(28, 0));
        c.spec.chunksAfterFmt = qortest::Chunk("LIST", Bytes(10, 'x'));
        cases.push_back(c);
    }
    {
        Case c{"fmt with an extension", BaseSpec()};
        c.spec.fmtExtra = {0, 0};
        cases.push_back(c);
    }
    {
        Case c{"odd chunk with its pad byte", BaseSpec()};
        c.spec.chunksAfterFmt = qortest::Chunk("note", Bytes(3, 'n'));
        c.spec.chunksAfterFmt.push_back(0);
        cases.push_back(c);
    }
    {
        Case c{"odd chunk without its pad byte", BaseSpec()};
        c.spec.chunksAfterFmt = qortest::Chunk("note", Bytes(3, 'n'));
        cases.push_back(c);
    }
    {
        Case c{"odd chunk before fmt, padded", BaseSpec()};
        c.spec.chunksBeforeFmt = qortest::Chunk("bext", Bytes(5, 'b'));
        c.spec.chunksBeforeFmt.push_back(0);
        cases.push_back(c);
    }
    {
        Case c{"extensible naming PCM", BaseSpec()};
        c.spec.formatTag = 0xFFFE;
        c.spec.fmtExtra = qortest::Extension(16, 3);
        cases.push_back(c);
    }
    {
        Case c{"streaming data size", BaseSpec()};
        c.spec.dataSizeField = 0xFFFFFFFF;
        cases.push_back(c);
    }
    {
        Case c{"a data chunk before fmt is passed over", BaseSpec()};
        c.spec.chunksBeforeFmt = qortest::Chunk("data", Bytes(4, 1));
        cases.push_back(c);
    }
    {
        Case c{"a second fmt after the first is passed over", BaseSpec()};
        c.spec.chunksAfterFmt = qortest::Chunk("fmt ", Bytes(16, 0));
        cases.push_back(c);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ERROR_SUCCESS, Check(qortest::WavHeaderOf(c.spec)));
    }
    EXPECT_EQ(ERROR_SUCCESS, CheckStoredWavHeader(nullptr, 0, 2, 44100, 16, 400));

    // 8-bit mono of an odd size: the data size is odd, the pad byte is trailer.
    qortest::WavSpec odd;
    odd.channels = 1;
    odd.bits = 8;
    odd.sampleRate = 8000;
    odd.pcm = Bytes(7, 128);
    odd.trailer = {0};
    const Bytes header = qortest::WavHeaderOf(odd);
    EXPECT_EQ(ERROR_SUCCESS,
              CheckStoredWavHeader(header.data(), static_cast<int>(header.size()), 1, 8000, 8, 7));
}

TEST(LayoutCheck, RefusesHeadersThatDisagreeOrDoNotParse) {
    const Bytes good = qortest::WavHeaderOf(BaseSpec());
    // Offsets in the plain header: fmt body at 20, data chunk at 36.
    struct Case {
        const char* name;
        size_t offset;
        unsigned char value;
    } cases[] = {
        {"RIFF magic", 0, 'X'},
        {"WAVE magic", 9, 'X'},
        {"fmt id", 13, 'X'},
        {"fmt size below 16", 16, 15},
        {"format tag", 20, 3},
        {"channels", 22, 1},
        {"sample rate", 25, 0xAD},
        {"bits per sample", 34, 24},
        {"data id", 36, 'D'},
        {"data size", 40, 0x91},
        {"data size one block short", 40, 0x8C},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes header = good;
        ASSERT_LT(c.offset, header.size());
        header[c.offset] = c.value;
        EXPECT_EQ(ERROR_INVALID_INPUT_FILE, Check(header));
    }

    struct Framing {
        const char* name;
        Bytes header;
    } framings[] = {
        {"bytes after the data chunk's header",
         [&] {
             Bytes h = good;
             h.push_back(0);
             return h;
         }()},
        {"cut inside the data chunk's header", Bytes(good.begin(), good.end() - 1)},
        {"cut inside fmt", Bytes(good.begin(), good.begin() + 30)},
        {"only RIFF and WAVE", Bytes(good.begin(), good.begin() + 12)},
    };
    for (const Framing& f : framings) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(ERROR_INVALID_INPUT_FILE, Check(f.header));
    }

    for (uint32_t subformat : {3u, 1u}) {
        // Float, and PCM whose extension is cut short by the chunk's size.
        qortest::WavSpec spec = BaseSpec();
        spec.formatTag = 0xFFFE;
        spec.fmtExtra = qortest::Extension(16, 3, subformat);
        if (subformat == 1) spec.fmtExtra.resize(10);
        SCOPED_TRACE(subformat);
        EXPECT_EQ(ERROR_INVALID_INPUT_FILE, Check(qortest::WavHeaderOf(spec)));
    }

    qortest::WavSpec spec = BaseSpec();
    spec.chunksAfterFmt = qortest::Chunk("LIST", Bytes(10, 'x'));
    Bytes walked = qortest::WavHeaderOf(spec);
    walked[40] = 11;  // LIST size: the walk misses the data chunk
    EXPECT_EQ(ERROR_INVALID_INPUT_FILE, Check(walked));
    walked[40] = 10;
    walked[43] = 0x80;  // a size with bit 31 set is refused, not skipped
    EXPECT_EQ(ERROR_INVALID_INPUT_FILE, Check(walked));
}

TEST(LayoutCheck, FrameRegionIsWholeWordsAfterTheLastFrameStart) {
    struct Case {
        int64_t first, last, trailer;
        bool fits;
    } cases[] = {
        {100, 100, 116, true},    {100, 5000, 9000, true}, {100, 100, 104, true},
        {100, 100, 103, false},   {100, 100, 117, false},  {100, 5000, 4998, false},
        {100, 5000, 5000, false}, {-1, 100, 200, false},   {200, 100, 300, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << " " << c.last << " " << c.trailer);
        EXPECT_EQ(c.fits, FrameRegionFits(c.first, c.last, c.trailer));
    }
}

TEST(LayoutCheck, FrameEndsMeetTheNextPartWhereTheWriterPutIt) {
    // Frames start at 1000; the last frame's coded part ends at 1000 + coded.
    struct Case {
        int version;
        int64_t coded;
        int64_t trailerAfter;  // bytes from the first frame's start
        bool fits;
    } cases[] = {
        // The current flush: to the end of the last word, one zero word more
        // when the coded part ends on a word boundary.
        {3960, 13, 16, true},
        {3960, 14, 16, true},
        {3960, 15, 16, true},
        {3960, 16, 20, true},
        {3960, 16, 16, false},
        {3960, 13, 20, false},
        {3960, 13, 12, false},
        {3951, 12, 16, true},
        {3951, 12, 12, false},
        // Older streams: any word end from the coded end up to the flush of
        // the two closing bytes their decoder steps back over.
        {3950, 12, 12, true},
        {3950, 12, 16, true},
        {3950, 12, 20, false},
        {3950, 14, 16, true},
        {3950, 14, 20, true},
        {3950, 14, 24, false},
        {3930, 13, 16, true},
        {3930, 13, 20, false},
        {3930, 13, 12, false},
        {3930, 15, 16, true},
        {3930, 15, 20, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.version << " " << c.coded << " " << c.trailerAfter);
        EXPECT_EQ(c.fits,
                  FrameEndFits(c.version, 1000, 1000 + c.coded, 1000 + c.trailerAfter, true));
    }
    // A frame before the last ends exactly where the next one starts.
    EXPECT_TRUE(FrameEndFits(3960, 1000, 5013, 5013, false));
    EXPECT_FALSE(FrameEndFits(3960, 1000, 5013, 5014, false));
    EXPECT_FALSE(FrameEndFits(3940, 1000, 5013, 5012, false));
    EXPECT_FALSE(FrameEndFits(3960, 1000, 999, 1004, true));
}
