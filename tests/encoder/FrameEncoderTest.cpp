// CVEQFrameEncoder: exact bytes of small mono frames, the residual order
// and cross inputs of stereo frames read back with an independent range
// decoder, special frames, frames back to back, the peak level and errors.
#include <gtest/gtest.h>

#include <vector>

#include "encoder/FrameEncoder.h"
#include "encoder/PredictorCompress.h"
#include "lib/ErrorCodes.h"
#include "support/MemoryIO.h"
#include "support/ReferenceRangeDecoder.h"
#include "support/TestSupport.h"

using qortest::Bytes;
using qortest::CMemoryIO;
using qortest::CReferenceRangeDecoder;
using qortest::StreamFromFile;

namespace {

const int LEVELS[] = {1000, 2000, 3000, 4000, 5000, 6000};
const int FRAME_BLOCKS = 294912;

// The stream bytes of the given frames coded one after another, without
// the zero padding of the final word.
struct Encoded {
    Bytes stream;
    int32_t peak = 0;
};

Encoded EncodeFrames(const WaveFormat& format, int level, const std::vector<Bytes>& frames) {
    CMemoryIO io;
    CVEQFrameEncoder encoder(&io, &format, FRAME_BLOCKS, level);
    for (const Bytes& pcm : frames) {
        EXPECT_EQ(0, encoder.CompressFrame(pcm.data(), static_cast<int>(pcm.size())));
    }
    uint32_t bits = encoder.GetBitArray()->GetBitPosition();
    EXPECT_EQ(0u, bits % 8);
    size_t used = io.bytes().size() + bits / 8;  // written before plus buffered
    EXPECT_EQ(0, encoder.GetBitArray()->EmitToOutput(true));
    Encoded encoded;
    encoded.stream = StreamFromFile(io.bytes());
    for (size_t i = used; i < encoded.stream.size(); ++i) EXPECT_EQ(0, encoded.stream[i]);
    encoded.stream.resize(used);
    encoded.peak = encoder.GetPeakLevel();
    return encoded;
}

Bytes Mono16(const std::vector<int>& samples) {
    Bytes pcm;
    for (int s : samples) qortest::AppendLE16(&pcm, static_cast<uint32_t>(s));
    return pcm;
}

Bytes Stereo16(const std::vector<int>& left, const std::vector<int>& right) {
    Bytes pcm;
    for (size_t i = 0; i < left.size(); ++i) {
        qortest::AppendLE16(&pcm, static_cast<uint32_t>(left[i]));
        qortest::AppendLE16(&pcm, static_cast<uint32_t>(right[i]));
    }
    return pcm;
}

// CRC-32 (reflected 0xEDB88320), bit by bit.
uint32_t Crc32(const Bytes& bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char b : bytes) {
        crc ^= b;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ ((crc & 1) != 0 ? 0xEDB88320u : 0);
    }
    return ~crc;
}

TEST(FrameEncoder, ExactBytesOfSmallMonoFrames) {
    struct Case {
        const char* name;
        std::vector<int> samples;
        std::vector<int> levels;
        Bytes stream;
    };
    const std::vector<int> all(std::begin(LEVELS), std::end(LEVELS));
    const Case cases[] = {
        {"four blocks of silence",
         {0, 0, 0, 0},
         all,
         {0xB2, 0x91, 0x6F, 0xB4, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00}},
        {"one block of 100",
         {100},
         all,
         {0x20, 0x24, 0x5E, 0x2E, 0x00, 0x16, 0x82, 0x00, 0x00, 0x00}},
        {"four blocks of 100",
         {100, 100, 100, 100},
         {1000},
         {0x0B, 0x99, 0xF9, 0x49, 0x00, 0x16, 0x84, 0xD8, 0x93, 0xAA, 0xFE, 0x00, 0x00, 0x00}},
    };
    for (const Case& c : cases) {
        for (int level : c.levels) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(level));
            EXPECT_EQ(EncodeFrames(qortest::PcmFormat(1, 16), level, {Mono16(c.samples)}).stream,
                      c.stream);
        }
    }
}

