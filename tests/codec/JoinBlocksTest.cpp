// Joining many blocks at once and the CRC over a run of bytes: the same
// bytes and CRC register as joining block by block, for every layout, and
// the stop before a 16-bit stereo block that does not fit.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "codec/SamplePrep.h"
#include "support/JoinReference.h"
#include "support/TestSupport.h"

namespace {

using qortest::Bytes;

const unsigned char UNTOUCHED = 0xEE;

// What the block-at-a-time reference writes for the blocks before the first
// it refuses, and the index of that block (blocks when it refuses none).
struct OneByOne {
    Bytes bytes;
    uint32_t crc;
    int written;
};

OneByOne JoinOneByOne(const std::vector<int32_t>& x, const std::vector<int32_t>& y,
                      const WaveFormat& f) {
    OneByOne r{Bytes(x.size() * f.blockAlign, UNTOUCHED), 0x12345678u, 0};
    for (size_t i = 0; i < x.size(); ++i, ++r.written) {
        if (!qortest::JoinBlockReference(x[i], y[i], f, r.bytes.data() + i * f.blockAlign, &r.crc))
            break;
    }
    return r;
}

TEST(JoinBlocks, WritesWhatTheReferenceWritesForEveryLayout) {
    std::mt19937 random(17);
    const int BLOCKS = 301;  // odd, so the CRC's eight-byte steps leave a tail
    for (int channels : {1, 2}) {
        for (int bits : {8, 16, 24}) {
            SCOPED_TRACE(std::to_string(channels) + " channels, " + std::to_string(bits) + " bits");
            const WaveFormat f = qortest::PcmFormat(channels, bits);
            const int32_t limit = int32_t(1) << (bits - 1);
            std::vector<int32_t> x(BLOCKS), y(BLOCKS);
            for (int i = 0; i < BLOCKS; ++i) {
                // Values near the limits; X and Y of stereo kept so that
                // left and right fit, for the 16-bit range check.
                const int32_t left = int32_t(random() % (2 * limit)) - limit;
                const int32_t right = int32_t(random() % (2 * limit)) - limit;
                y[i] = channels == 2 ? right - left : 0;
                x[i] = channels == 2 ? left + y[i] / 2 : left;
            }
            x[0] = -limit;
            x[1] = limit - 1;
            y[0] = y[1] = 0;

            const OneByOne expected = JoinOneByOne(x, y, f);
            ASSERT_EQ(BLOCKS, expected.written);
            CSamplePrep prep;
            Bytes bytes(expected.bytes.size(), UNTOUCHED);
            uint32_t crc = 0x12345678u;
            EXPECT_EQ(BLOCKS, prep.JoinBlocks(x.data(), channels == 2 ? y.data() : nullptr, BLOCKS,
                                              &f, bytes.data(), &crc));
            EXPECT_EQ(expected.bytes, bytes);
            EXPECT_EQ(expected.crc, crc);
        }
    }
}

// Out-of-range blocks at the start, in the middle and last: the blocks
// before it are written and in the CRC, nothing of it or after it is.
// Wider and narrower samples wrap instead, as the reference's do.
TEST(JoinBlocks, StopsBeforeA16BitStereoBlockOutOfRange) {
    struct Bad {
        const char* name;
        int32_t x, y;
    };
    const Bad BAD[] = {{"left above", 40000, 0},
                       {"left below", -40000, 0},
                       {"right above", 32767 + 1000, 2000},
                       {"side alone", 0, 70000}};
    const int BLOCKS = 40;
    for (const Bad& bad : BAD) {
        for (int at : {0, 17, BLOCKS - 1}) {
            SCOPED_TRACE(std::string(bad.name) + " at " + std::to_string(at));
            std::vector<int32_t> x(BLOCKS), y(BLOCKS);
            for (int i = 0; i < BLOCKS; ++i) {
                x[i] = 1000 * i - 20000;
                y[i] = 7 - i;
            }
            x[at] = bad.x;
            y[at] = bad.y;

            const WaveFormat f16 = qortest::PcmFormat(2, 16);
            const OneByOne expected = JoinOneByOne(x, y, f16);
            ASSERT_EQ(at, expected.written);
            CSamplePrep prep;
            Bytes bytes(expected.bytes.size(), UNTOUCHED);
            uint32_t crc = 0x12345678u;
            EXPECT_EQ(at, prep.JoinBlocks(x.data(), y.data(), BLOCKS, &f16, bytes.data(), &crc));
            EXPECT_EQ(expected.bytes, bytes);
            EXPECT_EQ(expected.crc, crc);

            for (int width : {8, 24}) {
                const WaveFormat f = qortest::PcmFormat(2, width);
                const OneByOne wrapped = JoinOneByOne(x, y, f);
                Bytes other(wrapped.bytes.size(), UNTOUCHED);
                uint32_t otherCrc = 0x12345678u;
                EXPECT_EQ(BLOCKS,
                          prep.JoinBlocks(x.data(), y.data(), BLOCKS, &f, other.data(), &otherCrc));
                EXPECT_EQ(wrapped.bytes, other);
                EXPECT_EQ(wrapped.crc, otherCrc);
            }
        }
    }
}

TEST(JoinBlocks, WritesNothingForAnUnsupportedLayoutOrNoBlocks) {
    CSamplePrep prep;
    const int32_t x[2] = {1, 2};
    const int32_t y[2] = {3, 4};
    for (WaveFormat f :
         {qortest::PcmFormat(3, 16), qortest::PcmFormat(2, 12), qortest::PcmFormat(1, 32)}) {
        Bytes bytes(16, UNTOUCHED);
        uint32_t crc = 0x12345678u;
        EXPECT_EQ(0, prep.JoinBlocks(x, y, 2, &f, bytes.data(), &crc));
        EXPECT_EQ(Bytes(16, UNTOUCHED), bytes);
        EXPECT_EQ(0x12345678u, crc);
    }
    const WaveFormat f = qortest::PcmFormat(2, 16);
    uint32_t crc = 0x12345678u;
    EXPECT_EQ(0, prep.JoinBlocks(x, y, 0, &f, nullptr, &crc));
    EXPECT_EQ(0x12345678u, crc);
}

TEST(UpdateCrc, IsTheCrc32OfTheBytesInAnyPieces) {
    const unsigned char check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(0xCBF43926u, ~CSamplePrep::UpdateCrc(0xFFFFFFFFu, check, sizeof check));

    // Every length around the eight-byte step, from every start, against
    // the one-byte table step.
    std::mt19937 random(23);
    Bytes bytes(100);
    for (auto& b : bytes) b = static_cast<unsigned char>(random());
    const uint32_t* table = CSamplePrep::CrcTable();
    for (size_t start = 0; start < 9; ++start) {
        for (size_t length = 0; start + length <= bytes.size(); ++length) {
            uint32_t expected = 0x9ABCDEF0u;
            for (size_t i = start; i < start + length; ++i)
                expected = (expected >> 8) ^ table[(expected ^ bytes[i]) & 0xFF];
            ASSERT_EQ(expected, CSamplePrep::UpdateCrc(0x9ABCDEF0u, bytes.data() + start, length))
                << "start " << start << " length " << length;
        }
    }
}

TEST(UpdateCrc, TheFoldingMemberAgreesWithTheTableAtEveryLength) {
    // Every length up to several fold steps and some long ones, from starts
    // that are not aligned, through the member this processor has, through
    // the portable code a processor without the sets gets, and through the
    // table.
    std::mt19937 random(29);
    Bytes bytes(70000);
    for (auto& b : bytes) b = static_cast<unsigned char>(random());
    const CSamplePrep here;
    const CSamplePrep without(WithoutInstructionSets(ThisProcessor(), ISA_ALL));
    std::vector<size_t> lengths;
    for (size_t length = 0; length <= 400; ++length) lengths.push_back(length);
    for (size_t length : {1023u, 1024u, 4096u, 65536u, 69990u}) lengths.push_back(length);
    for (const CSamplePrep* prep : {&here, &without}) {
        SCOPED_TRACE(prep == &here ? "this processor" : "no instruction sets");
        for (size_t start : {0u, 1u, 7u}) {
            for (size_t length : lengths) {
                if (start + length > bytes.size()) continue;
                const uint32_t seed = static_cast<uint32_t>(random());
                ASSERT_EQ(CSamplePrep::UpdateCrc(seed, bytes.data() + start, length),
                          prep->Crc(seed, bytes.data() + start, length))
                    << "start " << start << " length " << length;
            }
        }
    }
}

}  // namespace
