// Sample conversion: the CRC table and frame CRC word, the special-frame
// flags, the stereo transform, the peak, and joining blocks back to bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "codec/SamplePrep.h"
#include "support/TestSupport.h"

namespace {

using qortest::Bytes;

// Bit-by-bit CRC-32, independent of the table.
uint32_t ReferenceCrc32(const unsigned char* p, size_t n) {
    // The register starts at all ones and is inverted on return. JoinBlocks and UpdateCrc work on
    // the bare register, so the tests start it at 0xFFFFFFFF and invert it themselves before
    // comparing.
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        // The reflected form takes the low bit first: shift right, and fold the polynomial in when
        // the bit that fell out was 1.
        for (int b = 0; b < 8; ++b) crc = (crc >> 1) ^ ((crc & 1) ? 0xEDB88320u : 0);
    }
    return ~crc;
}

// Everything one SplitFrame call gives back. peak also carries a value in, since the call raises
// it rather than setting it.
struct Split {
    int result;
    std::vector<int32_t> x, y;
    uint32_t crcWord, flags;
    int32_t peak;
};

// Fills X and Y before a call to show which entries were written. At 1515870810 it is far beyond a
// 24-bit sample or the difference of two (at most 16777215), so converted audio cannot be mistaken
// for it.
const int32_t UNTOUCHED = 0x5A5A5A5A;

// Runs one SplitFrame on a fresh object, with arrays and words preset so that a test can tell
// written from unwritten.
Split RunSplit(const Bytes& pcm, int channels, int bits, int32_t peak = 0) {
    CSamplePrep prep;
    WaveFormat f = qortest::PcmFormat(channels, bits);
    Split s;
    // A block takes at least one byte, so size + 1 entries leave at least one past the last block,
    // even for empty input. The tests read that entry to see that the conversion stopped in time.
    s.x.assign(pcm.size() + 1, UNTOUCHED);
    s.y.assign(pcm.size() + 1, UNTOUCHED);
    // Nonzero starting values show that SplitFrame stores both words outright, also when the right
    // answer is 0, instead of OR-ing bits into what the caller had.
    s.crcWord = 0xDEADBEEF;
    s.flags = 0xDEADBEEF;
    s.peak = peak;
    // data() of an empty vector may be null, and SplitFrame answers a null pointer with 5000. The
    // dummy byte keeps "no bytes" apart from "no buffer".
    static const unsigned char dummy = 0;
    s.result = prep.SplitFrame(pcm.empty() ? &dummy : pcm.data(), int(pcm.size()), &f, s.x.data(),
                               s.y.data(), &s.crcWord, &s.flags, &s.peak);
    return s;
}

TEST(SamplePrep, CrcTableIsTheReflectedCrc32Table) {
    const uint32_t* table = CSamplePrep::CrcTable();
    EXPECT_EQ(table[0], 0u);
    EXPECT_EQ(table[1], 0x77073096u);
    // Index 128 has only bit 7 set: seven shifts bring it down to 1, and the eighth drops it and
    // leaves the bare polynomial.
    EXPECT_EQ(table[128], 0xEDB88320u);
    for (int n = 0; n < 256; ++n) {
        uint32_t crc = uint32_t(n);
        for (int b = 0; b < 8; ++b) crc = (crc >> 1) ^ ((crc & 1) ? 0xEDB88320u : 0);
        ASSERT_EQ(table[n], crc) << "entry " << n;
    }
}

TEST(SamplePrep, SilentSixteenBitStereoBlockCarriesAllFlags) {
    Split s = RunSplit(Bytes{0, 0, 0, 0}, 2, 16);
    EXPECT_EQ(s.result, 0);
    EXPECT_EQ(s.x[0], 0);
    EXPECT_EQ(s.y[0], 0);
    EXPECT_EQ(s.x[1], UNTOUCHED);
    // 7 = 1 (right silent) + 2 (left silent) + 4 (left equals right); two silent channels are also
    // equal.
    EXPECT_EQ(s.flags, 7u);
    EXPECT_EQ(s.crcWord, 0x90A26F8Eu);  // CRC-32 0x2144DF1C >> 1, bit 31 set
}