TEST(FrameEncoder, SilentMonoFrameAsStoredInTheFile) {
    WaveFormat format = qortest::PcmFormat(1, 16);
    CMemoryIO io;
    CVEQFrameEncoder encoder(&io, &format, FRAME_BLOCKS, 2000);
    Bytes pcm = Mono16({0, 0, 0, 0});
    ASSERT_EQ(0, encoder.CompressFrame(pcm.data(), static_cast<int>(pcm.size())));
    ASSERT_EQ(0, encoder.GetBitArray()->EmitToOutput(true));
    EXPECT_EQ(io.bytes(), (Bytes{0xB4, 0x6F, 0x91, 0xB2, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01,
                                 0x00, 0x00, 0x00, 0x00, 0x00}));
}

TEST(FrameEncoder, TrailingPartialBlockIsIgnored) {
    Bytes pcm = Mono16({100});
    pcm.push_back(0x7F);
    EXPECT_EQ(EncodeFrames(qortest::PcmFormat(1, 16), 3000, {pcm}).stream,
              (Bytes{0x20, 0x24, 0x5E, 0x2E, 0x00, 0x16, 0x82, 0x00, 0x00, 0x00}));
}

// Reads one frame: CRC word, flags word when announced, `count` residuals
// for each listed channel in the order given, and the closing bytes.
struct DecodedFrame {
    uint32_t crcWord = 0;
    uint32_t flags = 0;
    std::vector<int32_t> residuals;
    size_t end = 0;
};

DecodedFrame ReadFrame(const Bytes& stream, size_t start, int residualCount, int channels) {
    CReferenceRangeDecoder reader(stream, start);
    DecodedFrame frame;
    frame.crcWord = reader.Word32();
    if ((frame.crcWord & FRAME_FLAGS_PRESENT) != 0) frame.flags = reader.Word32();
    CoderAdaptState states[2];
    for (CoderAdaptState& s : states) CBitArrayWriter::ResetAdaptState(&s);
    reader.Start();
    for (int i = 0; i < residualCount; ++i) {
        frame.residuals.push_back(reader.Residual(&states[channels == 2 ? i % 2 : 0]));
    }
    reader.Finish();
    frame.end = reader.Position();
    return frame;
}

// What a decoder expects of a stereo frame coded in full: per block the Y
// residual with the previous block's X, then the X residual with this Y.
std::vector<int32_t> InterleavedResiduals(int level, const std::vector<int>& left,
                                          const std::vector<int>& right) {
    CPredictorCompressNormal px(level), py(level);
    px.Restart();
    py.Restart();
    std::vector<int32_t> out;
    int32_t previousX = 0;
    for (size_t i = 0; i < left.size(); ++i) {
        int32_t y = right[i] - left[i];
        int32_t x = left[i] + y / 2;
        out.push_back(py.ToResidual(y, previousX));
        out.push_back(px.ToResidual(x, y));
        previousX = x;
    }
    return out;
}

std::vector<int32_t> XOnlyResiduals(int level, const std::vector<int32_t>& x) {
    CPredictorCompressNormal px(level);
    px.Restart();
    std::vector<int32_t> out;
    for (int32_t v : x) out.push_back(px.ToResidual(v, 0));
    return out;
}

