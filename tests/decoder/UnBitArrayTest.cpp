// The stream reader and range decoder: exact frame bytes, buffer refills at
// awkward places, the older versions' early frame end, raw bit reads against
// a reference reader, and damaged streams that must not leave the buffer.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "decoder/UnBitArray.h"
#include "encoder/BitArrayWriter.h"
#include "lib/ErrorCodes.h"
#include "support/OldStreamEncoder.h"

using qortest::Bytes;
using qortest::CMemoryIO;
using qortest::Concat;
using qortest::StreamToFileBytes;

namespace {

const int CURRENT_VERSION = 3960;
const uint32_t BUFFER_BYTES = 16384;
const uint32_t BUFFER_BITS = BUFFER_BYTES * 8;

// A decoder reading the given stream (in stream order) from file position 0.
struct StreamReader {
    StreamReader(const Bytes& streamBytes, int version)
        : stream(StreamToFileBytes(streamBytes)), bits(&stream, version) {
        EXPECT_EQ(0, bits.SeekToBit(0, 0));
    }
    CMemoryIO stream;
    CUnBitArray bits;
};

struct FrameCase {
    const char* name;
    Bytes stream;
    std::vector<uint32_t> words;  // DecodeWord(0) before the range-coded part
    std::vector<int32_t> residuals;
    int32_t param;  // after the residuals, -1: not checked
    uint32_t accumulator;
};

// The frames the encoder writes for these inputs, byte for byte.
const FrameCase FRAME_CASES[] = {
    {"empty range-coded part", {0x00, 0x01, 0x00, 0x00, 0x00}, {}, {}, 10, 16384},
    {"residual 0", {0x00, 0x00, 0x01, 0x00, 0x00, 0x00}, {}, {0}, 9, 15872},
    {"residual 20000 takes the escape",
     {0x00, 0xFF, 0xFF, 0x84, 0xE1, 0xF9, 0x00, 0x00, 0x00},
     {},
     {20000},
     11,
     35872},
    {"mono frame of four blocks of 100",
     {0x0B, 0x99, 0xF9, 0x49, 0x00, 0x16, 0x84, 0xD8, 0x93, 0xAA, 0xFE, 0x00, 0x00, 0x00},
     {0x0B99F949},
     {100, -62, 43, -17},
     -1,
     0},
    {"mono frame of one block of 100",
     {0x20, 0x24, 0x5E, 0x2E, 0x00, 0x16, 0x82, 0x00, 0x00, 0x00},
     {0x20245E2E},
     {100},
     -1,
     0},
    {"silent mono frame with its flags word",
     {0xB2, 0x91, 0x6F, 0xB4, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00},
     {0xB2916FB4, 0x00000001},
     {},
     10,
     16384},
};

// Decodes one frame of the case's shape and checks its values.
void ExpectFrame(CUnBitArray* bits, const FrameCase& c) {
    for (uint32_t word : c.words) EXPECT_EQ(word, bits->DecodeWord(0));
    CoderAdaptState state;
    bits->ResetAdaptState(&state);
    bits->StartRangeDecoder();
    for (int32_t residual : c.residuals) EXPECT_EQ(residual, bits->DecodeResidual(&state));
    bits->FinishRangeDecoder();
    if (c.param >= 0) {
        EXPECT_EQ(c.param, state.param);
        EXPECT_EQ(c.accumulator, state.accumulator);
    }
}

TEST(UnBitArrayTest, DecodesTheEncodersFramesAndEndsOnTheirLastByte) {
    for (const FrameCase& c : FRAME_CASES) {
        SCOPED_TRACE(c.name);
        StreamReader reader(c.stream, CURRENT_VERSION);
        ExpectFrame(&reader.bits, c);
        EXPECT_EQ(c.stream.size() * 8, reader.bits.GetBitIndex());
    }
}

TEST(UnBitArrayTest, FramesFollowOneAnotherWithoutGaps) {
    // Every case after every other, starting at each byte offset of a word.
    for (int offset = 0; offset < 4; ++offset) {
        Bytes stream(offset, 0xA5);
        for (const FrameCase& c : FRAME_CASES) stream = Concat({stream, c.stream});
        StreamReader reader(stream, CURRENT_VERSION);
        ASSERT_EQ(0, reader.bits.SeekToBit(0, offset * 8));
        for (const FrameCase& c : FRAME_CASES) {
            SCOPED_TRACE(std::string(c.name) + ", offset " + std::to_string(offset));
            ExpectFrame(&reader.bits, c);
        }
        EXPECT_EQ(stream.size() * 8, reader.bits.GetBitIndex());
    }
}

TEST(UnBitArrayTest, OlderVersionsEndEachFrame16BitsEarlier) {
    // The same frames as written by a 3950 encoder: two closing bytes fewer,
    // the next frame's CRC word follows at once.
    const FrameCase& zero = FRAME_CASES[1];
    const FrameCase& hundred = FRAME_CASES[3];
    const FrameCase& silent = FRAME_CASES[5];
    auto shortened = [](const Bytes& b) { return Bytes(b.begin(), b.end() - 2); };
    Bytes stream = Concat({shortened(zero.stream),
                           shortened(hundred.stream),
                           shortened(silent.stream),
                           {0xDE, 0xAD, 0xBE, 0xEF}});
    for (int version : {3930, 3949, 3950}) {
        SCOPED_TRACE(version);
        StreamReader reader(stream, version);
        ExpectFrame(&reader.bits, zero);
        EXPECT_EQ(4u * 8, reader.bits.GetBitIndex());
        ExpectFrame(&reader.bits, hundred);
        EXPECT_EQ(16u * 8, reader.bits.GetBitIndex());
        ExpectFrame(&reader.bits, silent);
        EXPECT_EQ(0xDEADBEEFu, reader.bits.DecodeWord(0));
    }
}

TEST(UnBitArrayTest, RangeCodedPartStartingInTheLastByteOfTheBufferIsRefilledFirst) {
    // The CRC word ends 8 bits before the buffer's end: both bytes that
    // start the range decoder come from the next piece of the file. A
    // silent frame follows to show the stream stays in step.
    for (uint32_t gap : {8u, 16u, 24u, 40u}) {
        SCOPED_TRACE(gap);
        uint32_t frameStart = BUFFER_BYTES - gap / 8 - 4;
        Bytes stream = Concat(
            {Bytes(frameStart, 0x5A), FRAME_CASES[3].stream, FRAME_CASES[5].stream, Bytes(64, 0)});
        StreamReader reader(stream, CURRENT_VERSION);
        ASSERT_EQ(0, reader.bits.SeekToBit(0, frameStart * 8));
        ExpectFrame(&reader.bits, FRAME_CASES[3]);
        ExpectFrame(&reader.bits, FRAME_CASES[5]);
    }
}

TEST(UnBitArrayTest, DecodeWordOfAnotherKindReadsNothing) {
    StreamReader reader({0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0}, CURRENT_VERSION);
    reader.bits.ReadBits(4);
    for (int kind : {1, -1, 2, 1000}) {
        SCOPED_TRACE(kind);
        EXPECT_EQ(0u, reader.bits.DecodeWord(kind));
        EXPECT_EQ(4u, reader.bits.GetBitIndex());
    }
    EXPECT_EQ(0x23456789u, reader.bits.DecodeWord(0));
}

TEST(UnBitArrayTest, SeekToBitLoadsAWholeBufferFromThePositionGiven) {
    // Word i of the file holds the value i.
    Bytes file;
    for (uint32_t i = 0; i < 3 * BUFFER_BYTES / 4; ++i) qortest::AppendLE32(&file, i);
    CMemoryIO stream(file);
    CUnBitArray bits(&stream, CURRENT_VERSION);

    ASSERT_EQ(0, bits.SeekToBit(8, 0));
    EXPECT_EQ(2u, bits.ReadBits(32));
    // -1: no seek, the next buffer's worth from where the file stands.
    ASSERT_EQ(0, bits.SeekToBit(-1, 32));
    EXPECT_EQ(2u + BUFFER_BYTES / 4 + 1, bits.ReadBits(32));
    ASSERT_EQ(0, bits.SeekToBit(4, 16));
    EXPECT_EQ(1u << 16, bits.ReadBits(32));  // low half of word 1, high half of word 2

    EXPECT_EQ(ERROR_IO_READ, bits.SeekToBit(-8, 0));
    // A short read at the end of the file is no failure.
    EXPECT_EQ(0, bits.SeekToBit(static_cast<int>(file.size()) - 4, 0));
    EXPECT_EQ(3 * BUFFER_BYTES / 4 - 1, bits.ReadBits(32));
}

TEST(UnBitArrayTest, ReadBitsMatchesABitByBitReaderAcrossWordsAndRefills) {
    std::mt19937 random(7);
    Bytes stream(3 * BUFFER_BYTES + 100);
    for (auto& b : stream) b = static_cast<unsigned char>(random());
    StreamReader reader(stream, CURRENT_VERSION);

    uint64_t position = 0;
    while (position + 64 < stream.size() * 8) {
        int count = 1 + static_cast<int>(random() % 32);
        uint32_t expected = 0;
        for (int i = 0; i < count; ++i, ++position) {
            expected = (expected << 1) | ((stream[position / 8] >> (7 - position % 8)) & 1);
        }
        ASSERT_EQ(expected, reader.bits.ReadBits(count)) << "at bit " << position;
        if (random() % 16 == 0) {
            reader.bits.AlignToByte();
            position = (position + 7) / 8 * 8;
        }
    }
}

TEST(UnBitArrayTest, AlignToByteRoundsUpToTheNextByte) {
    StreamReader reader(Bytes(8, 0), CURRENT_VERSION);
    reader.bits.AlignToByte();
    EXPECT_EQ(0u, reader.bits.GetBitIndex());
    reader.bits.ReadBits(1);
    reader.bits.AlignToByte();
    EXPECT_EQ(8u, reader.bits.GetBitIndex());
    reader.bits.ReadBits(7);
    reader.bits.AlignToByte();
    EXPECT_EQ(16u, reader.bits.GetBitIndex());
}

TEST(UnBitArrayTest, InitBufferRefusesAMissingStreamAndUnusableSizes) {
    CMemoryIO stream(Bytes(64, 0));
    CUnBitArrayBase base;
    EXPECT_EQ(ERROR_BAD_PARAMETER, base.InitBuffer(nullptr, 16384, CURRENT_VERSION));
    for (int bytes : {0, -4, 4, 100}) {
        SCOPED_TRACE(bytes);
        EXPECT_EQ(ERROR_BAD_PARAMETER, base.InitBuffer(&stream, bytes, CURRENT_VERSION));
    }
    EXPECT_EQ(0, base.InitBuffer(&stream, 4099, CURRENT_VERSION));
    EXPECT_EQ(0, base.SeekToBit(0, 0));
    // The base reads raw bits but has no range decoder.
    EXPECT_EQ(0u, base.DecodeWord(0));
    CoderAdaptState state{3, 77};
    EXPECT_EQ(0, base.DecodeResidual(&state));
    EXPECT_EQ(0u, base.GetBitIndex());
}

// Residuals written by the library's encoder, several frames back to back
// over more than one buffer, each channel with its own state: values and
// adaptive state agree after every residual, frames end where they start.
TEST(UnBitArrayTest, InvertsTheEncoderOverLongStreams) {
    std::mt19937 random(11);
    std::vector<std::vector<int32_t>> frames;
    for (int f = 0; f < 6; ++f) {
        std::vector<int32_t> values(f == 2 ? 0 : 3000 + f * 1500);
        int magnitudeBits = 1 + f * 6;  // small values up to 31-bit ones
        for (size_t i = 0; i < values.size(); ++i) {
            int bits = 1 + static_cast<int>(random() % magnitudeBits);
            int32_t v = static_cast<int32_t>(random() & ((1u << (bits > 30 ? 30 : bits)) - 1));
            if (i % 700 < 40) v = 0;  // runs that lower the parameter to 0
            values[i] = (random() & 1) ? v : -v;
        }
        frames.push_back(values);
    }
    frames[5][0] = (1 << 30);
    frames[5][1] = -((1 << 30) - 1);

    qortest::CMemoryIO out;
    CBitArrayWriter writer(&out);
    std::vector<std::vector<CoderAdaptState>> encoderStates;
    for (const auto& values : frames) {
        writer.AlignToByte();
        writer.WriteWord32(0xC0DE0000u + static_cast<uint32_t>(values.size()));
        CoderAdaptState states[2];
        CBitArrayWriter::ResetAdaptState(&states[0]);
        CBitArrayWriter::ResetAdaptState(&states[1]);
        writer.StartRangeCoder();
        encoderStates.emplace_back();
        for (size_t i = 0; i < values.size(); ++i) {
            ASSERT_EQ(0, writer.EncodeResidual(values[i], &states[i % 2]));
            encoderStates.back().push_back(states[i % 2]);
        }
        writer.FinishRangeCoder();
    }
    writer.EmitToOutput(true);
    ASSERT_GT(out.bytes().size(), 2 * BUFFER_BYTES);

    CMemoryIO stream(out.bytes());
    CUnBitArray bits(&stream, CURRENT_VERSION);
    ASSERT_EQ(0, bits.SeekToBit(0, 0));
    for (size_t f = 0; f < frames.size(); ++f) {
        SCOPED_TRACE(f);
        const auto& values = frames[f];
        EXPECT_EQ(0xC0DE0000u + values.size(), bits.DecodeWord(0));
        CoderAdaptState states[2];
        bits.ResetAdaptState(&states[0]);
        bits.ResetAdaptState(&states[1]);
        bits.StartRangeDecoder();
        for (size_t i = 0; i < values.size(); ++i) {
            ASSERT_EQ(values[i], bits.DecodeResidual(&states[i % 2])) << "value " << i;
            ASSERT_EQ(encoderStates[f][i].param, states[i % 2].param) << "value " << i;
            ASSERT_EQ(encoderStates[f][i].accumulator, states[i % 2].accumulator);
        }
        bits.FinishRangeDecoder();
    }
}

// The state after single residuals from the start state, and a long run
// of zeros that walks param down one step per value to 0 and keeps it there.
TEST(UnBitArrayTest, AdaptsParamAndAccumulatorAsTheEncoderDoes) {
    struct StateCase {
        int32_t residual;
        int32_t param;
        uint32_t accumulator;
    };
    for (StateCase c : {StateCase{1000, 10, 16872}, StateCase{20000, 11, 35872},
                        StateCase{0, 9, 15872}, StateCase{-1, 9, 15873}}) {
        SCOPED_TRACE(c.residual);
        qortest::CMemoryIO out;
        CBitArrayWriter writer(&out);
        CoderAdaptState state;
        CBitArrayWriter::ResetAdaptState(&state);
        writer.StartRangeCoder();
        writer.EncodeResidual(c.residual, &state);
        writer.FinishRangeCoder();
        writer.EmitToOutput(true);
        CMemoryIO stream(out.bytes());
        CUnBitArray bits(&stream, CURRENT_VERSION);
        ASSERT_EQ(0, bits.SeekToBit(0, 0));
        int32_t value = 0;
        bits.DecodeArray(&value, 1);
        EXPECT_EQ(c.residual, value);
        bits.SeekToBit(0, 0);
        bits.ResetAdaptState(&state);
        bits.StartRangeDecoder();
        bits.DecodeResidual(&state);
        EXPECT_EQ(c.param, state.param);
        EXPECT_EQ(c.accumulator, state.accumulator);
    }

    qortest::CMemoryIO out;
    CBitArrayWriter writer(&out);
    CoderAdaptState state;
    CBitArrayWriter::ResetAdaptState(&state);
    writer.StartRangeCoder();
    for (int i = 0; i < 400; ++i) writer.EncodeResidual(0, &state);
    writer.FinishRangeCoder();
    writer.EmitToOutput(true);
    CMemoryIO stream(out.bytes());
    CUnBitArray bits(&stream, CURRENT_VERSION);
    ASSERT_EQ(0, bits.SeekToBit(0, 0));
    bits.ResetAdaptState(&state);
    bits.StartRangeDecoder();
    int32_t previous = state.param;
    for (int i = 0; i < 400; ++i) {
        ASSERT_EQ(0, bits.DecodeResidual(&state)) << "value " << i;
        ASSERT_TRUE(state.param == previous || state.param == previous - 1) << "value " << i;
        previous = state.param;
    }
    EXPECT_EQ(0, state.param);
}

TEST(UnBitArrayTest, DecodeArrayRunsOneWholeRangeCodedPart) {
    StreamReader reader(Concat({FRAME_CASES[3].stream, FRAME_CASES[1].stream}), CURRENT_VERSION);
    EXPECT_EQ(0x0B99F949u, reader.bits.DecodeWord(0));
    int32_t values[4] = {};
    reader.bits.DecodeArray(values, 4);
    EXPECT_EQ(100, values[0]);
    EXPECT_EQ(-62, values[1]);
    EXPECT_EQ(43, values[2]);
    EXPECT_EQ(-17, values[3]);
    int32_t zero[1] = {5};
    reader.bits.DecodeArray(zero, 1);
    EXPECT_EQ(0, zero[0]);
    EXPECT_EQ((14u + 6u) * 8, reader.bits.GetBitIndex());
}

// Garbage, all-ones and all-zero streams, read the way the decompressor
// reads frames: nothing may leave the buffer, divide by zero or shift too
// far (the sanitizer build checks), and the state stays inside its tables.
TEST(UnBitArrayTest, DamagedStreamsAreDecodedWithoutLeavingTheBuffer) {
    std::mt19937 random(3);
    struct Garbage {
        const char* name;
        int fill;  // -1: random bytes
    };
    for (Garbage g : {Garbage{"random", -1}, Garbage{"ones", 0xFF}, Garbage{"zeros", 0x00}}) {
        for (int version : {3930, 3950, CURRENT_VERSION}) {
            SCOPED_TRACE(std::string(g.name) + " " + std::to_string(version));
            Bytes stream(5 * BUFFER_BYTES);
            for (auto& b : stream) b = static_cast<unsigned char>(g.fill < 0 ? random() : g.fill);
            StreamReader reader(stream, version);
            for (int frame = 0; frame < 6; ++frame) {
                reader.bits.DecodeWord(0);
                if (frame % 2) reader.bits.DecodeWord(0);
                CoderAdaptState state;
                reader.bits.ResetAdaptState(&state);
                if (frame == 5) state.accumulator = 0xFFFFFF00u;  // about to wrap
                reader.bits.StartRangeDecoder();
                for (int i = 0; i < 4000; ++i) {
                    reader.bits.DecodeResidual(&state);
                    ASSERT_GE(state.param, 0);
                    ASSERT_LE(state.param, 31);
                    ASSERT_LT(reader.bits.GetBitIndex(), BUFFER_BITS);
                }
                reader.bits.FinishRangeDecoder();
                ASSERT_LE(reader.bits.GetBitIndex(), BUFFER_BITS + 32);
            }
        }
    }
}

}  // namespace
