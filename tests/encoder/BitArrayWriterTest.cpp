// CBitArrayWriter: exact stream bytes of the residual code, the word
// storage of the stream, buffer emptying that never changes the file, and
// write failures.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "encoder/BitArrayWriter.h"
#include "lib/ErrorCodes.h"
#include "support/MemoryIO.h"
#include "support/ReferenceRangeDecoder.h"

using qortest::CMemoryIO;
using qortest::CReferenceRangeDecoder;
using qortest::StreamFromFile;
typedef std::vector<unsigned char> Bytes;

// Sets the range coder's registers directly, to reach states (such as a very
// long run of deferred bytes) that no short residual sequence produces.
struct BitArrayWriterTestAccess {
    static void SetCoder(CBitArrayWriter* writer, uint32_t low, uint32_t range, uint8_t pendingByte,
                         uint32_t pendingCount) {
        writer->m_low = low;
        writer->m_range = range;
        writer->m_pendingByte = pendingByte;
        writer->m_pendingCount = pendingCount;
    }
};

namespace {

CoderAdaptState StartState() {
    CoderAdaptState state;
    CBitArrayWriter::ResetAdaptState(&state);
    return state;
}

// Stream bytes of one range-coded run of residuals from the start state.
struct Coded {
    Bytes file;
    Bytes stream;
    CoderAdaptState state;
};

Coded CodeResiduals(const std::vector<int32_t>& residuals) {
    Coded coded;
    CMemoryIO io;
    CBitArrayWriter writer(&io);
    coded.state = StartState();
    writer.StartRangeCoder();
    for (int32_t r : residuals) EXPECT_EQ(0, writer.EncodeResidual(r, &coded.state));
    writer.FinishRangeCoder();
    EXPECT_EQ(0, writer.EmitToOutput(true));
    coded.file = io.bytes();
    coded.stream = StreamFromFile(io.bytes());
    return coded;
}

// The stream starts with `expected` and is then padded with zeros to the
// end of the word that holds its last byte (or one word more on a boundary).
void ExpectStream(const Bytes& stream, const Bytes& expected) {
    ASSERT_EQ(stream.size(), expected.size() / 4 * 4 + 4);
    EXPECT_EQ(Bytes(stream.begin(), stream.begin() + expected.size()), expected);
    for (size_t i = expected.size(); i < stream.size(); ++i) EXPECT_EQ(0, stream[i]) << i;
}

TEST(BitArrayWriter, ExactBytesAndStateOfSingleResiduals) {
    struct Case {
        const char* name;
        std::vector<int32_t> residuals;
        Bytes stream;
        int32_t param;
        uint32_t accumulator;
    };
    const Case cases[] = {
        {"no residual", {}, {0x00, 0x01, 0x00, 0x00, 0x00}, 10, 16384},
        {"zero", {0}, {0x00, 0x00, 0x01, 0x00, 0x00, 0x00}, 9, 15872},
        {"20000 takes the escape",
         {20000},
         {0x00, 0xFF, 0xFF, 0x84, 0xE1, 0xF9, 0x00, 0x00, 0x00},
         11,
         35872},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Coded coded = CodeResiduals(c.residuals);
        ExpectStream(coded.stream, c.stream);
        EXPECT_EQ(c.param, coded.state.param);
        EXPECT_EQ(c.accumulator, coded.state.accumulator);
    }
}

TEST(BitArrayWriter, StateAfterResidual1000) {
    Coded coded = CodeResiduals({1000});
    EXPECT_EQ(10, coded.state.param);
    EXPECT_EQ(16872u, coded.state.accumulator);
}

TEST(BitArrayWriter, StreamBytesAreStoredAsLittleEndianWords) {
    // Stream 00 FF FF 84 E1 F9 00 00 00: the first group reversed, then the
    // second, then the word that holds the last byte.
    Coded coded = CodeResiduals({20000});
    EXPECT_EQ(coded.file,
              (Bytes{0x84, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0xF9, 0xE1, 0x00, 0x00, 0x00, 0x00}));
}

TEST(BitArrayWriter, ZeroRunLowersParamOneStepAtATimeDownToZero) {
    CMemoryIO io;
    CBitArrayWriter writer(&io);
    CoderAdaptState state = StartState();
    writer.StartRangeCoder();
    int32_t previous = state.param;
    bool reachedZero = false;
    for (int i = 0; i < 400; ++i) {
        ASSERT_EQ(0, writer.EncodeResidual(0, &state));
        EXPECT_TRUE(state.param == previous || state.param == previous - 1) << i;
        EXPECT_GE(state.param, 0);
        previous = state.param;
        reachedZero = reachedZero || state.param == 0;
    }
    EXPECT_TRUE(reachedZero);
    EXPECT_EQ(0, state.param);
}

TEST(BitArrayWriter, ExtraPartOfMoreThan16BitsIsSplitLowPartFirst) {
    // 200000 folds to 399999 (19 bits): escape, length 19, then the low 16
    // bits and the high 3 bits as separate direct parts.
    const uint32_t u = 399999;
    Coded coded = CodeResiduals({200000});
    CReferenceRangeDecoder reader(coded.stream, 0);
    reader.Start();
    EXPECT_EQ(uint32_t(OVERFLOW_ESCAPE), reader.Symbol());
    EXPECT_EQ(19u, reader.Direct(5));
    EXPECT_EQ(u & 0xFFFF, reader.Direct(16));
    EXPECT_EQ(u >> 16, reader.Direct(3));
}

TEST(BitArrayWriter, ResidualsOfEveryMagnitudeDecodeBack) {
    std::mt19937 random(7);
    std::vector<int32_t> residuals = {0,       1,          -1,      62,        -63,
                                      1 << 16, -(1 << 16), 1 << 29, (1 << 30), -((1 << 30) - 1)};
    for (int i = 0; i < 3000; ++i) {
        int bits = static_cast<int>(random() % 31);  // up to 30-bit magnitudes
        int32_t magnitude = static_cast<int32_t>(random() & ((1u << bits) - 1));
        residuals.push_back((random() & 1) != 0 ? magnitude : -magnitude);
    }
    for (int i = 0; i < 200; ++i) residuals.push_back(0);  // drive param down to 0

    Coded coded = CodeResiduals(residuals);
    CReferenceRangeDecoder reader(coded.stream, 0);
    CoderAdaptState state = StartState();
    reader.Start();
    for (size_t i = 0; i < residuals.size(); ++i) {
        ASSERT_EQ(residuals[i], reader.Residual(&state)) << "value " << i;
    }
    EXPECT_EQ(coded.state.param, state.param);
    EXPECT_EQ(coded.state.accumulator, state.accumulator);
}

TEST(BitArrayWriter, SlicesAndPairsCodeWhatSingleResidualsCode) {
    // Wide magnitudes give normalisations of zero to three bytes, carries
    // and bytes of 0xFF; long zero runs give runs of deferred bytes.
    struct Case {
        const char* name;
        int maxBits;
        int zeroRun;
    };
    const Case cases[] = {
        {"small", 6, 0}, {"16-bit", 16, 0}, {"every width", 30, 0}, {"bursts", 20, 300}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 random(19);
        std::vector<int32_t> first(20000), second(20000);
        for (size_t i = 0; i < first.size(); ++i) {
            for (std::vector<int32_t>* channel : {&first, &second}) {
                const int bits = static_cast<int>(random() % (c.maxBits + 1));
                const int32_t magnitude = static_cast<int32_t>(random() & ((1ull << bits) - 1));
                const bool quiet = c.zeroRun != 0 && (i / c.zeroRun) % 2 == 0;
                (*channel)[i] = quiet ? 0 : ((random() & 1) != 0 ? magnitude : -magnitude);
            }
        }
        CMemoryIO singleIO, sliceIO;
        CBitArrayWriter single(&singleIO), sliced(&sliceIO);
        CoderAdaptState s1 = StartState(), s2 = StartState(), p1 = StartState(), p2 = StartState();
        single.StartRangeCoder();
        sliced.StartRangeCoder();
        for (size_t i = 0; i < first.size(); ++i) {
            ASSERT_EQ(0, single.EncodeResidual(first[i], &s1));
            ASSERT_EQ(0, single.EncodeResidual(second[i], &s2));
        }
        // Slices of uneven length, the last ones one channel at a time.
        size_t done = 0;
        for (int n = 1; done + n <= first.size() - 500; n = n * 3 % 1999 + 1) {
            ASSERT_EQ(0, sliced.EncodeResidualPairs(&first[done], &second[done], n, &p1, &p2));
            done += n;
        }
        for (; done < first.size(); ++done) {
            ASSERT_EQ(0, sliced.EncodeResiduals(&first[done], 1, &p1));
            ASSERT_EQ(0, sliced.EncodeResiduals(&second[done], 1, &p2));
        }
        single.FinishRangeCoder();
        sliced.FinishRangeCoder();
        ASSERT_EQ(0, single.EmitToOutput(true));
        ASSERT_EQ(0, sliced.EmitToOutput(true));
        ASSERT_EQ(singleIO.bytes(), sliceIO.bytes());

        Bytes stream = StreamFromFile(singleIO.bytes());
        CReferenceRangeDecoder reader(stream, 0);
        CoderAdaptState r1 = StartState(), r2 = StartState();
        reader.Start();
        for (size_t i = 0; i < first.size(); ++i) {
            ASSERT_EQ(first[i], reader.Residual(&r1)) << "value " << i;
            ASSERT_EQ(second[i], reader.Residual(&r2)) << "value " << i;
        }
    }
}

TEST(BitArrayWriter, ParamStopsAtTheLastThresholdEntry) {
    // Entries 28 ... 31 of the threshold table are 0, so a huge accumulator
    // would keep raising param past the table's end; it stops at 31.
    CMemoryIO io;
    CBitArrayWriter writer(&io);
    CoderAdaptState state = {26, 0xC0000000u};
    const int32_t big = 1 << 30;
    writer.StartRangeCoder();
    for (int i = 0; i < 12; ++i) {
        ASSERT_EQ(0, writer.EncodeResidual(big, &state));
        EXPECT_LE(state.param, 31) << i;
    }
    EXPECT_EQ(31, state.param);
    writer.FinishRangeCoder();
    ASSERT_EQ(0, writer.EmitToOutput(true));

    Bytes stream = StreamFromFile(io.bytes());
    CReferenceRangeDecoder reader(stream, 0);
    CoderAdaptState decoded = {26, 0xC0000000u};
    reader.Start();
    for (int i = 0; i < 12; ++i) EXPECT_EQ(big, reader.Residual(&decoded)) << i;
}

TEST(BitArrayWriter, FinalEmitWritesThePartialWordOrOneZeroWordMore) {
    CMemoryIO io;
    CBitArrayWriter writer(&io);
    ASSERT_EQ(0, writer.WriteWord32(0x11223344));
    EXPECT_EQ(32u, writer.GetBitPosition());
    ASSERT_EQ(0, writer.EmitToOutput(true));
    EXPECT_EQ(0u, writer.GetBitPosition());
    EXPECT_EQ(io.bytes(), (Bytes{0x44, 0x33, 0x22, 0x11, 0, 0, 0, 0}));
}

TEST(BitArrayWriter, RawWordsFollowRangeCodedBytesAtAnyByteOffset) {
    // Two frames back to back: an empty coder (5 bytes), a raw word that
    // spans two buffer words, then a coder with the residual 0.
    CMemoryIO io;
    CBitArrayWriter writer(&io);
    CoderAdaptState state = StartState();
    writer.StartRangeCoder();
    writer.FinishRangeCoder();
    EXPECT_EQ(40u, writer.GetBitPosition());
    ASSERT_EQ(0, writer.WriteWord32(0xAABBCCDD));
    writer.StartRangeCoder();
    ASSERT_EQ(0, writer.EncodeResidual(0, &state));
    writer.FinishRangeCoder();
    ASSERT_EQ(0, writer.EmitToOutput(true));
    ExpectStream(StreamFromFile(io.bytes()), {0x00, 0x01, 0x00, 0x00, 0x00, 0xAA, 0xBB, 0xCC, 0xDD,
                                              0x00, 0x00, 0x01, 0x00, 0x00, 0x00});
}

TEST(BitArrayWriter, LongRunsOfDeferredBytesNeverOverflowTheBuffer) {
    // 100000 deferred bytes are far more than the 16384-byte buffer holds;
    // they must come out whole, resolved to 0xFF without a carry and to 0x00
    // with one.
    const uint32_t run = 100000;
    struct Case {
        const char* name;
        uint32_t low;
        unsigned char first;
        unsigned char filler;
    };
    const Case cases[] = {
        {"no carry", 0x10000000u, 0x12, 0xFF},
        {"carry", 0x90000000u, 0x13, 0x00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CMemoryIO io;
        CBitArrayWriter writer(&io);
        writer.StartRangeCoder();
        writer.FinishRangeCoder();  // start the run at an odd byte offset (5)
        writer.StartRangeCoder();
        BitArrayWriterTestAccess::SetCoder(&writer, c.low, 0x80000000u, 0x12, run);
        writer.FinishRangeCoder();
        EXPECT_LE(writer.GetBitPosition(), uint32_t(CBitArrayWriter::BUFFER_BITS));
        ASSERT_EQ(0, writer.EmitToOutput(true));

        Bytes expected = {0x00, 0x01, 0x00, 0x00, 0x00, c.first};
        expected.insert(expected.end(), run, c.filler);
        expected.insert(expected.end(), {0x21, 0x00, 0x00, 0x00});
        ExpectStream(StreamFromFile(io.bytes()), expected);
    }
}

TEST(BitArrayWriter, ARunResolvedInsideAResidualNearTheBufferEndLeavesRoomForTheRest) {
    // A run of deferred bytes that a residual resolves ends a few bytes
    // before the buffer's end, wherever the buffer started; the rest of
    // that residual and the next ones must still fit, and the stream must
    // be what a writer whose run starts at the front of the stream makes.
    std::mt19937 random(5);
    std::vector<int32_t> residuals(64);
    for (int32_t& r : residuals) r = static_cast<int32_t>(random() % 2001) - 1000;
    auto code = [&](bool leadingFrame, uint32_t run) {
        CMemoryIO io;
        CBitArrayWriter writer(&io);
        if (leadingFrame) {
            writer.StartRangeCoder();
            writer.FinishRangeCoder();  // 5 bytes before the run
        }
        writer.StartRangeCoder();
        // The first residual's first normalisation resolves the run.
        BitArrayWriterTestAccess::SetCoder(&writer, 0x10000000u, 0x8000u, 0x12, run);
        CoderAdaptState state = StartState();
        for (int32_t r : residuals) EXPECT_EQ(0, writer.EncodeResidual(r, &state));
        writer.FinishRangeCoder();
        EXPECT_EQ(0, writer.EmitToOutput(true));
        return StreamFromFile(io.bytes());
    };
    for (uint32_t gap = 0; gap < 20; ++gap) {
        SCOPED_TRACE(gap);
        const uint32_t run = CBitArrayWriter::BUFFER_WORDS * 4 - 6 - gap;
        Bytes expected = {0x00, 0x01, 0x00, 0x00, 0x00};
        const Bytes alone = code(false, run);
        expected.insert(expected.end(), alone.begin(), alone.end());
        Bytes got = code(true, run);
        got.resize(expected.size());  // the padding words differ
        ASSERT_EQ(expected, got);
    }
}

TEST(BitArrayWriter, WriteFailureInsideALongRunIsReportedLater) {
    CMemoryIO io;
    CBitArrayWriter writer(&io);
    CoderAdaptState state = StartState();
    writer.StartRangeCoder();
    BitArrayWriterTestAccess::SetCoder(&writer, 0x10000000u, 0x80000000u, 0x12, 100000);
    io.FailWrites(true);
    writer.FinishRangeCoder();  // cannot report; the error must not be lost
    EXPECT_EQ(ERROR_IO_WRITE, writer.WriteWord32(1));
    EXPECT_EQ(ERROR_IO_WRITE, writer.EncodeResidual(0, &state));
    EXPECT_EQ(ERROR_IO_WRITE, writer.EmitToOutput(true));
}

TEST(BitArrayWriter, EmptyingTheBufferAtAnyMomentGivesTheSameFile) {
    // About 40 KB of stream: the writer empties its buffer by itself several
    // times; a second writer is emptied after every residual as well.
    std::mt19937 random(11);
    std::vector<int32_t> residuals(30000);
    for (int32_t& r : residuals) r = static_cast<int32_t>(random() % 20001) - 10000;

    CMemoryIO lazyIO, eagerIO;
    CBitArrayWriter lazy(&lazyIO), eager(&eagerIO);
    CoderAdaptState lazyState = StartState(), eagerState = StartState();
    for (int frame = 0; frame < 2; ++frame) {
        lazyState = StartState();
        eagerState = StartState();
        for (CBitArrayWriter* w : {&lazy, &eager}) {
            w->AlignToByte();
            ASSERT_EQ(0, w->WriteWord32(0xC0DE0000u + frame));
            w->StartRangeCoder();
        }
        for (int32_t r : residuals) {
            ASSERT_EQ(0, lazy.EncodeResidual(r, &lazyState));
            ASSERT_EQ(0, eager.EncodeResidual(r, &eagerState));
            ASSERT_EQ(0, eager.EmitToOutput(false));
            ASSERT_LT(eager.GetBitPosition(), 32u);
        }
        lazy.FinishRangeCoder();
        eager.FinishRangeCoder();
    }
    EXPECT_GT(lazyIO.bytes().size(), 0u);  // emptied before the end
    ASSERT_EQ(0, lazy.EmitToOutput(true));
    ASSERT_EQ(0, eager.EmitToOutput(true));
    ASSERT_GT(lazyIO.bytes().size(), 3u * CBitArrayWriter::BUFFER_WORDS * 4);
    EXPECT_EQ(lazyIO.bytes(), eagerIO.bytes());

    // And the second frame decodes where the first one ends.
    Bytes stream = StreamFromFile(lazyIO.bytes());
    CReferenceRangeDecoder reader(stream, 0);
    for (int frame = 0; frame < 2; ++frame) {
        SCOPED_TRACE(frame);
        EXPECT_EQ(0xC0DE0000u + frame, reader.Word32());
        CoderAdaptState state = StartState();
        reader.Start();
        for (size_t i = 0; i < residuals.size(); ++i) {
            ASSERT_EQ(residuals[i], reader.Residual(&state)) << i;
        }
        reader.Finish();
    }
}

TEST(BitArrayWriter, FailedEmptyingLeavesTheWriterAsItWas) {
    CMemoryIO io;
    CBitArrayWriter writer(&io);
    ASSERT_EQ(0, writer.WriteWord32(0x01020304));
    ASSERT_EQ(0, writer.WriteWord32(0x05060708));
    io.FailWrites(true);
    EXPECT_EQ(ERROR_IO_WRITE, writer.EmitToOutput(false));
    EXPECT_EQ(ERROR_IO_WRITE, writer.EmitToOutput(true));
    EXPECT_EQ(64u, writer.GetBitPosition());
    io.FailWrites(false);
    ASSERT_EQ(0, writer.EmitToOutput(true));
    EXPECT_EQ(io.bytes(), (Bytes{4, 3, 2, 1, 8, 7, 6, 5, 0, 0, 0, 0}));
}

}  // namespace