TEST(FrameEncoder, StereoFramesCodeTheChannelsTheFlagsLeave) {
    const int n = 600;
    std::vector<int> varying(n), other(n), silent(n, 0);
    for (int i = 0; i < n; ++i) {
        varying[i] = (i * 73) % 2001 - 1000;
        other[i] = ((i * 151) % 4001 - 2000) / 3 + varying[i] / 2;
    }
    struct Case {
        const char* name;
        const std::vector<int>& left;
        const std::vector<int>& right;
        uint32_t flags;
    };
    const Case cases[] = {
        {"left equals right", varying, varying, FRAME_FLAG_CHANNELS_EQUAL},
        {"right silent", varying, silent, FRAME_FLAG_CHANNEL2_ZERO},
        {"left silent", silent, other, FRAME_FLAG_CHANNEL1_ZERO},
        {"independent channels", varying, other, 0},
        {"silence", silent, silent, 7},
    };
    for (int level : {1000, 4000}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(level));
            Bytes pcm = Stereo16(c.left, c.right);
            Encoded encoded = EncodeFrames(qortest::PcmFormat(2, 16), level, {pcm});

            std::vector<int32_t> expected;
            if (c.flags == 7) {
                // nothing coded
            } else if (c.flags == FRAME_FLAG_CHANNELS_EQUAL) {
                expected =
                    XOnlyResiduals(level, std::vector<int32_t>(c.left.begin(), c.left.end()));
            } else {
                expected = InterleavedResiduals(level, c.left, c.right);
            }
            int channels = c.flags == FRAME_FLAG_CHANNELS_EQUAL ? 1 : 2;
            DecodedFrame frame =
                ReadFrame(encoded.stream, 0, static_cast<int>(expected.size()), channels);
            uint32_t crcWord =
                Crc32(pcm) >> 1 | (c.flags != 0 ? uint32_t(FRAME_FLAGS_PRESENT) : 0u);
            EXPECT_EQ(crcWord, frame.crcWord);
            EXPECT_EQ(c.flags, frame.flags);
            EXPECT_EQ(expected, frame.residuals);
            EXPECT_EQ(encoded.stream.size(), frame.end);
        }
    }
}

TEST(FrameEncoder, FirstYResidualOfAStereoFrameTakesZeroAsCrossInput) {
    // The predictor sees its cross input at once, so feeding the first Y
    // with anything but 0 (for instance the first X) changes the residuals.
    std::vector<int> left = {1000, 1100, 1200, 1300}, right = {3000, 2900, 2800, 2700};
    Encoded encoded = EncodeFrames(qortest::PcmFormat(2, 16), 1000, {Stereo16(left, right)});
    DecodedFrame frame = ReadFrame(encoded.stream, 0, 8, 2);
    EXPECT_EQ(InterleavedResiduals(1000, left, right), frame.residuals);

    CPredictorCompressNormal wrongY(1000);
    wrongY.Restart();
    wrongY.ToResidual(2000, 2000);  // Y[0] with X[0] as cross input
    int32_t second = wrongY.ToResidual(1800, 2000);
    EXPECT_NE(second, frame.residuals[2]);
}

TEST(FrameEncoder, EightAnd24BitSilenceIsCodedInFull) {
    struct Case {
        int channels;
        int bits;
    };
    const Case cases[] = {{1, 8}, {2, 8}, {1, 24}, {2, 24}};
    const int blocks = 50;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.channels) + " channels, " + std::to_string(c.bits) + " bits");
        Bytes pcm(static_cast<size_t>(blocks * c.channels * c.bits / 8), c.bits == 8 ? 0x80 : 0);
        Encoded encoded = EncodeFrames(qortest::PcmFormat(c.channels, c.bits), 2000, {pcm});
        DecodedFrame frame = ReadFrame(encoded.stream, 0, blocks * c.channels, c.channels);
        EXPECT_EQ(Crc32(pcm) >> 1, frame.crcWord);  // bit 31 clear: no flags word
        EXPECT_EQ(std::vector<int32_t>(blocks * c.channels, 0), frame.residuals);
        EXPECT_EQ(encoded.stream.size(), frame.end);
    }
}