TEST(SamplePrep, SilenceIsNeverFlaggedOutsideSixteenBits) {
    struct Case {
        const char* name;
        int channels, bits;
        Bytes pcm;
    } cases[] = {
        {"8-bit stereo", 2, 8, {0x80, 0x80}},
        {"8-bit mono", 1, 8, {0x80, 0x80, 0x80}},
        {"24-bit stereo", 2, 24, {0, 0, 0, 0, 0, 0}},
        {"24-bit mono", 1, 24, {0, 0, 0}},
    };
    // Silence in 8-bit audio is the byte 0x80, the middle of the unsigned range, and it decodes to
    // 0 like the zero bytes of 24-bit audio.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Split s = RunSplit(c.pcm, c.channels, c.bits);
        EXPECT_EQ(s.flags, 0u);
        // Comparing the whole word also proves bit 31 clear, because the shift leaves that bit 0
        // and only a nonzero flags word sets it.
        EXPECT_EQ(s.crcWord, ReferenceCrc32(c.pcm.data(), c.pcm.size()) >> 1);
        EXPECT_EQ(s.x[0], 0);
    }
}

// Y = R - L and X = L + Y / 2, the division rounding toward zero. For L = 3, R = -4: Y = -7, Y / 2
// = -3, X = 0; an arithmetic shift would halve -7 to -4 and give X = -1. Joining reverses it with
// L = X - Y / 2 and R = L + Y, so both sides must round alike.
TEST(SamplePrep, StereoTransformTruncatesTowardZeroAndJoinsBack) {
    struct Case {
        int32_t left, right, x, y;
    } cases[] = {
        {3, -4, 0, -7}, {-3, 4, 0, 7}, {-32768, 32767, -1, 65535}, {32767, -32768, 0, -65535},
        {5, 5, 5, 0},
    };
    CSamplePrep prep;
    WaveFormat f = qortest::PcmFormat(2, 16);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "L=" << c.left << " R=" << c.right);
        // Samples are stored low byte first: -4 becomes 0xFC, 0xFF.
        Bytes pcm = {uint8_t(c.left), uint8_t(c.left >> 8), uint8_t(c.right),
                     uint8_t(c.right >> 8)};
        Split s = RunSplit(pcm, 2, 16);
        EXPECT_EQ(s.x[0], c.x);
        EXPECT_EQ(s.y[0], c.y);

        unsigned char out[4];
        uint32_t crc = 0xFFFFFFFFu;
        EXPECT_EQ(1, prep.JoinBlocks(&c.x, &c.y, 1, &f, out, &crc));
        EXPECT_EQ(Bytes(out, out + 4), pcm);
        // Bit 31 is masked off because it reports flags and is no part of the CRC. The pair (5, 5)
        // sets it, as its channels are equal.
        EXPECT_EQ(~crc >> 1, s.crcWord & 0x7FFFFFFFu);
    }
}

