// Whole compressed files written to memory and read back field by field:
// header, placeholders, reserved seek table, frame placement, final rewrite.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "encoder/FrameEncoder.h"
#include "format/FileLayout.h"
#include "format/FileWriter.h"
#include "lib/ErrorCodes.h"
#include "support/MemoryIO.h"
#include "support/TestSupport.h"

using qortest::Bytes;
using qortest::CMemoryIO;

namespace {

// The fixed regions of a file this writer produced (H = 0).
struct Layout {
    FileHeader header;
    int32_t peak;
    uint32_t seekCount;
    size_t seekTableAt;
    std::vector<uint32_t> seek;
};

// Failed checks use EXPECT, so the fields read so far still go back to the caller. An image under
// 40 bytes gives an all-zero layout instead of a read past its end.
Layout Parse(const Bytes& file) {
    Layout l{};
    EXPECT_GE(file.size(), 40u);
    if (file.size() < 40) return l;
    UnpackFileHeader(file.data(), &l.header);
    // The peak is signed because the placeholder that Begin stores is -1, four 0xFF bytes in the
    // file.
    l.peak = static_cast<int32_t>(GetLE32(&file[32]));
    l.seekCount = GetLE32(&file[36]);
    l.seekTableAt = 40 + l.header.wavHeaderBytes;
    EXPECT_LE(l.seekTableAt + 4 * size_t{l.seekCount}, file.size());
    // The size is checked again for each entry because the EXPECT above does not stop the
    // function. A cut table leaves fewer entries than seekCount, which CheckWholeFile asserts
    // against.
    for (uint32_t i = 0; i < l.seekCount && l.seekTableAt + 4 * (i + 1) <= file.size(); ++i)
        l.seek.push_back(GetLE32(&file[l.seekTableAt + 4 * i]));
    return l;
}

// An output that cannot go back, as standard output into a pipe.
class CPipeIO : public CMemoryIO {
public:
    int Seek(int, int) override { return -1; }
    int Tell() override { return -1; }
};

TEST(FileWriter, RefusesUnsupportedFormatsWithoutWriting) {
    struct Case {
        const char* name;
        int channels, bits, expected;
    } cases[] = {
        {"six channels", 6, 16, ERROR_INPUT_FILE_UNSUPPORTED_CHANNEL_COUNT},
        {"three channels", 3, 8, ERROR_INPUT_FILE_UNSUPPORTED_CHANNEL_COUNT},
        {"no channel", 0, 16, ERROR_INPUT_FILE_UNSUPPORTED_CHANNEL_COUNT},
        {"32-bit", 2, 32, ERROR_INPUT_FILE_UNSUPPORTED_BIT_DEPTH},
        {"12-bit", 1, 12, ERROR_INPUT_FILE_UNSUPPORTED_BIT_DEPTH},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CMemoryIO io;
        CVEQFileWriter writer;
        WaveFormat format = qortest::PcmFormat(c.channels, c.bits);
        EXPECT_EQ(c.expected, writer.Begin(&io, &format, 4000, 2000, nullptr, -1));
        EXPECT_TRUE(io.bytes().empty());
    }
    CMemoryIO io;
    CVEQFileWriter writer;
    WaveFormat format = qortest::PcmFormat(2, 16);
    EXPECT_EQ(ERROR_BAD_PARAMETER, writer.Begin(nullptr, &format, 4000, 2000, nullptr, -1));
    EXPECT_EQ(ERROR_BAD_PARAMETER, writer.Begin(&io, nullptr, 4000, 2000, nullptr, -1));
    // No block declared, so no frame to reserve.
    EXPECT_EQ(ERROR_BAD_PARAMETER, writer.Begin(&io, &format, 0, 2000, nullptr, -1));
    // Three bytes are less than one 4-byte block, so the declared size rounds down to zero blocks
    // and is refused like the 0 above.
    EXPECT_EQ(ERROR_BAD_PARAMETER, writer.Begin(&io, &format, 3, 2000, nullptr, -1));
    EXPECT_TRUE(io.bytes().empty());
}

TEST(FileWriter, HeaderAndPlaceholdersAfterBegin) {
    const Bytes wavHeader = {'R', 'I', 'F', 'F', 1, 2, 3, 4, 'W', 'A', 'V', 'E', 9};
    struct Case {
        const char* name;
        int channels, bits, maxAudioBytes, headerBytes;
        // The flags show how the header length is taken: -1 means no stored header and adds 32 (22
        // + 32 = 54), while length 0 still counts as a stored, empty header and gives 22. 8-bit
        // input adds 1 and 24-bit input adds 8.
        uint16_t flags;
        // Entries reserved, one for each frame that the declared whole blocks begin. 1179650 bytes
        // of 16-bit mono are 589825 blocks, two full frames and one block, so three entries. With
        // -1 the largest int stands in for the size: 2147483647 / 6 = 357913941 blocks of 24-bit
        // stereo need 1214.
        uint32_t seekCount;
    } cases[] = {
        // 2147483647 / 4 = 536870911 blocks = 1820 frames and 131071 blocks.
        {"undeclared 16-bit stereo", 2, 16, -1, -1, 54, 1821},
        {"undeclared 8-bit mono", 1, 8, -1, -1, 55, 7282},
        {"undeclared 24-bit stereo", 2, 24, -1, -1, 62, 1214},
        {"stored header", 2, 16, 1179648, 13, 22, 1},
        {"header of length 0", 1, 16, 1179650, 0, 22, 3},
        {"one block", 1, 24, 3, -1, 62, 1},
        {"partial block only counts whole blocks", 2, 16, 1179651, 13, 22, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CMemoryIO io;
        CVEQFileWriter writer;
        WaveFormat format = qortest::PcmFormat(c.channels, c.bits, 48000);
        const unsigned char* header = c.headerBytes > 0 ? wavHeader.data() : nullptr;
        ASSERT_EQ(0, writer.Begin(&io, &format, c.maxAudioBytes, 3000, header, c.headerBytes));
        EXPECT_EQ(c.channels * (c.bits / 8) * 294912, writer.FrameCapacityBytes());

        const Bytes& file = io.bytes();
        size_t stored = c.headerBytes > 0 ? size_t(c.headerBytes) : 0;
        // Begin already writes the whole fixed part, table included: 40 + 13 + 4 * 1 = 57 bytes
        // for the 13-byte header with one entry.
        ASSERT_EQ(40 + stored + 4 * size_t{c.seekCount}, file.size());
        EXPECT_EQ(0, std::memcmp(file.data(), "QOR ", 4));
        Layout l = Parse(file);
        EXPECT_EQ(3960, l.header.version);
        EXPECT_EQ(3000, l.header.level);
        EXPECT_EQ(c.flags, l.header.flags);
        EXPECT_EQ(c.channels, l.header.channels);
        EXPECT_EQ(48000u, l.header.sampleRate);
        EXPECT_EQ(stored, l.header.wavHeaderBytes);
        EXPECT_EQ(0u, l.header.wavTrailerBytes);
        EXPECT_EQ(0u, l.header.frameCount);  // every reader rejects the file until End
        EXPECT_EQ(0u, l.header.lastFrameBlocks);
        // The peak is not known before the samples have been seen, so Begin stores -1 and End puts
        // the real value in its place.
        EXPECT_EQ(-1, l.peak);
        EXPECT_EQ(c.seekCount, l.seekCount);
        EXPECT_TRUE(
            std::equal(file.begin() + 40, file.begin() + 40 + long(stored), wavHeader.begin()));
        for (uint32_t entry : l.seek) EXPECT_EQ(0u, entry);
    }
}

// Writes `pcm` as a file the way the compressor does (full frames, then the
// rest) and checks the result against a frame encoder run on its own.
void CheckWholeFile(const WaveFormat& format, const Bytes& pcm, int maxAudioBytes, int level,
                    const Bytes& wavHeader, const Bytes& trailer, int32_t expectedPeak) {
    const int frameBytes = format.blockAlign * 294912;
    CMemoryIO io;
    CVEQFileWriter writer;
    ASSERT_EQ(0, writer.Begin(&io, &format, maxAudioBytes, level, wavHeader.data(),
                              static_cast<int>(wavHeader.size())));
    // The reference encoder writes to an output of its own with nothing in front, so its offsets
    // count from 0 and must be moved by entry0 before they are compared with the seek table.
    CMemoryIO referenceIO;
    CVEQFrameEncoder reference(&referenceIO, &format, 294912, level);
    std::vector<uint32_t> referenceStarts;
    for (size_t at = 0; at < pcm.size(); at += size_t(frameBytes)) {
        int n = static_cast<int>(std::min(pcm.size() - at, size_t(frameBytes)));
        ASSERT_EQ(0, writer.WriteFrame(pcm.data() + at, n));
        // After aligning, the bit position is a multiple of 8, so dividing it by 8 below gives an
        // exact byte offset.
        reference.GetBitArray()->AlignToByte();
        // A frame starts behind the bytes already emitted plus those still waiting in the bit
        // array; Tell alone would miss the waiting ones.
        referenceStarts.push_back(static_cast<uint32_t>(referenceIO.Tell()) +
                                  reference.GetBitArray()->GetBitPosition() / 8);
        ASSERT_EQ(0, reference.CompressFrame(pcm.data() + at, n));
    }
    ASSERT_EQ(0, reference.GetBitArray()->EmitToOutput(true));
    // The second argument counts all bytes to store and the third the part that is WAV trailer.
    // They are equal here because no tag follows.
    ASSERT_EQ(0, writer.End(trailer.data(), static_cast<int>(trailer.size()),
                            static_cast<int>(trailer.size())));

    const Bytes& file = io.bytes();
    Layout l = Parse(file);
    const uint32_t blocks = static_cast<uint32_t>(pcm.size() / format.blockAlign);
    // Rounds up: 294913 blocks give (294913 + 294911) / 294912 = 2 frames, and 294912 blocks give
    // 1.
    const uint32_t frames = (blocks + 294911) / 294912;
    EXPECT_EQ(frames, l.header.frameCount);
    // A full last frame is stored as 294912, not as 0. The subtraction needs at least one frame,
    // so pcm must not be empty.
    EXPECT_EQ(blocks - (frames - 1) * 294912, l.header.lastFrameBlocks);
    EXPECT_EQ(trailer.size(), l.header.wavTrailerBytes);
    EXPECT_EQ(wavHeader.size(), l.header.wavHeaderBytes);
    EXPECT_EQ(expectedPeak, l.peak);
    ASSERT_EQ(l.seekCount, l.seek.size());
    ASSERT_GE(l.seekCount, frames);

    // Offset of the first frame: with a 44-byte header and one seek entry it is 40 + 44 + 4 = 88.
    const uint32_t entry0 = static_cast<uint32_t>(40 + wavHeader.size() + 4 * l.seekCount);
    for (uint32_t k = 0; k < l.seekCount; ++k) {
        SCOPED_TRACE(k);
        // Entries are file offsets of the frames; reserved ones that no frame used must stay 0.
        EXPECT_EQ(k < frames ? entry0 + referenceStarts[k] : 0u, l.seek[k]);
    }
    // Frame data is the encoder's word stream, whole words, then the trailer.
    const Bytes& stream = referenceIO.bytes();
    ASSERT_EQ(entry0 + stream.size() + trailer.size(), file.size());
    EXPECT_EQ(0u, stream.size() % 4);
    EXPECT_TRUE(std::equal(stream.begin(), stream.end(), file.begin() + entry0));
    EXPECT_TRUE(std::equal(trailer.begin(), trailer.end(), file.end() - long(trailer.size())));
    EXPECT_TRUE(std::equal(wavHeader.begin(), wavHeader.end(), file.begin() + 40));
}

// For the ten blocks used below, the left channel runs from -3000 to -2667 and the right from 1200
// down to 1101, so the planted sample alone decides the peak.
int64_t Ramp(int block, int channel, void*) {
    return channel == 0 ? (block % 200) * 37 - 3000 : -((block * 11) % 5000) + 1200;
}

TEST(FileWriter, SmallFileWithHeaderAndTrailer) {
    WaveFormat format = qortest::PcmFormat(2, 16);
    Bytes pcm = qortest::MakePcm(2, 16, 10, Ramp, nullptr);
    // The little-endian bytes 00 B0 are 0xB000 = 45056, and 45056 - 65536 = -20480. The peak is a
    // magnitude, hence the positive 20480 expected below.
    pcm[4 * 7 + 2] = 0x00;  // block 7, right: -20480
    pcm[4 * 7 + 3] = 0xB0;
    Bytes header(44, 0x5A);
    CheckWholeFile(format, pcm, static_cast<int>(pcm.size()), 2000, header, {'L', 'I', 'S', 'T', 7},
                   20480);
}

TEST(FileWriter, OddHeaderLengthAndUndeclaredSize) {
    // Entry 0 is then not a multiple of 4; frames still follow the word grid.
    WaveFormat format = qortest::PcmFormat(1, 8);
    Bytes pcm = qortest::NoisePcm(1, 8, 1001, 7, 90);
    // 8-bit PCM is unsigned with silence at 128, so the byte 28 is a sample of -100 and the
    // expected peak is 100.
    pcm[3] = 128 - 100;
    CheckWholeFile(format, pcm, -1, 4000, Bytes(45, 1), {}, 100);
}

TEST(FileWriter, OneFullFrameAndOneBlockMore) {
    // Level 1000 and small noise keep these fast.
    WaveFormat format = qortest::PcmFormat(2, 16);
    // The first size ends exactly on a frame boundary and must not produce an empty second frame;
    // the second size leaves a last frame of one block.
    for (int blocks : {294912, 294913}) {
        SCOPED_TRACE(blocks);
        Bytes pcm = qortest::NoisePcm(2, 16, blocks, 99, 300);
        // The magnitude 32768 does not fit a signed 16-bit value, so the peak has to be computed
        // in a wider type.
        pcm[4 * 5] = 0x00;  // block 5, left: -32768
        pcm[4 * 5 + 1] = 0x80;
        CheckWholeFile(format, pcm, static_cast<int>(pcm.size()), 1000, Bytes(44, 3), {1, 2, 3},
                       32768);
    }
}

TEST(FileWriter, ShortFrameAfterShortFrameIsRefused) {
    CMemoryIO io;
    CVEQFileWriter writer;
    WaveFormat format = qortest::PcmFormat(1, 16);
    ASSERT_EQ(0, writer.Begin(&io, &format, -1, 1000, nullptr, -1));
    Bytes pcm(20, 0);
    ASSERT_EQ(0, writer.WriteFrame(pcm.data(), 20));
    size_t before = io.bytes().size();
    // A frame of 10 blocks can only be the last one, since the header stores a block count for the
    // last frame alone. Another frame after it is refused and must not add bytes.
    EXPECT_EQ(ERROR_UNDEFINED, writer.WriteFrame(pcm.data(), 20));
    EXPECT_EQ(before, io.bytes().size());
    ASSERT_EQ(0, writer.End(nullptr, 0, 0));
    Layout l = Parse(io.bytes());
    EXPECT_EQ(1u, l.header.frameCount);
    EXPECT_EQ(10u, l.header.lastFrameBlocks);
    EXPECT_EQ(0u, l.seek[1]);
}

TEST(FileWriter, MoreFramesThanReservedIsRefused) {
    CMemoryIO io;
    CVEQFileWriter writer;
    WaveFormat format = qortest::PcmFormat(1, 8);
    Bytes frame(294912, 128);  // 8-bit silence
    ASSERT_EQ(0, writer.Begin(&io, &format, 294912, 1000, nullptr, -1));
    ASSERT_EQ(0, writer.WriteFrame(frame.data(), 294912));
    size_t before = io.bytes().size();
    // The first frame was full, so this is not the short-frame refusal: the declared 294912 bytes
    // reserved a single seek entry, and there is no slot for another frame.
    EXPECT_EQ(ERROR_VEQ_COMPRESS_TOO_MUCH_DATA, writer.WriteFrame(frame.data(), 8));
    EXPECT_EQ(before, io.bytes().size());
    ASSERT_EQ(0, writer.End(nullptr, 0, 0));
    Layout l = Parse(io.bytes());
    EXPECT_EQ(1u, l.header.frameCount);
    EXPECT_EQ(294912u, l.header.lastFrameBlocks);
}

TEST(FileWriter, TagBytesAfterTheTrailerAreNotCountedAsTrailer) {
    CMemoryIO io;
    CVEQFileWriter writer;
    WaveFormat format = qortest::PcmFormat(1, 16);
    ASSERT_EQ(0, writer.Begin(&io, &format, 8, 2000, nullptr, -1));
    Bytes pcm = {1, 0, 2, 0, 3, 0, 4, 0};
    ASSERT_EQ(0, writer.WriteFrame(pcm.data(), 8));
    const Bytes stored = {'t', 'r', 'l', 'T', 'A', 'G', '!'};
    // Seven bytes are stored but only the first three, "trl", are trailer. The header has to say 3
    // so that a reader does not hand out tag bytes as WAV data.
    ASSERT_EQ(0, writer.End(stored.data(), 7, 3));
    const Bytes& file = io.bytes();
    EXPECT_EQ(3u, Parse(file).header.wavTrailerBytes);
    EXPECT_TRUE(std::equal(stored.begin(), stored.end(), file.end() - 7));
}

TEST(FileWriter, WriteFailuresAreReported) {
    WaveFormat format = qortest::PcmFormat(2, 16);
    {
        CMemoryIO io;
        io.FailWrites(true);
        CVEQFileWriter writer;
        EXPECT_EQ(ERROR_IO_WRITE, writer.Begin(&io, &format, -1, 2000, nullptr, -1));
    }
    {
        CMemoryIO io;
        CVEQFileWriter writer;
        ASSERT_EQ(0, writer.Begin(&io, &format, -1, 2000, nullptr, -1));
        Bytes pcm(40, 1);
        ASSERT_EQ(0, writer.WriteFrame(pcm.data(), 40));
        io.FailWrites(true);
        EXPECT_EQ(ERROR_IO_WRITE, writer.End(pcm.data(), 4, 4));
        // The header was not rewritten after the failure, so the frame count is still the
        // placeholder 0.
        EXPECT_EQ(0u, Parse(io.bytes()).header.frameCount);
    }
}

TEST(FileWriter, OutputThatCannotSeekBackEndsWithReadError) {
    CPipeIO io;
    CVEQFileWriter writer;
    WaveFormat format = qortest::PcmFormat(1, 16);
    // Begin accepts a Tell of -1 as an output without a position, unlike the known position 7 that
    // RefusesWhatWouldCorruptTheFile expects it to refuse.
    ASSERT_EQ(0, writer.Begin(&io, &format, -1, 2000, nullptr, -1));
    Bytes pcm = {9, 0, 8, 0};
    ASSERT_EQ(0, writer.WriteFrame(pcm.data(), 4));
    const Bytes trailer = {'e', 'n', 'd'};
    EXPECT_EQ(ERROR_IO_READ, writer.End(trailer.data(), 3, 3));
    // Frames and trailer went out; the placeholder header stays.
    const Bytes& file = io.bytes();
    EXPECT_TRUE(std::equal(trailer.begin(), trailer.end(), file.end() - 3));
    EXPECT_EQ(0u, Parse(file).header.frameCount);
}

// Calls that would write a file no reader can decode, or overrun the encoder.
TEST(FileWriter, RefusesWhatWouldCorruptTheFile) {
    WaveFormat format = qortest::PcmFormat(2, 16);
    {
        SCOPED_TRACE("block align disagrees with channels and width");
        CMemoryIO io;
        CVEQFileWriter writer;
        WaveFormat odd = format;
        odd.blockAlign = 2;
        EXPECT_EQ(ERROR_BAD_PARAMETER, writer.Begin(&io, &odd, -1, 2000, nullptr, -1));
        EXPECT_TRUE(io.bytes().empty());
    }
    {
        SCOPED_TRACE("header length without header bytes");
        CMemoryIO io;
        CVEQFileWriter writer;
        EXPECT_EQ(ERROR_BAD_PARAMETER, writer.Begin(&io, &format, -1, 2000, nullptr, 44));
        EXPECT_TRUE(io.bytes().empty());
    }
    {
        SCOPED_TRACE("output not at its start");
        CMemoryIO io(Bytes(7, 0));
        // Seek entries are counted from the start of the file and End goes back there to rewrite
        // the header, so Begin insists on position 0.
        ASSERT_EQ(0, io.Seek(7, SEEK_FROM_START));
        CVEQFileWriter writer;
        EXPECT_EQ(ERROR_BAD_PARAMETER, writer.Begin(&io, &format, -1, 2000, nullptr, -1));
        EXPECT_EQ(7u, io.bytes().size());
    }
    {
        SCOPED_TRACE("frame larger than the capacity, frame before Begin, End without frame");
        CMemoryIO io;
        CVEQFileWriter writer;
        Bytes big(size_t(4 * 294912 + 4), 0);
        EXPECT_EQ(ERROR_BAD_PARAMETER, writer.WriteFrame(big.data(), 40));
        ASSERT_EQ(0, writer.Begin(&io, &format, -1, 2000, nullptr, -1));
        size_t before = io.bytes().size();
        // A file without a frame cannot be finished, because a frame count of 0 is what readers
        // reject.
        EXPECT_EQ(ERROR_BAD_PARAMETER, writer.End(nullptr, 0, 0));
        EXPECT_EQ(ERROR_BAD_PARAMETER, writer.WriteFrame(big.data(), int(big.size())));
        EXPECT_EQ(ERROR_BAD_PARAMETER, writer.WriteFrame(big.data(), -4));
        EXPECT_EQ(before, io.bytes().size());
        EXPECT_EQ(0u, Parse(io.bytes()).header.frameCount);
    }
}

}  // namespace

TEST(FileWriter, NeverWritesPastItsSizeLimit) {
    const WaveFormat format = qortest::PcmFormat(1, 8);
    const Bytes pcm = qortest::NoisePcm(1, 8, BLOCKS_PER_FRAME + 1000, 3, 120);
    const Bytes trailer(100, 'T');
    // The first failing step's code, the whole file written with `limit`.
    auto write = [&](int64_t limit, Bytes* file) {
        CMemoryIO io;
        CVEQFileWriter writer(limit);
        int result = writer.Begin(&io, &format, static_cast<int>(pcm.size()), 2000, nullptr, -1);
        // Each step runs only if the ones before it returned 0, so result keeps the first error
        // code.
        if (!result) result = writer.WriteFrame(pcm.data(), BLOCKS_PER_FRAME);
        if (!result) result = writer.WriteFrame(pcm.data() + BLOCKS_PER_FRAME, 1000);
        if (!result) result = writer.End(trailer.data(), 100, 100);
        *file = io.bytes();
        return result;
    };
    Bytes full;
    ASSERT_EQ(0, write(VEQ_MAX_FILE_BYTES, &full));
    const int64_t size = static_cast<int64_t>(full.size());
    // Limits inside the header, the first frame, the last frame, the trailer.
    for (int64_t limit : {int64_t{20}, int64_t{1000}, size / 2, size - 200, size - 1}) {
        SCOPED_TRACE(limit);
        Bytes file;
        EXPECT_EQ(ERROR_INPUT_FILE_TOO_LARGE, write(limit, &file));
        EXPECT_LE(static_cast<int64_t>(file.size()), limit);
    }
    Bytes exact;
    // The limit is inclusive: a file of exactly this size is written in full and equals the one
    // written under the large limit.
    EXPECT_EQ(0, write(size, &exact));
    EXPECT_EQ(full, exact);
}

// Frames coded by other frame encoders (as the pipeline's workers code them,
// in stream order) are placed as the writer's own coding would place them,
// in any mix with frames it codes itself, whatever bytes of the last word
// each frame leaves unfinished.
TEST(FileWriter, FramesCodedElsewhereGiveTheFileItsOwnCodingGives) {
    const WaveFormat format = qortest::PcmFormat(1, 8);
    const int frameBytes = BLOCKS_PER_FRAME;
    std::set<uint32_t> unfinished;
    for (uint32_t seed : {1u, 2u, 3u, 4u, 5u}) {
        SCOPED_TRACE(seed);
        const Bytes pcm = qortest::NoisePcm(1, 8, 2 * BLOCKS_PER_FRAME + 77 * seed, seed, 40);
        const int sizes[3] = {frameBytes, frameBytes,
                              static_cast<int>(pcm.size()) - 2 * frameBytes};
        struct Coded {
            Bytes stream;
            int32_t peak;
        } coded[3];
        uint32_t streamTotal = 0;
        for (int f = 0; f < 3; ++f) {
            CMemoryIO out;
            CVEQFrameEncoder encoder(&out, &format, BLOCKS_PER_FRAME, 1000);
            // Stream order lets the output be cut after any byte. In word order the bytes of each
            // group of four are reversed, so a cut inside the last word would keep the wrong ones.
            encoder.GetBitArray()->WriteInStreamOrder();
            ASSERT_EQ(0, encoder.CompressFrame(pcm.data() + f * frameBytes, sizes[f]));
            // Counted before the flush: the bytes already emitted plus the whole bytes still
            // pending. Whatever the flush adds beyond this count is cut off below.
            const size_t bytes = out.bytes().size() + encoder.GetBitArray()->GetBitPosition() / 8;
            ASSERT_EQ(0, encoder.GetBitArray()->EmitToOutput(true));
            coded[f] = {Bytes(out.bytes().begin(), out.bytes().begin() + bytes),
                        encoder.GetPeakLevel()};
            streamTotal += static_cast<uint32_t>(bytes);
            // The running total modulo 4 tells how many bytes of a word are already taken where
            // the next frame joins: a total of 10 leaves 2.
            unfinished.insert(streamTotal % 4);
        }
        // Bit f of `elsewhere` set: frame f comes coded from elsewhere.
        auto write = [&](int elsewhere) {
            CMemoryIO io;
            CVEQFileWriter writer;
            EXPECT_EQ(0,
                      writer.Begin(&io, &format, static_cast<int>(pcm.size()), 1000, nullptr, -1));
            for (int f = 0; f < 3; ++f) {
                const int blocks = sizes[f] / format.blockAlign;
                // With elsewhere = 5, binary 101, frames 0 and 2 arrive coded and the writer codes
                // frame 1 between them.
                EXPECT_EQ(
                    0, elsewhere & (1 << f)
                           ? writer.WriteCodedFrame(coded[f].stream.data(),
                                                    static_cast<uint32_t>(coded[f].stream.size()),
                                                    blocks, coded[f].peak)
                           : writer.WriteFrame(pcm.data() + f * frameBytes, sizes[f]));
            }
            EXPECT_EQ(0, writer.End(nullptr, 0, 0));
            return io.bytes();
        };
        const Bytes own = write(0);
        for (int elsewhere = 1; elsewhere < 8; ++elsewhere) {
            SCOPED_TRACE(elsewhere);
            EXPECT_TRUE(own == write(elsewhere));
        }
    }
    // The seeds reach every length of an unfinished last word.
    EXPECT_EQ(4u, unfinished.size());
}