TEST(FrameEncoder, EveryFrameStartsFromResetState) {
    // Three frames: the same noise, then other noise, then the same again.
    // Frames 1 and 3 must be coded identically, whatever came before.
    Bytes a = qortest::NoisePcm(2, 16, 3000, 5, 20000);
    Bytes b = qortest::NoisePcm(2, 16, 1000, 6, 3000);
    for (int level : LEVELS) {
        SCOPED_TRACE(level);
        Bytes single = EncodeFrames(qortest::PcmFormat(2, 16), level, {a}).stream;
        Bytes first = EncodeFrames(qortest::PcmFormat(2, 16), level, {b}).stream;
        Bytes three = EncodeFrames(qortest::PcmFormat(2, 16), level, {a, b, a}).stream;
        Bytes expected = single;
        expected.insert(expected.end(), first.begin(), first.end());
        expected.insert(expected.end(), single.begin(), single.end());
        EXPECT_EQ(expected, three);
        // A short frame first: the channel arrays grow for the longer one.
        Bytes growing = first;
        growing.insert(growing.end(), single.begin(), single.end());
        growing.insert(growing.end(), first.begin(), first.end());
        EXPECT_EQ(growing, EncodeFrames(qortest::PcmFormat(2, 16), level, {b, a, b}).stream);
    }
}

TEST(FrameEncoder, PeakLevelIsTheLargestSampleOfAllFramesSoFar) {
    Encoded encoded = EncodeFrames(qortest::PcmFormat(2, 16), 1000,
                                   {Stereo16({100, -200}, {300, 50}), Stereo16({-32768, 0}, {0, 0}),
                                    Stereo16({5, 5}, {5, 5})});
    EXPECT_EQ(32768, encoded.peak);
    // Left 3000, right -3000: X and Y are 0 and -6000, the peak is 3000.
    EXPECT_EQ(3000,
              EncodeFrames(qortest::PcmFormat(2, 16), 1000, {Stereo16({3000}, {-3000})}).peak);
}

TEST(FrameEncoder, RefusesMissingOrOversizedInput) {
    WaveFormat format = qortest::PcmFormat(2, 16);
    CMemoryIO io;
    CVEQFrameEncoder encoder(&io, &format, 10, 1000);
    Bytes pcm(11 * 4, 1);
    EXPECT_EQ(ERROR_BAD_PARAMETER, encoder.CompressFrame(nullptr, 40));
    EXPECT_EQ(ERROR_BAD_PARAMETER, encoder.CompressFrame(pcm.data(), -4));
    EXPECT_EQ(ERROR_BAD_PARAMETER, encoder.CompressFrame(pcm.data(), 44));
    EXPECT_EQ(0u, encoder.GetBitArray()->GetBitPosition());
    EXPECT_EQ(0, encoder.CompressFrame(pcm.data(), 40));
}

TEST(FrameEncoder, RefusesABlockAlignThatOverstatesTheBlock) {
    // With a block align of 8 for 16-bit stereo, 80 bytes count as 10
    // blocks, but the conversion walks 20 and would write past the arrays.
    WaveFormat format = qortest::PcmFormat(2, 16);
    format.blockAlign = 8;
    CMemoryIO io;
    CVEQFrameEncoder encoder(&io, &format, 10, 1000);
    Bytes pcm(80, 1);
    EXPECT_EQ(ERROR_BAD_PARAMETER, encoder.CompressFrame(pcm.data(), 80));
}

TEST(FrameEncoder, WriteErrorsEndTheFrame) {
    WaveFormat format = qortest::PcmFormat(2, 16);
    CMemoryIO io;
    CVEQFrameEncoder encoder(&io, &format, FRAME_BLOCKS, 2000);
    io.FailWrites(true);
    // Noise codes to far more than the writer's buffer holds, so it must
    // write while the frame is coded.
    Bytes pcm = qortest::NoisePcm(2, 16, 20000, 3, 30000);
    EXPECT_EQ(ERROR_IO_WRITE, encoder.CompressFrame(pcm.data(), static_cast<int>(pcm.size())));
}

TEST(FrameEncoder, InvalidLevelThrows1) {
    WaveFormat format = qortest::PcmFormat(1, 16);
    CMemoryIO io;
    try {
        CVEQFrameEncoder encoder(&io, &format, FRAME_BLOCKS, 2500);
        ADD_FAILURE() << "constructed";
    } catch (int code) {
        EXPECT_EQ(CODEC_ERROR_UNSUPPORTED, code);
    }
}

}  // namespace