TEST(SamplePrep, SixteenBitFlagsFollowEachChannel) {
    struct Case {
        const char* name;
        int channels;
        Bytes pcm;
        // In stereo, bit 0 stands for a silent right channel and bit 1 for a silent left one, the
        // reverse of the sample order; mono uses bit 0. A flag needs the whole frame to qualify:
        // one differing block at the end is enough to lose the 4.
        uint32_t flags;
    } cases[] = {
        {"left silent, right not", 2, {0, 0, 1, 0, 0, 0, 0xFF, 0xFF}, 2},
        {"right silent, left not", 2, {0, 0x80, 0, 0, 0, 0, 0, 0}, 1},
        {"left equals right", 2, {7, 0, 7, 0, 0xF0, 0xFF, 0xF0, 0xFF}, 4},
        {"equal except the last block", 2, {7, 0, 7, 0, 1, 0, 2, 0}, 0},
        {"mono silent", 1, {0, 0, 0, 0}, 1},
        {"mono not silent", 1, {0, 0, 0, 0x80}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Split s = RunSplit(c.pcm, c.channels, 16);
        EXPECT_EQ(s.flags, c.flags);
        uint32_t crc = ReferenceCrc32(c.pcm.data(), c.pcm.size()) >> 1;
        // The CRC gives up its lowest bit to make room for bit 31, which says whether flags is
        // nonzero.
        EXPECT_EQ(s.crcWord, crc | (c.flags ? 0x80000000u : 0));
    }
}

TEST(SamplePrep, SamplesAreDecodedPerWidth) {
    struct Case {
        const char* name;
        int bits;
        Bytes pcm;
        int32_t sample;
    } cases[] = {
        {"8-bit minimum", 8, {0x00}, -128},
        {"8-bit maximum", 8, {0xFF}, 127},
        {"16-bit minimum", 16, {0x00, 0x80}, -32768},
        {"16-bit -2", 16, {0xFE, 0xFF}, -2},
        {"24-bit minimum", 24, {0x00, 0x00, 0x80}, -8388608},
        {"24-bit maximum", 24, {0xFF, 0xFF, 0x7F}, 8388607},
        {"24-bit -1", 24, {0xFF, 0xFF, 0xFF}, -1},
        {"24-bit high bytes matter", 24, {0x01, 0x02, 0x03}, 0x030201},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Split s = RunSplit(c.pcm, 1, c.bits);
        EXPECT_EQ(s.x[0], c.sample);
        EXPECT_EQ(s.y[0], UNTOUCHED);  // mono leaves Y alone
        // The lowest sample has a magnitude one above the highest: -8388608 gives a peak of
        // 8388608, which needs more than a signed 24-bit value to hold.
        EXPECT_EQ(s.peak, c.sample < 0 ? -c.sample : c.sample);
    }
}

TEST(SamplePrep, TrailingPartialBlockIsIgnored) {
    Bytes whole = {1, 0, 2, 0, 3, 0, 4, 0};
    Bytes withTail = whole;
    // Eleven bytes at four per block still make two blocks. The three left over must stay out of
    // the CRC as well as out of the arrays.
    withTail.insert(withTail.end(), {9, 9, 9});
    Split a = RunSplit(whole, 2, 16);
    Split b = RunSplit(withTail, 2, 16);
    EXPECT_EQ(b.crcWord, a.crcWord);
    EXPECT_EQ(b.x[1], a.x[1]);
    EXPECT_EQ(b.x[2], UNTOUCHED);
    EXPECT_EQ(b.y[2], UNTOUCHED);
}

TEST(SamplePrep, EmptyRunCountsAsSilent) {
    struct Case {
        const char* name;
        int channels, bits;
        Bytes pcm;
        // The CRC of no bytes is 0, so the word holds just the flag bit: 0x80000000 at 16 bits,
        // where an empty run sets the silence flags, and 0 at 24 bits, where none are set.
        uint32_t flags, crcWord;
    } cases[] = {
        {"16-bit mono, no bytes", 1, 16, {}, 1, 0x80000000u},
        {"16-bit mono, one byte", 1, 16, {0x55}, 1, 0x80000000u},
        {"16-bit stereo, three bytes", 2, 16, {1, 2, 3}, 7, 0x80000000u},
        {"24-bit stereo, five bytes", 2, 24, {1, 2, 3, 4, 5}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Split s = RunSplit(c.pcm, c.channels, c.bits, 0);
        EXPECT_EQ(s.result, 0);
        EXPECT_EQ(s.flags, c.flags);
        EXPECT_EQ(s.crcWord, c.crcWord);
        EXPECT_EQ(s.x[0], UNTOUCHED);
        EXPECT_EQ(s.peak, 0);
    }
}

TEST(SamplePrep, PeakIsRaisedByEitherChannelButNeverLowered) {
    // Left 500, right -700 (16-bit stereo).
    Bytes pcm = {0xF4, 0x01, 0x44, 0xFD};
    // The result is the largest of the incoming peak, |500| and |-700|, which lets a caller carry
    // one peak through many frames.
    EXPECT_EQ(RunSplit(pcm, 2, 16, 0).peak, 700);
    EXPECT_EQ(RunSplit(pcm, 2, 16, 1000).peak, 1000);
    // The peak follows the channels, not X or Y (|Y| here is 1200).
    EXPECT_EQ(RunSplit(pcm, 2, 16, 699).peak, 700);
    // Mono: 500 entering as 1000 stays 1000.
    EXPECT_EQ(RunSplit(Bytes{0xF4, 0x01}, 1, 16, 1000).peak, 1000);
    // A run long enough for vector code, its peak in one channel's block
    // in the middle: 64-bit ARM code once lost it.
    for (int channel = 0; channel < 2; ++channel) {
        for (int bits : {8, 16, 24}) {
            SCOPED_TRACE(testing::Message() << "channel " << channel << ", " << bits << " bits");
            const int sampleBytes = bits / 8;
            Bytes run = qortest::NoisePcm(2, bits, 10, 5, 30);
            // Block 7 of 10, two samples to a block: for channel 1 at 24 bits the sample starts at
            // byte (14 + 1) * 3 = 45.
            unsigned char* sample = run.data() + (7 * 2 + channel) * sampleBytes;
            for (int k = 0; k < sampleBytes; ++k) sample[k] = 0;
            // Only the top byte is nonzero. At 8 bits, 8 - 128 = -120; at 16 bits, 0xB000 is
            // -20480; at 24 bits, 0xB00000 is -5242880, or -20480 << 8. Each stands well above the
            // noise amplitude of 30.
            sample[sampleBytes - 1] = bits == 8 ? 8 : 0xB0;  // -120 or -20480 << (bits - 16)
            const int32_t peak = bits == 8 ? 120 : 20480 << (bits - 16);
            EXPECT_EQ(RunSplit(run, 2, bits).peak, peak);
        }
    }
}

TEST(SamplePrep, MissingInputsAndUnsupportedFormats) {
    CSamplePrep prep;
    WaveFormat f = qortest::PcmFormat(2, 16);
    unsigned char pcm[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    int32_t x[4] = {UNTOUCHED, UNTOUCHED, UNTOUCHED, UNTOUCHED};
    int32_t y[4] = {UNTOUCHED, UNTOUCHED, UNTOUCHED, UNTOUCHED};
    uint32_t crcWord = 11, flags = 12;
    int32_t peak = 13;
    // A missing buffer or format returns 5000 and leaves the outputs as they were, which the odd
    // starting values 11, 12 and 13 make visible.
    EXPECT_EQ(prep.SplitFrame(nullptr, 12, &f, x, y, &crcWord, &flags, &peak), 5000);
    EXPECT_EQ(prep.SplitFrame(pcm, 12, nullptr, x, y, &crcWord, &flags, &peak), 5000);
    EXPECT_EQ(crcWord, 11u);
    EXPECT_EQ(flags, 12u);
    EXPECT_EQ(peak, 13);
    EXPECT_EQ(x[0], UNTOUCHED);

    struct Case {
        int channels, bits;
    } unsupported[] = {{3, 16}, {0, 16}, {2, 12}, {1, 32}, {2, 0}, {1, 0}};
    for (const Case& c : unsupported) {
        SCOPED_TRACE(testing::Message() << c.channels << " channels, " << c.bits << " bits");
        WaveFormat u = qortest::PcmFormat(c.channels, c.bits);
        // An unsupported format is a different case from a missing one: the call returns 0, clears
        // the CRC word and the flags, and leaves the peak and the arrays alone.
        EXPECT_EQ(prep.SplitFrame(pcm, 12, &u, x, y, &crcWord, &flags, &peak), 0);
        EXPECT_EQ(crcWord, 0u);
        EXPECT_EQ(flags, 0u);
        EXPECT_EQ(peak, 13);
        EXPECT_EQ(x[0], UNTOUCHED);
        EXPECT_EQ(y[0], UNTOUCHED);

        unsigned char out[8] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
        uint32_t crc = 0x12345678u;
        const int32_t one = 1, two = 2;
        // JoinBlocks returns the number of blocks it wrote here, so 0 is the refusal, with buffer
        // and running CRC unchanged.
        EXPECT_EQ(0, prep.JoinBlocks(&one, &two, 1, &u, out, &crc));
        EXPECT_EQ(crc, 0x12345678u);
        EXPECT_EQ(out[0], 0xAA);
    }
}

TEST(SamplePrep, JoiningOutOfRangeSixteenBitStereoWritesNothing) {
    CSamplePrep prep;
    WaveFormat f = qortest::PcmFormat(2, 16);
    struct Case {
        const char* name;
        int32_t x, y;
    } cases[] = {
        {"left above", 32768, 0},    {"left below", -32769, 0},
        {"right above", 32767, 2},    // L = 32766, R = 32768
        {"right below", -32768, -2},  // L = -32767, R = -32769
        {"huge side", 0, 1 << 30},
    };
    // The range check applies to the rebuilt L and R, not to X and Y: X = 32767 is a legal sample,
    // yet with Y = 2 it gives R = 32768. The huge side gives L = -536870912 and R = 536870912.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unsigned char out[4] = {0xAA, 0xBB, 0xCC, 0xDD};
        uint32_t crc = 0x12345678u;
        EXPECT_EQ(0, prep.JoinBlocks(&c.x, &c.y, 1, &f, out, &crc));
        // A refused block must not advance the CRC, or the register would cover bytes that were
        // not written.
        EXPECT_EQ(crc, 0x12345678u);
        EXPECT_EQ(Bytes(out, out + 4), (Bytes{0xAA, 0xBB, 0xCC, 0xDD}));
    }
    // The same values in 24-bit audio are legal.
    WaveFormat f24 = qortest::PcmFormat(2, 24);
    unsigned char out[6];
    uint32_t crc = 0xFFFFFFFFu;
    // With Y = 0 both channels equal X, and 32768 is stored as 00 80 00 in each.
    const int32_t x = 32768, y = 0;
    EXPECT_EQ(1, prep.JoinBlocks(&x, &y, 1, &f24, out, &crc));
    EXPECT_EQ(Bytes(out, out + 6), (Bytes{0x00, 0x80, 0x00, 0x00, 0x80, 0x00}));
}

TEST(SamplePrep, JoiningZeroWritesASilentBlock) {
    CSamplePrep prep;
    struct Case {
        int channels, bits;
        Bytes silent;
    } cases[] = {
        {1, 8, {0x80}},        {2, 8, {0x80, 0x80}}, {1, 16, {0, 0}},
        {2, 16, {0, 0, 0, 0}}, {1, 24, {0, 0, 0}},   {2, 24, {0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << " channels, " << c.bits << " bits");
        WaveFormat f = qortest::PcmFormat(c.channels, c.bits);
        unsigned char out[8];
        // The largest block here is 6 bytes, so the 8-byte buffer keeps at least one filler byte
        // behind it for the overrun check.
        std::fill(out, out + 8, 0xAA);
        uint32_t crc = 0xFFFFFFFFu;
        const int32_t zero = 0;
        EXPECT_EQ(1, prep.JoinBlocks(&zero, &zero, 1, &f, out, &crc));
        EXPECT_EQ(Bytes(out, out + c.silent.size()), c.silent);
        EXPECT_EQ(out[c.silent.size()], 0xAA);  // exactly one block written
        EXPECT_EQ(~crc, ReferenceCrc32(c.silent.data(), c.silent.size()));
    }
}

TEST(SamplePrep, SplitThenJoinRestoresEveryLayoutAndSlicesSplitAlike) {
    const int blocks = 2000;
    for (int channels = 1; channels <= 2; ++channels) {
        for (int bits : {8, 16, 24}) {
            SCOPED_TRACE(testing::Message() << channels << " channels, " << bits << " bits");
            // The highest sample of the width: 127, 32767 or 8388607.
            int amplitude = (1 << (bits - 1)) - 1;
            Bytes pcm = qortest::NoisePcm(channels, bits, blocks, 17u * bits + channels, amplitude);
            // Extremes at the front: (max, min) then (min, max) in stereo.
            const int sampleBytes = bits / 8;
            // Opposite extremes in one block give the widest Y of either sign, for example -65535
            // and then 65535 at 16 bits. In mono the same four samples are four blocks.
            const bool isMax[4] = {true, false, false, true};
            for (int s = 0; s < 4; ++s) {
                for (int k = 0; k < sampleBytes; ++k) {
                    bool top = k == sampleBytes - 1;
                    unsigned char b = isMax[s] ? (top ? 0x7F : 0xFF) : (top ? 0x80 : 0x00);
                    if (bits == 8) b = isMax[s] ? 0xFF : 0x00;  // unsigned bytes
                    pcm[s * sampleBytes + k] = b;
                }
            }
            Split s = RunSplit(pcm, channels, bits);
            ASSERT_EQ(s.result, 0);
            EXPECT_EQ(s.crcWord & 0x7FFFFFFFu, ReferenceCrc32(pcm.data(), pcm.size()) >> 1);
            // The lowest sample planted at the front decides the peak: amplitude + 1, such as
            // 32768 at 16 bits.
            EXPECT_EQ(s.peak, amplitude + 1);

            CSamplePrep prep;
            WaveFormat f = qortest::PcmFormat(channels, bits);
            // The frame scanned whole and converted slice by slice, over
            // uneven slices, gives the same words and arrays.
            uint32_t crcWord = 0, flags = 0;
            int32_t peak = 0;
            // ScanFrame yields the words and the peak without filling X and Y; SplitBlocks fills
            // the arrays and touches none of the words. Together they must equal one SplitFrame.
            ASSERT_EQ(0, prep.ScanFrame(pcm.data(), int(pcm.size()), &f, &crcWord, &flags, &peak));
            EXPECT_EQ(crcWord, s.crcWord);
            EXPECT_EQ(flags, s.flags);
            EXPECT_EQ(peak, s.peak);
            std::vector<int32_t> x(blocks), y(blocks);
            // Slices of 1, 4, 13, 40, 121, 364 and 1093 blocks reach block 1636, and min cuts the
            // next, 3280, to the 364 that remain. The input pointer stays at the frame start and
            // first selects the block, while the output pointers are moved by the caller.
            for (int first = 0, n = 1; first < blocks; first += n, n = n * 3 + 1)
                CSamplePrep::SplitBlocks(pcm.data(), first, std::min(n, blocks - first), &f,
                                         x.data() + first, y.data() + first);
            EXPECT_TRUE(std::equal(x.begin(), x.end(), s.x.begin()));
            // In mono s.y still holds UNTOUCHED while y began as zeros, so comparing them would
            // fail for no reason.
            if (channels == 2) {
                EXPECT_TRUE(std::equal(y.begin(), y.end(), s.y.begin()));
            }

            int blockBytes = channels * sampleBytes;
            Bytes joined(pcm.size());
            uint32_t crc = 0xFFFFFFFFu;
            for (int i = 0; i < blocks; ++i) {
                // One block per call, with crc carried from call to call, must end at the same
                // value as the CRC of the whole frame.
                ASSERT_EQ(1, prep.JoinBlocks(&s.x[i], &s.y[i], 1, &f,
                                             joined.data() + i * blockBytes, &crc));
            }
            EXPECT_EQ(joined, pcm);
            EXPECT_EQ(~crc >> 1, s.crcWord & 0x7FFFFFFFu);
        }
    }
}

}  // namespace

// Frames are split and joined on several threads while other threads build
// their own CSamplePrep: the CRC tables must never be written after start.
// The thread sanitizer run of this test is what catches a table refill.
TEST(SamplePrepThreads, BuildingOneWhileAnotherThreadRunsTheCrcIsSafe) {
    const std::vector<unsigned char> bytes(4096, 0x5A);
    // Computed before the second thread exists, so it is a result no concurrent construction can
    // have disturbed.
    const uint32_t expected = CSamplePrep::UpdateCrc(0xFFFFFFFFu, bytes.data(), bytes.size());
    std::atomic<bool> started{false}, stop{false};
    std::atomic<int> wrong{0};
    std::thread reader([&] {
        while (!stop) {
            // A table entry caught half rebuilt would change the CRC of the 4096 bytes and be
            // counted here.
            if (CSamplePrep::UpdateCrc(0xFFFFFFFFu, bytes.data(), bytes.size()) != expected)
                ++wrong;
            // Set after a full pass, so the constructions below begin only once the reader is in
            // its loop.
            started = true;
        }
    });
    while (!started) std::this_thread::yield();
    for (int i = 0; i < 200; ++i) CSamplePrep prep;
    stop = true;
    // The join comes before the count is read, so that the reader's last pass is included.
    reader.join();
    EXPECT_EQ(0, wrong.load());
}
