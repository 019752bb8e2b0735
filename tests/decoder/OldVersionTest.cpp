// Streams of the older versions (3930 ... 3949 with the single-input
// predictor, 3950 with frames ending 16 bits early) and of the current one,
// decoded with the range decoder and the predictors the way the decompressor
// reads frames: back to back, and each frame on its own from its start.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "codec/SamplePrep.h"
#include "decoder/PredictorDecompress.h"
#include "decoder/UnBitArray.h"
#include "encoder/FrameEncoder.h"
#include "support/OldStreamEncoder.h"

using qortest::Bytes;

namespace {

const uint32_t BOTH_ZERO = FRAME_FLAG_CHANNEL1_ZERO | FRAME_FLAG_CHANNEL2_ZERO;

struct Frame {
    uint32_t crcWord;  // bit 31: a flags word follows
    uint32_t flags;
    std::vector<int32_t> x, y;  // y empty for mono
};

// Channel values in the range of the given bits: a slow wander with noise,
// the second channel partly following the first.
Frame MakeFrame(int blocks, bool stereo, uint32_t flags, uint32_t seed) {
    Frame f{0x1234567u + seed, flags, {}, {}};
    if (flags != 0) f.crcWord |= FRAME_FLAGS_PRESENT;
    uint32_t state = seed;
    int32_t level = 0;
    for (int i = 0; i < blocks; ++i) {
        state = state * 1664525u + 1013904223u;
        level += static_cast<int32_t>((state >> 12) % 1201) - 600;
        if (level > 30000 || level < -30000) level /= 2;
        int32_t noise = static_cast<int32_t>((state >> 4) % 401) - 200;
        bool silent =
            stereo ? (flags & BOTH_ZERO) == BOTH_ZERO : (flags & FRAME_FLAG_CHANNEL2_ZERO);
        f.x.push_back(silent ? 0 : level + noise);
        if (stereo) {
            bool equal = silent || (flags & FRAME_FLAG_CHANNELS_EQUAL);
            f.y.push_back(equal ? 0 : level / 3 - noise);
        }
    }
    return f;
}

// One frame read as the decompressor reads it for the version.
void ExpectFrameDecodes(CUnBitArray* bits, int version, IPredictorDecompress* px,
                        IPredictorDecompress* py, const Frame& f) {
    bool stereo = !f.y.empty();
    EXPECT_EQ(f.crcWord, bits->DecodeWord(0));
    if (f.crcWord & FRAME_FLAGS_PRESENT) {
        EXPECT_EQ(f.flags, bits->DecodeWord(0));
    }
    px->Restart();
    py->Restart();
    CoderAdaptState sx, sy;
    bits->ResetAdaptState(&sx);
    bits->ResetAdaptState(&sy);
    bits->StartRangeDecoder();
    int32_t lastX = 0;
    for (size_t i = 0; i < f.x.size(); ++i) {
        int32_t x = 0;
        int32_t y = 0;
        if (!stereo) {
            if (!(f.flags & FRAME_FLAG_CHANNEL2_ZERO))
                x = px->FromResidual(bits->DecodeResidual(&sx), 0);
        } else if ((f.flags & BOTH_ZERO) == BOTH_ZERO) {
            // silence, nothing coded
        } else if (f.flags & FRAME_FLAG_CHANNELS_EQUAL) {
            x = px->FromResidual(bits->DecodeResidual(&sx), 0);
        } else if (version <= 3949) {
            x = px->FromResidual(bits->DecodeResidual(&sx), 0);
            y = py->FromResidual(bits->DecodeResidual(&sy), 0);
        } else {
            int32_t ry = bits->DecodeResidual(&sy);
            int32_t rx = bits->DecodeResidual(&sx);
            y = py->FromResidual(ry, lastX);
            x = px->FromResidual(rx, y);
            lastX = x;
        }
        ASSERT_EQ(f.x[i], x) << "block " << i;
        if (stereo) {
            ASSERT_EQ(f.y[i], y) << "block " << i;
        }
    }
    bits->FinishRangeDecoder();
}

struct Decoder {
    Decoder(const Bytes& streamBytes, int version, int level)
        : stream(qortest::StreamToFileBytes(streamBytes)) {
        bits.reset(new CUnBitArray(&stream, version));
        if (version <= 3949) {
            px.reset(new CPredictorDecompressNormal3930to3950(level));
            py.reset(new CPredictorDecompressNormal3930to3950(level));
        } else {
            px.reset(new CPredictorDecompress3950toCurrent(level));
            py.reset(new CPredictorDecompress3950toCurrent(level));
        }
    }
    // The word grid starts at frame 0: load from the word holding the
    // frame's first byte and start inside it.
    int PositionAt(uint32_t streamOffset) {
        return bits->SeekToBit(static_cast<int>(streamOffset / 4 * 4), streamOffset % 4 * 8);
    }
    qortest::CMemoryIO stream;
    std::unique_ptr<CUnBitArray> bits;
    std::unique_ptr<IPredictorDecompress> px, py;
};

struct VersionCase {
    int version;
    int level;
};

const VersionCase VERSION_CASES[] = {
    {3930, 1000}, {3930, 5000}, {3940, 2000}, {3949, 4000}, {3949, 6000},
    {3950, 1000}, {3950, 3000}, {3950, 6000}, {3960, 2000}, {3960, 5000},
};

std::vector<Frame> StereoFrames() {
    return {MakeFrame(3000, true, 0, 1),
            MakeFrame(500, true, FRAME_FLAG_CHANNELS_EQUAL, 2),
            MakeFrame(100, true, BOTH_ZERO, 3),
            MakeFrame(1, true, 0, 4),
            MakeFrame(700, true, FRAME_FLAG_CHANNEL2_ZERO, 5),
            MakeFrame(2500, true, 0, 6)};
}

std::vector<Frame> MonoFrames() {
    return {MakeFrame(2500, false, 0, 7), MakeFrame(60, false, FRAME_FLAG_CHANNEL2_ZERO, 8),
            MakeFrame(1, false, 0, 9), MakeFrame(4000, false, 0, 10)};
}

TEST(OldVersionTest, StreamsOfEveryVersionDecodeFrameAfterFrame) {
    for (const VersionCase& c : VERSION_CASES) {
        for (bool stereo : {true, false}) {
            SCOPED_TRACE(std::to_string(c.version) + " level " + std::to_string(c.level) +
                         (stereo ? " stereo" : " mono"));
            std::vector<Frame> frames = stereo ? StereoFrames() : MonoFrames();
            qortest::COldStreamEncoder encoder(c.version, c.level);
            for (const Frame& f : frames) {
                encoder.AddFrame(f.crcWord, f.flags, f.x.data(), stereo ? f.y.data() : nullptr,
                                 static_cast<int>(f.x.size()));
            }
            Bytes stream = encoder.Stream();
            stream.insert(stream.end(), {0xCA, 0xFE, 0xF0, 0x0D});
            if (stereo) {
                ASSERT_GT(stream.size(), 16384u);  // refills on the way
            }

            Decoder decoder(stream, c.version, c.level);
            ASSERT_EQ(0, decoder.PositionAt(0));
            for (size_t k = 0; k < frames.size(); ++k) {
                SCOPED_TRACE("frame " + std::to_string(k));
                ExpectFrameDecodes(decoder.bits.get(), c.version, decoder.px.get(),
                                   decoder.py.get(), frames[k]);
                if (HasFatalFailure()) return;
            }
            // The last frame ends exactly where the stream's next word starts.
            EXPECT_EQ(0xCAFEF00Du, decoder.bits->DecodeWord(0));
        }
    }
}

TEST(OldVersionTest, EachFrameDecodesOnItsOwnFromItsRecordedStart) {
    for (const VersionCase& c : {VERSION_CASES[0], VERSION_CASES[5], VERSION_CASES[8]}) {
        SCOPED_TRACE(c.version);
        std::vector<Frame> frames = StereoFrames();
        qortest::COldStreamEncoder encoder(c.version, c.level);
        for (const Frame& f : frames) {
            encoder.AddFrame(f.crcWord, f.flags, f.x.data(), f.y.data(),
                             static_cast<int>(f.x.size()));
        }
        Decoder decoder(encoder.Stream(), c.version, c.level);
        for (size_t k = frames.size(); k-- > 0;) {
            SCOPED_TRACE("frame " + std::to_string(k));
            ASSERT_EQ(0, decoder.PositionAt(encoder.FrameStarts()[k]));
            ExpectFrameDecodes(decoder.bits.get(), c.version, decoder.px.get(), decoder.py.get(),
                               frames[k]);
            if (HasFatalFailure()) return;
        }
    }
}

// A 3950 frame steps back 16 bits at its end. Placed at every position
// across the end of the decoder's buffer, the refill may fall on the frame's
// last residual, which with these quiet values reads no byte at all: the
// step back must still find its bytes in the buffer.
TEST(OldVersionTest, EarlyFrameEndAcrossARefillStaysInTheStream) {
    qortest::COldStreamEncoder encoder(3950, 1000);
    std::vector<int32_t> zeros(300, 0);
    encoder.AddFrame(0x600DF00Du, 0, zeros.data(), nullptr, static_cast<int>(zeros.size()));
    Frame frame{0x600DF00Du, 0, zeros, {}};
    for (uint32_t start = 16384 - 400; start < 16384 - 4; ++start) {
        SCOPED_TRACE(start);
        Bytes stream(start, 0x77);
        stream.insert(stream.end(), encoder.Stream().begin(), encoder.Stream().end());
        stream.insert(stream.end(), {0xCA, 0xFE, 0xF0, 0x0D});
        Decoder decoder(stream, 3950, 1000);
        ASSERT_EQ(0, decoder.bits->SeekToBit(0, start * 8));  // one buffer from the file's start
        ExpectFrameDecodes(decoder.bits.get(), 3950, decoder.px.get(), decoder.py.get(), frame);
        ASSERT_EQ(0xCAFEF00Du, decoder.bits->DecodeWord(0));
    }
}

// For the current version the test encoder must write what the library's
// frame encoder writes, so that its older variants differ only where the
// versions do.
TEST(OldVersionTest, TestEncoderWritesTheFrameEncodersBytesForTheCurrentVersion) {
    struct PcmCase {
        const char* name;
        int channels;
        Bytes pcm;
    };
    Bytes equal = qortest::MakePcm(
        2, 16, 700, [](int b, int, void*) -> int64_t { return (b * 37) % 2001 - 1000; });
    const PcmCase cases[] = {
        {"stereo noise", 2, qortest::NoisePcm(2, 16, 3000, 5, 9000)},
        {"stereo left = right", 2, equal},
        {"stereo silence", 2, Bytes(400 * 4, 0)},
        {"mono noise", 1, qortest::NoisePcm(1, 16, 2000, 6, 20000)},
        {"mono silence", 1, Bytes(4 * 2, 0)},
    };
    for (const PcmCase& c : cases) {
        for (int level : {1000, 4000}) {
            SCOPED_TRACE(std::string(c.name) + " level " + std::to_string(level));
            WaveFormat format;
            FillWaveFormat(&format, 44100, 16, c.channels);
            int blocks = static_cast<int>(c.pcm.size()) / format.blockAlign;

            qortest::CMemoryIO out;
            CVEQFrameEncoder frameEncoder(&out, &format, blocks, level);
            ASSERT_EQ(0, frameEncoder.CompressFrame(c.pcm.data(), static_cast<int>(c.pcm.size())));
            ASSERT_EQ(0, frameEncoder.GetBitArray()->EmitToOutput(true));

            std::vector<int32_t> x(blocks), y(blocks);
            uint32_t crcWord = 0, flags = 0;
            int32_t peak = 0;
            CSamplePrep prep;
            ASSERT_EQ(0, prep.SplitFrame(c.pcm.data(), static_cast<int>(c.pcm.size()), &format,
                                         x.data(), y.data(), &crcWord, &flags, &peak));
            qortest::COldStreamEncoder encoder(3960, level);
            encoder.AddFrame(crcWord, flags, x.data(), c.channels == 2 ? y.data() : nullptr,
                             blocks);

            Bytes mine = qortest::StreamToFileBytes(encoder.Stream());
            ASSERT_LE(mine.size(), out.bytes().size());
            EXPECT_EQ(mine, Bytes(out.bytes().begin(), out.bytes().begin() + mine.size()));
        }
    }
}

}  // namespace
