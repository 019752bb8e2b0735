// The decompressor on compressed files built from frame bytes in the test:
// known frames, damaged frames and re-synchronisation, the word grid of
// frames that begin inside a word, 16-bit overflow, seeking and block ranges.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codec/SamplePrep.h"
#include "decoder/Decompressor.h"
#include "decoder/PredictorDecompress.h"
#include "encoder/BitArrayWriter.h"
#include "encoder/PredictorCompress.h"
#include "format/FileLayout.h"
#include "format/Info.h"
#include "lib/qor.h"
#include "support/MemoryIO.h"
#include "support/OldStreamEncoder.h"
#include "support/TestSupport.h"

using qortest::Bytes;
using qortest::CMemoryIO;
using qortest::Concat;

namespace {

uint32_t Crc32(const Bytes& bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char b : bytes) {
        crc ^= b;
        for (int i = 0; i < 8; ++i) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

void AppendBE32(Bytes* out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out->push_back(static_cast<unsigned char>(v >> shift));
}

// A frame's leading words in stream order: the CRC word of its PCM, and the
// flags word when flags are given.
Bytes FrameHead(const Bytes& pcm, uint32_t flags) {
    Bytes head;
    uint32_t word = Crc32(pcm) >> 1;
    if (flags) word |= FRAME_FLAGS_PRESENT;
    AppendBE32(&head, word);
    if (flags) AppendBE32(&head, flags);
    return head;
}

const Bytes kEmptyRangePart = {0x00, 0x01, 0x00, 0x00, 0x00};
// Residuals 100, -62, 43, -17 from the start state: four blocks of 100 at level 1000.
const Bytes kFourHundredsRangePart = {0x00, 0x16, 0x84, 0xD8, 0x93, 0xAA, 0xFE, 0x00, 0x00, 0x00};

struct VeqSpec {
    int version = VEQ_CURRENT_VERSION;
    int level = 1000;
    int channels = 1;
    int bits = 16;
    int sampleRate = 44100;
    int lastFrameBlocks = 0;
    std::vector<int> frameOffsets;  // stream byte offset of every frame
    Bytes frameData;                // as stored in the file
    Bytes prefix;                   // bytes before the header
    Bytes trailer;                  // WAV trailer
};

// Stream bytes into 32-bit words stored little-endian, first byte on top,
// closed as the writer's final flush closes them: zeros to the end of the
// last word, or one zero word when the stream ends on a word boundary.
Bytes StoreStream(Bytes stream) {
    stream.resize((stream.size() / 4 + 1) * 4, 0);
    Bytes stored(stream.size());
    for (size_t i = 0; i < stream.size(); ++i) stored[i] = stream[(i & ~size_t(3)) + 3 - (i & 3)];
    return stored;
}

VeqSpec FromStreamFrames(const std::vector<Bytes>& frames, int lastFrameBlocks) {
    VeqSpec spec;
    Bytes stream;
    for (const Bytes& frame : frames) {
        spec.frameOffsets.push_back(static_cast<int>(stream.size()));
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    spec.frameData = StoreStream(stream);
    spec.lastFrameBlocks = lastFrameBlocks;
    return spec;
}

Bytes BuildVeq(const VeqSpec& spec) {
    FileHeader header = {};
    std::memcpy(header.magic, VEQ_MAGIC, 4);
    header.version = static_cast<uint16_t>(spec.version);
    header.level = static_cast<uint16_t>(spec.level);
    header.flags =
        HEADER_FLAG_BIT1 | HEADER_FLAG_PEAK | HEADER_FLAG_SEEK_COUNT | HEADER_FLAG_SYNTH_WAV_HEADER;
    if (spec.bits == 8) header.flags |= HEADER_FLAG_8BIT;
    if (spec.bits == 24) header.flags |= HEADER_FLAG_24BIT;
    header.channels = static_cast<uint16_t>(spec.channels);
    header.sampleRate = static_cast<uint32_t>(spec.sampleRate);
    header.wavTrailerBytes = static_cast<uint32_t>(spec.trailer.size());
    header.frameCount = static_cast<uint32_t>(spec.frameOffsets.size());
    header.lastFrameBlocks = static_cast<uint32_t>(spec.lastFrameBlocks);

    Bytes out = spec.prefix;
    unsigned char packed[FILE_HEADER_BYTES];
    PackFileHeader(header, packed);
    out.insert(out.end(), packed, packed + FILE_HEADER_BYTES);
    qortest::AppendLE32(&out, 0);  // peak level
    qortest::AppendLE32(&out, static_cast<uint32_t>(spec.frameOffsets.size()));
    const uint32_t entry0 =
        FILE_HEADER_BYTES + 8 + 4 * static_cast<uint32_t>(spec.frameOffsets.size());
    for (int offset : spec.frameOffsets) qortest::AppendLE32(&out, entry0 + offset);
    out.insert(out.end(), spec.frameData.begin(), spec.frameData.end());
    out.insert(out.end(), spec.trailer.begin(), spec.trailer.end());
    return out;
}

// A file of one 16-bit stereo frame of the given stream bytes.
Bytes OneStereoFrameFile(const Bytes& frameData, int blocks) {
    VeqSpec spec;
    spec.channels = 2;
    spec.frameOffsets = {0};
    spec.frameData = frameData;
    spec.lastFrameBlocks = blocks;
    return BuildVeq(spec);
}

// Owns the in-memory file and the decompressor reading it.
struct Decoder {
    explicit Decoder(Bytes file, int first = -1, int last = -1) : io(std::move(file)) {
        int error = -1;
        CVEQInfo* info = new CVEQInfo(&error, &io);
        decompressor.reset(NewDecompressorForInfo(info, first, last, &error));
        EXPECT_EQ(0, error);
    }
    IVEQDecompress* operator->() { return decompressor.get(); }
    explicit operator bool() const { return decompressor != nullptr; }

    // Reads every remaining block in portions; counts the failing calls.
    Bytes ReadAll(int portion, int* failures) {
        const int align = decompressor->QueryInfo(InfoBlockAlign);
        Bytes out;
        Bytes buffer(static_cast<size_t>(portion) * align);
        *failures = 0;
        for (;;) {
            int got = -1;
            if (decompressor->ReadBlocks(buffer.data(), portion, &got) != 0) ++*failures;
            if (got <= 0) break;
            out.insert(out.end(), buffer.begin(),
                       buffer.begin() + static_cast<size_t>(got) * align);
        }
        return out;
    }

    CMemoryIO io;
    std::unique_ptr<IVEQDecompress> decompressor;
};

Bytes Repeat(const Bytes& block, int count) {
    Bytes out;
    for (int i = 0; i < count; ++i) out.insert(out.end(), block.begin(), block.end());
    return out;
}

const Bytes kBlock100 = {0x64, 0x00};

// 16-bit PCM coded in frames of the version's size by the test-only writer
// of older streams, stored as the writer's final flush stores a stream.
VeqSpec OldStreamFile(int version, int level, int channels, const Bytes& pcm) {
    WaveFormat format;
    FillWaveFormat(&format, 44100, 16, channels);
    const int blocksPerFrame = BlocksPerFrameFor(version, level);
    const int blocks = static_cast<int>(pcm.size()) / format.blockAlign;
    qortest::COldStreamEncoder encoder(version, level);
    CSamplePrep prep;
    std::vector<int32_t> x(blocksPerFrame), y(blocksPerFrame);
    int n = 0;
    for (int first = 0; first < blocks; first += blocksPerFrame) {
        n = std::min(blocksPerFrame, blocks - first);
        uint32_t crc = 0, flags = 0;
        int32_t peak = 0;
        EXPECT_EQ(0, prep.SplitFrame(pcm.data() + static_cast<size_t>(first) * format.blockAlign,
                                     n * format.blockAlign, &format, x.data(), y.data(), &crc,
                                     &flags, &peak));
        encoder.AddFrame(crc, flags, x.data(), channels == 2 ? y.data() : nullptr, n);
    }
    VeqSpec spec;
    spec.version = version;
    spec.level = level;
    spec.channels = channels;
    for (uint32_t start : encoder.FrameStarts())
        spec.frameOffsets.push_back(static_cast<int>(start));
    spec.frameData = StoreStream(encoder.Stream());
    spec.lastFrameBlocks = n;
    return spec;
}

}  // namespace

TEST(DecompressorTest, DecodesKnownSingleFrames) {
    const Bytes mono100 = Repeat(kBlock100, 4);
    const Bytes stereo100 = Repeat({0x64, 0x00, 0x64, 0x00}, 4);
    struct Case {
        const char* name;
        int channels;
        Bytes frame;
        Bytes pcm;
    } cases[] = {
        {"mono four blocks of 100", 1, Concat({{0x0B, 0x99, 0xF9, 0x49}, kFourHundredsRangePart}),
         mono100},
        {"mono silent frame of 13 bytes",
         1,
         {0xB2, 0x91, 0x6F, 0xB4, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00},
         Bytes(8, 0)},
        {"stereo flags 7 read no residual", 2,
         Concat({FrameHead(Bytes(16, 0), 7), kEmptyRangePart}), Bytes(16, 0)},
        {"stereo flags 4 give left = right = X", 2,
         Concat({FrameHead(stereo100, 4), kFourHundredsRangePart}), stereo100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VeqSpec spec = FromStreamFrames({c.frame}, 4);
        spec.channels = c.channels;
        Decoder decoder(BuildVeq(spec));
        ASSERT_TRUE(decoder);
        EXPECT_EQ(4, decoder->QueryInfo(DecodeTotalBlocks));
        int failures = 0;
        EXPECT_EQ(c.pcm, decoder.ReadAll(3, &failures));
        EXPECT_EQ(0, failures);

        unsigned char spare[8];
        int got = -1;
        EXPECT_EQ(0, decoder->ReadBlocks(spare, 2, &got));
        EXPECT_EQ(0, got);
    }
}

TEST(DecompressorTest, ReportsDamageInTheLastAndOnlyFrame) {
    const Bytes good = Concat({{0x0B, 0x99, 0xF9, 0x49}, kFourHundredsRangePart});
    struct Case {
        const char* name;
        size_t byte;
        unsigned char mask;
    } cases[] = {
        {"CRC word", 3, 0x01},
        {"range-coded residual", 7, 0x10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes frame = good;
        frame[c.byte] ^= c.mask;
        Decoder decoder(BuildVeq(FromStreamFrames({frame}, 4)));
        ASSERT_TRUE(decoder);
        unsigned char pcm[8];
        int got = 0;
        EXPECT_EQ(-1, decoder->ReadBlocks(pcm, 4, &got));
        EXPECT_EQ(4, got);
    }
}

// Two full silent frames of 294912 mono 16-bit blocks (13 bytes each, so the
// later frames begin one and two bytes into a word) and a last frame of four
// blocks of 100; three junk bytes in front move the header off the word grid.
class ThreeFrameTest : public ::testing::Test {
protected:
    Bytes SilentFrame() const {
        return Concat(
            {FrameHead(Bytes(2 * BLOCKS_PER_FRAME, 0), FRAME_FLAG_CHANNEL2_ZERO), kEmptyRangePart});
    }
    Bytes Build(const Bytes& middle) const {
        VeqSpec spec = FromStreamFrames(
            {SilentFrame(), middle, Concat({{0x0B, 0x99, 0xF9, 0x49}, kFourHundredsRangePart})}, 4);
        spec.prefix = {'x', 'y', 'z'};
        spec.trailer = {'t', 'a', 'i', 'l'};
        return BuildVeq(spec);
    }
    Bytes Expected() const {
        return Concat({Bytes(4 * BLOCKS_PER_FRAME, 0), Repeat(kBlock100, 4)});
    }
};

TEST_F(ThreeFrameTest, ReadsEveryFrameThroughTheWordGrid) {
    Decoder decoder(Build(SilentFrame()));
    ASSERT_TRUE(decoder);
    EXPECT_EQ(2 * BLOCKS_PER_FRAME + 4, decoder->QueryInfo(DecodeTotalBlocks));
    int failures = 0;
    EXPECT_EQ(Expected(), decoder.ReadAll(9216, &failures));
    EXPECT_EQ(0, failures);

    // Straight to the last frame, which starts two bytes into a word.
    ASSERT_EQ(0, decoder->SeekToBlock(2 * BLOCKS_PER_FRAME + 1));
    EXPECT_EQ(2 * BLOCKS_PER_FRAME + 1, decoder->QueryInfo(DecodePositionBlocks));
    EXPECT_EQ(Repeat(kBlock100, 3), decoder.ReadAll(9216, &failures));
    EXPECT_EQ(0, failures);
}

TEST_F(ThreeFrameTest, ResynchronisesAfterADamagedMiddleFrame) {
    struct Case {
        const char* name;
        Bytes middle;
    } cases[] = {
        // The stream stays in step; only the check fails.
        {"CRC word",
         [this] {
             Bytes f = SilentFrame();
             f[3] ^= 0x01;
             return f;
         }()},
        // The flags word lost: the frame's residuals are decoded from the
        // bytes that follow, so only the seek table finds the next frame.
        {"flags word",
         [this] {
             Bytes f = SilentFrame();
             f[7] = 0;
             return f;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Decoder decoder(Build(c.middle));
        ASSERT_TRUE(decoder);
        int failures = 0;
        const Bytes pcm = decoder.ReadAll(9216, &failures);
        EXPECT_EQ(1, failures);
        ASSERT_EQ(Expected().size(), pcm.size());
        EXPECT_TRUE(std::equal(pcm.end() - 8, pcm.end(), Repeat(kBlock100, 4).begin()));
    }
}

TEST(DecompressorTest, StereoOverflowSilencesTheRestOfTheFrame) {
    // Y residuals 0, X residuals 12000: X climbs until left leaves 16 bits.
    const int blocks = 16;
    CMemoryIO stream;
    {
        CBitArrayWriter writer(&stream);
        CoderAdaptState x, y;
        CBitArrayWriter::ResetAdaptState(&x);
        CBitArrayWriter::ResetAdaptState(&y);
        ASSERT_EQ(0, writer.WriteWord32(0));
        writer.StartRangeCoder();
        for (int i = 0; i < blocks; ++i) {
            ASSERT_EQ(0, writer.EncodeResidual(0, &y));
            ASSERT_EQ(0, writer.EncodeResidual(12000, &x));
        }
        writer.FinishRangeCoder();
        ASSERT_EQ(0, writer.EmitToOutput(true));
    }
    // What the blocks before the overflow must hold.
    CPredictorDecompress3950toCurrent px(1000), py(1000);
    Bytes expected;
    int32_t lastX = 0;
    int overflowAt = -1;
    for (int i = 0; i < blocks && overflowAt < 0; ++i) {
        const int32_t y = py.FromResidual(0, lastX);
        const int32_t x = px.FromResidual(12000, y);
        lastX = x;
        const int32_t left = x - y / 2;
        const int32_t right = left + y;
        if (left < -32768 || left > 32767 || right < -32768 || right > 32767) {
            overflowAt = i;
            break;
        }
        qortest::AppendLE16(&expected, static_cast<uint32_t>(left) & 0xFFFF);
        qortest::AppendLE16(&expected, static_cast<uint32_t>(right) & 0xFFFF);
    }
    ASSERT_GT(overflowAt, 1);
    expected.resize(static_cast<size_t>(blocks) * 4, 0);

    const Bytes file = OneStereoFrameFile(stream.bytes(), blocks);
    Decoder decoder(file);
    ASSERT_TRUE(decoder);
    Bytes pcm(static_cast<size_t>(blocks) * 4, 0xEE);
    int got = 0;
    EXPECT_EQ(-1, decoder->ReadBlocks(pcm.data(), blocks, &got));
    EXPECT_EQ(blocks, got);
    EXPECT_EQ(expected, pcm);

    // A seek that decodes through the failing block reports it, since the
    // blocks after it come out silent without a report of their own.
    Decoder seeking(file);
    ASSERT_TRUE(seeking);
    EXPECT_EQ(-1, seeking->SeekToBlock(overflowAt + 2));
    EXPECT_EQ(overflowAt + 2, seeking->QueryInfo(DecodePositionBlocks));
    unsigned char block[4] = {1, 1, 1, 1};
    EXPECT_EQ(0, seeking->ReadBlocks(block, 1, &got));
    EXPECT_EQ(Bytes(4, 0), Bytes(block, block + 4));
    EXPECT_EQ(0, seeking->SeekToBlock(overflowAt - 1));  // stops short of it
}

TEST(DecompressorTest, AnUnsupportedLevelIsAnInvalidInputFile) {
    VeqSpec spec =
        FromStreamFrames({Concat({{0x0B, 0x99, 0xF9, 0x49}, kFourHundredsRangePart})}, 4);
    spec.level = 1500;
    const Bytes file = BuildVeq(spec);

    // The factory refuses it, before a caller has created any output.
    CMemoryIO io(file);
    int error = 0;
    std::unique_ptr<IVEQDecompress> refused(
        NewDecompressorForInfo(new CVEQInfo(&error, &io), -1, -1, &error));
    EXPECT_EQ(nullptr, refused);
    EXPECT_EQ(ERROR_INVALID_INPUT_FILE, error);

    // Built without the factory, its construction refuses it, and later
    // calls throw nothing through the interface.
    CMemoryIO direct(file);
    int code = 0;
    std::unique_ptr<CVEQInfo> info(new CVEQInfo(&code, &direct));
    ASSERT_EQ(0, code);
    CVEQDecompress decoder(&code, std::move(info));
    EXPECT_EQ(ERROR_INVALID_INPUT_FILE, code);
    unsigned char pcm[8];
    int got = -1;
    EXPECT_EQ(ERROR_INVALID_INPUT_FILE, decoder.ReadBlocks(pcm, 4, &got));
    EXPECT_EQ(0, got);
    EXPECT_EQ(ERROR_INVALID_INPUT_FILE,
              decoder.SeekToBlock(0));  // still refused, nothing half-built
}

TEST(DecompressorTest, RefusesFormatsNoStreamCanCarry) {
    for (int channels : {0, 3}) {
        SCOPED_TRACE(channels);
        VeqSpec spec =
            FromStreamFrames({Concat({{0x0B, 0x99, 0xF9, 0x49}, kFourHundredsRangePart})}, 4);
        spec.channels = channels;
        CMemoryIO io(BuildVeq(spec));
        int error = -1;
        std::unique_ptr<IVEQDecompress> decompressor(
            NewDecompressorForInfo(new CVEQInfo(&error, &io), -1, -1, &error));
        EXPECT_EQ(nullptr, decompressor);
        EXPECT_NE(0, error);
    }
}

// Files made by the compressor, for seeking and ranges over real audio.
class CompressedNoiseTest : public ::testing::Test {
protected:
    static constexpr int kBlocks = BLOCKS_PER_FRAME + 50000;
    static void SetUpTestSuite() {
        s_pcm = new Bytes(qortest::NoisePcm(2, 16, kBlocks, 7, 3000));
        CMemoryIO* io = new CMemoryIO();
        WaveFormat format;
        FillWaveFormat(&format, 44100, 16, 2);
        int error = -1;
        std::unique_ptr<IVEQCompress> compressor(NewCompressor(&error));
        ASSERT_TRUE(compressor);
        ASSERT_EQ(0, compressor->StartOnIO(io, &format, static_cast<int>(s_pcm->size()), 1000,
                                           nullptr, -1));
        ASSERT_EQ(0, compressor->Append(s_pcm->data(), static_cast<int>(s_pcm->size())));
        ASSERT_EQ(0, compressor->Complete(nullptr, 0, 0));
        s_file = new Bytes(io->bytes());
        delete io;
    }
    static void TearDownTestSuite() {
        delete s_pcm;
        delete s_file;
    }
    static Bytes Blocks(int first, int count) {
        return Bytes(s_pcm->begin() + static_cast<size_t>(first) * 4,
                     s_pcm->begin() + static_cast<size_t>(first + count) * 4);
    }
    static Bytes* s_pcm;
    static Bytes* s_file;
};
Bytes* CompressedNoiseTest::s_pcm = nullptr;
Bytes* CompressedNoiseTest::s_file = nullptr;

TEST_F(CompressedNoiseTest, SeeksAnywhereInTheRange) {
    Decoder decoder(*s_file);
    ASSERT_TRUE(decoder);
    unsigned char block[4 * 8];
    int got = 0;
    ASSERT_EQ(0, decoder->ReadBlocks(block, 8, &got));  // somewhere in frame 0
    struct Case {
        const char* name;
        int seekTo;
        int lands;
    } cases[] = {
        {"later in the current frame", 200000, 200000},
        {"into the next frame", BLOCKS_PER_FRAME + 123, BLOCKS_PER_FRAME + 123},
        {"back into an earlier frame", 17, 17},
        {"back into the current frame", 3, 3},
        {"beyond the range", kBlocks + 99, kBlocks - 1},
        {"negative", -5, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(0, decoder->SeekToBlock(c.seekTo));
        EXPECT_EQ(c.lands, decoder->QueryInfo(DecodePositionBlocks));
        const int want = std::min(8, kBlocks - c.lands);
        ASSERT_EQ(0, decoder->ReadBlocks(block, 8, &got));
        ASSERT_EQ(want, got);
        EXPECT_EQ(Blocks(c.lands, want), Bytes(block, block + 4 * want));
    }
}

// A pipe moves forward only: seeks ahead land where they land in a file, a
// seek back is an error, never a wrong position, and decoding goes on.
TEST_F(CompressedNoiseTest, OnAPipeSeeksGoForwardOnly) {
    qortest::CMemoryPipeIO input(*s_file);
    int error = -1;
    std::unique_ptr<IVEQDecompress> decoder(NewDecompressorOnIO(&input, &error));
    ASSERT_EQ(0, error);
    ASSERT_TRUE(decoder);
    EXPECT_EQ(-1, decoder->QueryInfo(InfoFileBytes)) << "not known before the end";
    unsigned char block[4 * 8];
    int got = 0;
    ASSERT_EQ(0, decoder->ReadBlocks(block, 8, &got));
    struct Case {
        const char* name;
        int seekTo;
        int result;
        int lands;
    } cases[] = {
        {"later in the current frame", 200000, 0, 200000},
        {"back in the current frame", 100, ERROR_IO_READ, 200008},
        {"into the next frame", BLOCKS_PER_FRAME + 123, 0, BLOCKS_PER_FRAME + 123},
        {"back into an earlier frame", 17, ERROR_IO_READ, BLOCKS_PER_FRAME + 131},
        {"the next block", BLOCKS_PER_FRAME + 139, 0, BLOCKS_PER_FRAME + 139},
        {"beyond the end", kBlocks + 99, 0, kBlocks - 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.result, decoder->SeekToBlock(c.seekTo));
        EXPECT_EQ(c.lands, decoder->QueryInfo(DecodePositionBlocks));
        const int want = std::min(8, kBlocks - c.lands);
        ASSERT_EQ(0, decoder->ReadBlocks(block, 8, &got));
        ASSERT_EQ(want, got);
        EXPECT_EQ(Blocks(c.lands, want), Bytes(block, block + 4 * want));
    }
    EXPECT_EQ(static_cast<int>(s_file->size()), decoder->QueryInfo(InfoFileBytes));
}

// A whole-file decode that stops at damage asks whether the parts fit, which
// a pipe shows only at its end: a seek to the last frame reads on to it and
// checks them, and answers what they gave; an end refused leaves nothing to
// decode. A file answers what it found when it was opened, and decoding goes
// on wherever it is sought.
TEST_F(CompressedNoiseTest, AfterDamageASeekToTheLastFrameChecksTheEndAtAnyThreadCount) {
    const int frame0 = [] {
        CMemoryIO io(*s_file);
        int error = -1;
        std::unique_ptr<IVEQDecompress> d(NewDecompressorOnIO(&io, &error));
        return d ? d->QueryInfo(InfoFrameStartByte, 0) : -1;
    }();
    ASSERT_GT(frame0, 0);
    const int lastFrame = (kBlocks - 1) / BLOCKS_PER_FRAME * BLOCKS_PER_FRAME;
    struct Case {
        const char* name;
        bool pipe;
        void (*damage)(Bytes&, int frame0);
        int seek;       // what the seek to the last frame answers
        int fileBytes;  // what InfoFileBytes answers before it (0: the size)
    } cases[] = {
        {"a pipe cut in frame 0", true, [](Bytes& b, int f) { b.resize(f + 5000); },
         ERROR_INVALID_INPUT_FILE, -1},
        {"a pipe with frame 0 damaged", true, [](Bytes& b, int f) { b[f + 5000] ^= 0x10; }, 0, -1},
        {"a file with frame 0 damaged", false, [](Bytes& b, int f) { b[f + 5000] ^= 0x10; }, 0, 0},
    };
    for (const Case& c : cases) {
        for (int threads : {1, 3}) {
            SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(threads));
            Bytes bytes = *s_file;
            c.damage(bytes, frame0);
            std::unique_ptr<CMemoryIO> io(c.pipe ? new qortest::CMemoryPipeIO(bytes)
                                                 : new CMemoryIO(bytes));
            int error = -1;
            std::unique_ptr<CVEQInfo> info(new CVEQInfo(&error, io.get()));
            ASSERT_EQ(0, error);
            CVEQDecompress decoder(&error, std::move(info), -1, -1, threads);
            ASSERT_EQ(0, error);
            Bytes buffer(4 * 9216);
            int got = 0;
            int result = 0;
            while (result == 0 && decoder.QueryInfo(DecodePositionBlocks) < kBlocks)
                result = decoder.ReadBlocks(buffer.data(), 9216, &got);
            ASSERT_NE(0, result) << "the damage is met";
            EXPECT_LE(decoder.QueryInfo(DecodePositionBlocks), BLOCKS_PER_FRAME) << "in frame 0";
            EXPECT_EQ(c.fileBytes == 0 ? static_cast<int>(bytes.size()) : c.fileBytes,
                      decoder.QueryInfo(InfoFileBytes));
            EXPECT_EQ(c.seek, decoder.SeekToBlock(lastFrame));
            EXPECT_EQ(c.seek, decoder.SeekToBlock(lastFrame)) << "asked again";
            const int after = decoder.ReadBlocks(buffer.data(), 8, &got);
            if (c.seek == 0) {
                EXPECT_EQ(0, after);
                EXPECT_EQ(8, got);
                EXPECT_EQ(Blocks(lastFrame, 8), Bytes(buffer.begin(), buffer.begin() + 32));
                EXPECT_EQ(static_cast<int>(bytes.size()), decoder.QueryInfo(InfoFileBytes));
            } else {
                EXPECT_EQ(c.seek, after);
                EXPECT_EQ(-1, decoder.QueryInfo(InfoFileBytes));
            }
        }
    }
}

TEST_F(CompressedNoiseTest, ARangeIsAFileOfItsOwn) {
    Decoder decoder(*s_file, 1000, 5000);
    ASSERT_TRUE(decoder);
    EXPECT_EQ(4000, decoder->QueryInfo(DecodeTotalBlocks));
    EXPECT_EQ(44, decoder->QueryInfo(InfoWavHeaderBytes));
    EXPECT_EQ(0, decoder->QueryInfo(InfoWavTrailerBytes));
    unsigned char header[44];
    EXPECT_EQ(-1, decoder->QueryInfo(InfoWavHeaderData, reinterpret_cast<intptr_t>(header), 43));
    ASSERT_EQ(0, decoder->QueryInfo(InfoWavHeaderData, reinterpret_cast<intptr_t>(header), 44));
    WaveFormat format;
    FillWaveFormat(&format, 44100, 16, 2);
    unsigned char canonical[44];
    FillRiffHeader(canonical, 4000 * 4, &format, 0);
    EXPECT_EQ(0, std::memcmp(canonical, header, 44));

    int failures = 0;
    EXPECT_EQ(Blocks(1000, 4000), decoder.ReadAll(9216, &failures));
    EXPECT_EQ(0, failures);  // the frame cut off by the range end is not checked
    EXPECT_GT(decoder->QueryInfo(DecodeAverageKbps), 0);
}

TEST_F(CompressedNoiseTest, RangeFieldsCountFromTheirOwnStart) {
    Decoder decoder(*s_file, 44100, BLOCKS_PER_FRAME + 44100);
    ASSERT_TRUE(decoder);
    unsigned char block[4];
    int got = 0;
    ASSERT_EQ(0, decoder->SeekToBlock(0));
    EXPECT_EQ(0, decoder->QueryInfo(DecodePositionBlocks));
    EXPECT_EQ(1000, decoder->QueryInfo(DecodePositionMs));
    EXPECT_EQ(BLOCKS_PER_FRAME * 1000 / 44100, decoder->QueryInfo(DecodeLengthMs));
    ASSERT_EQ(0, decoder->ReadBlocks(block, 1, &got));
    EXPECT_EQ(Blocks(44100, 1), Bytes(block, block + 4));

    // Spanning the two frames in equal parts, the estimate lies between
    // their own rates; the whole file without a range reports the file's.
    const int kbps0 = decoder->QueryInfo(InfoFrameKbps, 0);
    const int kbps1 = decoder->QueryInfo(InfoFrameKbps, 1);
    const int range = decoder->QueryInfo(DecodeAverageKbps);
    EXPECT_GE(range, std::min(kbps0, kbps1) - 1);
    EXPECT_LE(range, std::max(kbps0, kbps1) + 1);
    Decoder whole(*s_file);
    EXPECT_EQ(whole->QueryInfo(InfoAverageKbps), whole->QueryInfo(DecodeAverageKbps));
}

TEST(DecompressorTest, DecodesOlderStreamVersionsFrameAfterFrame) {
    // Two frames each, so that the older frame size and the earlier end of
    // each frame's range-coded part are both crossed; a silent first frame
    // takes the path that decodes no residual.
    struct Case {
        int version;
        int level;
        int channels;
        int blocksPerFrame;
        bool silentFirstFrame;
    } cases[] = {
        {3930, 2000, 1, qortest::OLD_BLOCKS_PER_FRAME, false},
        {3945, 3000, 2, qortest::OLD_BLOCKS_PER_FRAME, false},
        {3945, 2000, 2, qortest::OLD_BLOCKS_PER_FRAME, true},
        {3930, 1000, 1, qortest::OLD_BLOCKS_PER_FRAME, true},
        {3950, 1000, 2, BLOCKS_PER_FRAME, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        const int blocks = c.blocksPerFrame + 700;
        Bytes pcm = qortest::NoisePcm(c.channels, 16, blocks, c.version, 6000);
        if (c.silentFirstFrame) {
            std::fill(pcm.begin(),
                      pcm.begin() + static_cast<size_t>(c.blocksPerFrame) * 2 * c.channels, 0);
        }
        const VeqSpec spec = OldStreamFile(c.version, c.level, c.channels, pcm);
        Decoder decoder(BuildVeq(spec));
        ASSERT_TRUE(decoder);
        ASSERT_EQ(blocks, decoder->QueryInfo(DecodeTotalBlocks));
        int failures = 0;
        EXPECT_TRUE(pcm == decoder.ReadAll(9216, &failures));
        EXPECT_EQ(0, failures);
    }
}

// The last frame's coded part ends where the stream's final flush puts the
// trailer, in every version and in every lane of the last word; the trailer
// one word (two for older streams, whose flush is looser) later is damage.
TEST(DecompressorTest, TheTrailerStartsWhereTheLastFrameWasFlushed) {
    for (int version : {3930, 3949, 3950, 3951, 3960}) {
        for (int blocks = 1; blocks <= 6; ++blocks) {
            SCOPED_TRACE(testing::Message() << version << ", " << blocks << " blocks");
            const Bytes pcm = qortest::NoisePcm(2, 16, blocks, blocks, 3000);
            VeqSpec spec = OldStreamFile(version, 2000, 2, pcm);
            spec.trailer = {'e', 'n', 'd'};
            {
                Decoder decoder(BuildVeq(spec));
                ASSERT_TRUE(decoder);
                int failures = 0;
                EXPECT_TRUE(pcm == decoder.ReadAll(4, &failures));
                EXPECT_EQ(0, failures);
            }
            const size_t extra = version > LAST_VERSION_WITH_SHORT_FRAME_END ? 4 : 8;
            spec.frameData.insert(spec.frameData.end(), extra, 0);
            Decoder decoder(BuildVeq(spec));
            ASSERT_TRUE(decoder);
            int failures = 0;
            EXPECT_TRUE(pcm == decoder.ReadAll(4, &failures));
            EXPECT_EQ(1, failures);
        }
    }
}

// An overflow far into a frame that is read in portions unrelated to the
// decompressor's own steps: every block before it as encoded, silence
// after it, and -1 from the one read that meets it.
TEST(DecompressorTest, StereoOverflowFarIntoTheFrameReadInPortions) {
    const int blocks = 1500;
    const int climbFrom = 1100;
    // Noise coded as the encoder codes it, then X residuals of 12000 that
    // drive left out of 16 bits.
    const Bytes noise = qortest::NoisePcm(2, 16, climbFrom, 9, 12000);
    std::vector<int32_t> rx(blocks, 12000), ry(blocks, 0);
    CPredictorCompressNormal cx(1000), cy(1000);
    cx.Restart();
    cy.Restart();
    int32_t previousX = 0;
    for (int i = 0; i < climbFrom; ++i) {
        const int32_t left = int16_t(noise[4 * i] | noise[4 * i + 1] << 8);
        const int32_t right = int16_t(noise[4 * i + 2] | noise[4 * i + 3] << 8);
        const int32_t side = right - left;
        const int32_t mid = left + side / 2;
        ry[i] = cy.ToResidual(side, previousX);
        rx[i] = cx.ToResidual(mid, side);
        previousX = mid;
    }
    CMemoryIO stream;
    {
        CBitArrayWriter writer(&stream);
        CoderAdaptState x, y;
        CBitArrayWriter::ResetAdaptState(&x);
        CBitArrayWriter::ResetAdaptState(&y);
        ASSERT_EQ(0, writer.WriteWord32(0));
        writer.StartRangeCoder();
        for (int i = 0; i < blocks; ++i) {
            ASSERT_EQ(0, writer.EncodeResidual(ry[i], &y));
            ASSERT_EQ(0, writer.EncodeResidual(rx[i], &x));
        }
        writer.FinishRangeCoder();
        ASSERT_EQ(0, writer.EmitToOutput(true));
    }
    // The blocks up to the one that leaves 16 bits.
    CPredictorDecompress3950toCurrent px(1000), py(1000);
    Bytes expected;
    int32_t lastX = 0;
    int overflowAt = -1;
    for (int i = 0; i < blocks && overflowAt < 0; ++i) {
        const int32_t y = py.FromResidual(ry[i], lastX);
        const int32_t x = px.FromResidual(rx[i], y);
        lastX = x;
        const int32_t left = x - y / 2;
        const int32_t right = left + y;
        if (left < -32768 || left > 32767 || right < -32768 || right > 32767) {
            overflowAt = i;
        } else {
            qortest::AppendLE16(&expected, static_cast<uint32_t>(left) & 0xFFFF);
            qortest::AppendLE16(&expected, static_cast<uint32_t>(right) & 0xFFFF);
        }
    }
    ASSERT_GE(overflowAt, climbFrom);
    ASSERT_LT(overflowAt, 1400);
    ASSERT_TRUE(std::equal(noise.begin(), noise.end(), expected.begin()));
    expected.resize(static_cast<size_t>(blocks) * 4, 0);

    const Bytes file = OneStereoFrameFile(stream.bytes(), blocks);
    Decoder decoder(file);
    ASSERT_TRUE(decoder);
    Bytes pcm(static_cast<size_t>(blocks) * 4, 0xEE);
    const int portions[3] = {700, 700, 100};
    const int results[3] = {0, -1, 0};
    int done = 0;
    for (int p = 0; p < 3; ++p) {
        SCOPED_TRACE(p);
        int got = 0;
        EXPECT_EQ(results[p], decoder->ReadBlocks(pcm.data() + done * 4, portions[p], &got));
        EXPECT_EQ(portions[p], got);
        done += got;
    }
    EXPECT_EQ(expected, pcm);
}

namespace {

// Every block a decompressor on `threads` threads hands out for the file,
// read in portions, and the result of every call.
Bytes ReadOnThreads(const std::string& name, int threads, int portion, std::vector<int>* results) {
    QorOptions options;
    options.threads = threads;
    int error = -1;
    std::unique_ptr<IVEQDecompress> d(NewDecompressor(name.c_str(), &error, options));
    if (!d) return Bytes();
    const int align = d->QueryInfo(InfoBlockAlign);
    Bytes buffer(static_cast<size_t>(portion) * align), all;
    int got = 0;
    do {
        results->push_back(d->ReadBlocks(buffer.data(), portion, &got));
        all.insert(all.end(), buffer.begin(), buffer.begin() + got * align);
    } while (got > 0);
    return all;
}

}  // namespace

// Older streams on several threads: their frames hold 73728 blocks and end
// 16 bits early, so a frame's end and the next seek entry meet differently.
TEST(DecompressorTest, OlderStreamsDecodeTheSameInParallel) {
    struct Case {
        int version;
        int level;
        int channels;
        int frames;
    } cases[] = {
        {3930, 1000, 1, 5},
        {3945, 2000, 2, 4},
        {3950, 1000, 2, 2},
    };
    qortest::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        const int blocks = (c.frames - 1) * BlocksPerFrameFor(c.version, c.level) + 700;
        const Bytes pcm = qortest::NoisePcm(c.channels, 16, blocks, c.version, 9000);
        const VeqSpec spec = OldStreamFile(c.version, c.level, c.channels, pcm);
        Bytes file = BuildVeq(spec);
        const std::string name = dir.File("old.veq");
        for (bool damaged : {false, true}) {
            SCOPED_TRACE(damaged ? "a byte of frame 1 flipped" : "good");
            if (damaged)
                file[FILE_HEADER_BYTES + 8 + 4 * c.frames + spec.frameOffsets[1] + 99] ^= 8;
            qortest::WriteFile(name, file);
            std::vector<int> one, many;
            const Bytes decoded = ReadOnThreads(name, 1, 9216, &one);
            if (!damaged) {
                EXPECT_TRUE(pcm == decoded);
            }
            EXPECT_TRUE(decoded == ReadOnThreads(name, 8, 9216, &many));
            EXPECT_EQ(one, many);
            EXPECT_EQ(damaged, std::count(one.begin(), one.end(), -1) > 0);
        }
    }
}

// Damage anywhere, drawn at random with fixed seeds: flipped bytes, runs of
// zeros or noise, moved seek entries. One thread is the oracle for several.
TEST(DecompressorTest, RandomDamageDecodesTheSameInParallel) {
    const int frames = 5;
    const int blocks = (frames - 1) * qortest::OLD_BLOCKS_PER_FRAME + 3000;
    const Bytes pcm = qortest::NoisePcm(2, 16, blocks, 21, 20000);
    const VeqSpec spec = OldStreamFile(3945, 1000, 2, pcm);
    const Bytes good = BuildVeq(spec);
    const size_t seekTable = FILE_HEADER_BYTES + 8;
    const size_t frameData = seekTable + 4 * frames;
    qortest::TempDir dir;
    const std::string name = dir.File("random.veq");
    uint32_t state = 2024;
    auto next = [&state](uint32_t bound) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % bound;
    };
    for (int round = 0; round < 24; ++round) {
        SCOPED_TRACE(round);
        Bytes file = good;
        for (int hits = 1 + next(3); hits > 0; --hits) {
            const size_t at = frameData + next(static_cast<uint32_t>(file.size() - frameData));
            const size_t length = 1 + next(4000);
            switch (next(4)) {
                case 0:
                    file[at] ^= static_cast<unsigned char>(1 + next(255));
                    break;
                case 1:
                    std::fill(file.begin() + at, file.begin() + std::min(file.size(), at + length),
                              0);
                    break;
                case 2:
                    for (size_t i = at; i < std::min(file.size(), at + length); ++i)
                        file[i] = static_cast<unsigned char>(next(256));
                    break;
                default:
                    file[seekTable + 4 * (1 + next(frames - 1))] +=
                        static_cast<unsigned char>(next(9));
                    break;
            }
        }
        qortest::WriteFile(name, file);
        std::vector<int> one, many;
        const Bytes decoded = ReadOnThreads(name, 1, 5000, &one);
        EXPECT_TRUE(decoded == ReadOnThreads(name, 3, 5000, &many));
        EXPECT_EQ(one, many);
    }
}
