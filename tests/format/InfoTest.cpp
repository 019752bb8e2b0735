// The information reader on compressed files assembled byte by byte and on
// files from the writer: header search, fixed parts, derived figures, frame
// fields, hostile sizes and truncation.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>

#include "format/FileLayout.h"
#include "format/FileWriter.h"
#include "format/Info.h"
#include "format/MetaTag.h"
#include "io/WaveFormat.h"
#include "lib/ErrorCodes.h"
#include "lib/qor.h"
#include "support/MemoryIO.h"
#include "support/TestSupport.h"

using qortest::Bytes;
using qortest::CMemoryIO;

namespace {

const uint16_t kWrittenFlags = HEADER_FLAG_BIT1 | HEADER_FLAG_PEAK | HEADER_FLAG_SEEK_COUNT;

// The parts of a compressed file image; frames are filler bytes of the given
// sizes and seek entries are computed from them unless given.
struct VeqImage {
    // Bytes in front of the file header. Seek entries do not count them, so the reader has to add
    // their length.
    Bytes prefix;
    uint16_t version = 3960;
    uint16_t level = 2000;
    uint16_t flags = kWrittenFlags;
    uint16_t channels = 2;
    uint32_t sampleRate = 44100;
    Bytes wavHeader = Bytes(44, 'W');
    // A value here changes only the header field while the stored bytes stay as they are, so a
    // case can claim sizes that the file does not have. Being 64 bits wide, it can hold values
    // past 31 bits next to the -1 marker.
    int64_t wavHeaderField = -1;  // -1: the stored header's length (0 when synthesized)
    int64_t trailerField = -1;    // -1: the trailer's length
    uint32_t frameCount = 2;
    uint32_t lastFrameBlocks = 100;
    int32_t peak = 1234;
    int64_t seekCount = -1;  // -1: the frame count
    std::vector<int> frameBytes = {40, 24};
    std::vector<uint32_t> seek;  // empty: computed
    Bytes trailer;
    Bytes tag;

    bool Synthesized() const { return (flags & HEADER_FLAG_SYNTH_WAV_HEADER) != 0; }
    uint32_t SeekCount() const { return seekCount < 0 ? frameCount : uint32_t(seekCount); }
    // Seek entry 0: the bytes of regions 2 to 7.
    uint32_t FirstEntry() const {
        // With the defaults this adds up to 32 + 4 + 4 + 44 + 4 * 2 = 92; version 3800 adds one
        // byte per entry and gives 94.
        uint32_t at = 32;
        if (flags & HEADER_FLAG_PEAK) at += 4;
        if (flags & HEADER_FLAG_SEEK_COUNT) at += 4;
        if (!Synthesized()) at += uint32_t(wavHeader.size());
        at += 4 * SeekCount();
        if (version <= 3800) at += SeekCount();
        return at;
    }
    std::vector<uint32_t> Entries() const {
        // A given table is written as it is, whatever SeekCount says. Returning before the vector
        // is made also lets a case claim 0x7FFFFFFF entries without allocating them.
        if (!seek.empty()) return seek;
        std::vector<uint32_t> entries(SeekCount(), 0);
        uint32_t at = FirstEntry();
        // Entries past the last frame stay 0, as reserved ones do: seekCount 4 with two frames
        // gives 100, 140, 0, 0.
        for (size_t k = 0; k < frameBytes.size() && k < entries.size(); ++k) {
            entries[k] = at;
            at += uint32_t(frameBytes[k]);
        }
        return entries;
    }
};

Bytes Build(const VeqImage& v) {
    Bytes out = v.prefix;
    FileHeader h{};
    std::memcpy(h.magic, VEQ_MAGIC, 4);
    h.version = v.version;
    h.level = v.level;
    h.flags = v.flags;
    h.channels = v.channels;
    h.sampleRate = v.sampleRate;
    h.wavHeaderBytes = v.wavHeaderField >= 0 ? uint32_t(v.wavHeaderField)
                       : v.Synthesized()     ? 0
                                             : uint32_t(v.wavHeader.size());
    h.wavTrailerBytes = v.trailerField >= 0 ? uint32_t(v.trailerField) : uint32_t(v.trailer.size());
    h.frameCount = v.frameCount;
    h.lastFrameBlocks = v.lastFrameBlocks;
    unsigned char bytes[FILE_HEADER_BYTES];
    PackFileHeader(h, bytes);
    out.insert(out.end(), bytes, bytes + FILE_HEADER_BYTES);
    if (v.flags & HEADER_FLAG_PEAK) qortest::AppendLE32(&out, uint32_t(v.peak));
    if (v.flags & HEADER_FLAG_SEEK_COUNT) qortest::AppendLE32(&out, v.SeekCount());
    if (!v.Synthesized()) out.insert(out.end(), v.wavHeader.begin(), v.wavHeader.end());
    for (uint32_t entry : v.Entries()) qortest::AppendLE32(&out, entry);
    if (v.version <= 3800) {
        // Gives 1 for frame 0 and 8 for frame 1, the start bits that
        // FrameFieldsRejectIndicesOutsideTheFrames expects.
        for (uint32_t k = 0; k < v.SeekCount(); ++k) out.push_back(uint8_t(k * 7 + 1));
    }
    for (int size : v.frameBytes) out.insert(out.end(), size_t(size), 0x5A);
    out.insert(out.end(), v.trailer.begin(), v.trailer.end());
    out.insert(out.end(), v.tag.begin(), v.tag.end());
    return out;
}

// A file of one 4-byte frame holding `blocks` blocks.
void OneFrame(VeqImage* v, uint32_t blocks) {
    v->frameCount = 1;
    v->frameBytes = {4};
    // The block count is not tied to the four bytes of the frame, so a case can claim a huge
    // length in a tiny file.
    v->lastFrameBlocks = blocks;
}

Bytes Id3v1Tag() {
    // An ID3v1 tag is a fixed 128 bytes at the end of a file and starts with the letters TAG.
    Bytes tag(128, 0);
    std::memcpy(tag.data(), "TAG", 3);
    std::memcpy(tag.data() + 3, "Title", 5);
    return tag;
}

// An ID3v2 tag header announcing `size` further bytes.
Bytes Id3v2Header(uint32_t size, bool footer) {
    Bytes h = {'I', 'D', '3', 4, 0, uint8_t(footer ? 16 : 0)};
    // The size is spread over four bytes of 7 bits each with the top bit clear: 990 = 7 * 128 + 94
    // becomes 0, 0, 7, 94. It leaves out the 10-byte header and the 10-byte footer.
    h.push_back(uint8_t((size >> 21) & 0x7F));
    h.push_back(uint8_t((size >> 14) & 0x7F));
    h.push_back(uint8_t((size >> 7) & 0x7F));
    h.push_back(uint8_t(size & 0x7F));
    return h;
}

// An info over an in-memory copy of the bytes; the CIO outlives the info.
struct Opened {
    explicit Opened(const Bytes& bytes) : io(bytes), info(&error, &io) {}
    int Query(int field, intptr_t p1 = 0, intptr_t p2 = 0) { return info.QueryInfo(field, p1, p2); }
    // Must stay declared ahead of info. Members are initialized in declaration order, so a later
    // error would be set back to -5 after the constructor of info had stored its result. Starting
    // at -5 makes a constructor that stores nothing fail the checks for 0.
    int error = -5;
    CMemoryIO io;
    CVEQInfo info;
};

// A file from the writer: 16-bit stereo noise, a stored header and a trailer.
Bytes WrittenFile(int blocks, const Bytes& trailer, int level = 2000) {
    WaveFormat format = qortest::PcmFormat(2, 16, 44100);
    qortest::WavSpec spec;
    spec.pcm = qortest::NoisePcm(2, 16, blocks, 7, 3000);
    spec.trailer = trailer;
    Bytes wav = qortest::MakeWav(spec);
    const int headerBytes = int(wav.size() - spec.pcm.size() - trailer.size());
    CMemoryIO io;
    CVEQFileWriter writer;
    EXPECT_EQ(0, writer.Begin(&io, &format, int(spec.pcm.size()), level, wav.data(), headerBytes));
    const int frame = writer.FrameCapacityBytes();
    for (size_t at = 0; at < spec.pcm.size(); at += size_t(frame)) {
        const int n = int(std::min<size_t>(size_t(frame), spec.pcm.size() - at));
        EXPECT_EQ(0, writer.WriteFrame(spec.pcm.data() + at, n));
    }
    EXPECT_EQ(0, writer.End(trailer.data(), int(trailer.size()), int(trailer.size())));
    return io.bytes();
}

}  // namespace

TEST(Info, ReportsTheFieldsOfAWrittenFile) {
    const Bytes trailer = {1, 2, 3, 4, 5, 6};
    const Bytes file = WrittenFile(1000, trailer);
    Opened o(file);
    ASSERT_EQ(0, o.error);
    EXPECT_EQ(3960, o.Query(InfoVersion));
    EXPECT_EQ(2000, o.Query(InfoLevel));
    EXPECT_EQ(kWrittenFlags, o.Query(InfoFormatFlags));
    EXPECT_EQ(44100, o.Query(InfoSampleRate));
    EXPECT_EQ(16, o.Query(InfoBitsPerSample));
    EXPECT_EQ(2, o.Query(InfoBytesPerSample));
    EXPECT_EQ(2, o.Query(InfoChannels));
    EXPECT_EQ(4, o.Query(InfoBlockAlign));
    EXPECT_EQ(294912, o.Query(InfoBlocksPerFrame));
    EXPECT_EQ(1, o.Query(InfoFrameCount));
    EXPECT_EQ(1000, o.Query(InfoLastFrameBlocks));
    EXPECT_EQ(1000, o.Query(InfoBlockCount));
    EXPECT_EQ(44, o.Query(InfoWavHeaderBytes));
    EXPECT_EQ(4000, o.Query(InfoWavDataBytes));
    EXPECT_EQ(6, o.Query(InfoWavTrailerBytes));
    EXPECT_EQ(44 + 4000 + 6, o.Query(InfoWavTotalBytes));
    EXPECT_EQ(int(file.size()), o.Query(InfoFileBytes));
    EXPECT_EQ(22, o.Query(InfoLengthMs));  // 1000 * 1000 / 44100
    // Bytes times 8 are bits, and bits per millisecond equal kilobits per second, so no further
    // factor is needed.
    EXPECT_EQ(int(file.size()) * 8 / 22, o.Query(InfoAverageKbps));
    EXPECT_EQ(1411, o.Query(InfoPcmKbps));
    EXPECT_GT(o.Query(InfoPeakLevel), 0);

    const int first = o.Query(InfoFrameStartByte, 0);
    // Offset 40 + 44 holds the first seek entry, behind the fixed fields and the stored header.
    // With nothing in front of the file header, the entry is itself the file position.
    EXPECT_EQ(int(GetLE32(&file[40 + 44])), first);
    EXPECT_EQ(int(file.size()) - 6 - first, o.Query(InfoBytesInFrame, 0));
    EXPECT_EQ(1000, o.Query(InfoBlocksInFrame, 0));

    unsigned char header[44];
    // The buffer travels as an integer parameter with its size next to it, and the answer is 0 for
    // success rather than a byte count.
    EXPECT_EQ(0, o.Query(InfoWavHeaderData, reinterpret_cast<intptr_t>(header), 44));
    EXPECT_EQ(0, std::memcmp(header, &file[40], 44));
    unsigned char copied[6] = {};
    EXPECT_EQ(0, o.Query(InfoWavTrailerData, reinterpret_cast<intptr_t>(copied), 6));
    EXPECT_EQ(trailer, Bytes(copied, copied + 6));
    WaveFormat format{};
    EXPECT_EQ(0, o.Query(InfoWaveFormat, reinterpret_cast<intptr_t>(&format)));
    EXPECT_EQ(2, format.channels);
    EXPECT_EQ(4, format.blockAlign);
    EXPECT_EQ(176400u, format.avgBytesPerSec);

    EXPECT_EQ(&o.io, o.info.GetFileIO());
    ASSERT_NE(nullptr, o.info.GetTag());
    EXPECT_EQ(0, o.info.GetTag()->TagSpanBytes());
    // QueryInfo gives 0 for the two pointer fields even though both objects exist; GetFileIO and
    // GetTag are the way to reach them.
    EXPECT_EQ(0, o.Query(InfoFileIO));
    EXPECT_EQ(0, o.Query(InfoTag));
    EXPECT_EQ(-1, o.Query(999));
    EXPECT_EQ(-1, o.Query(1031));
}

TEST(Info, FindsTheHeaderBehindAnId3v2TagAndZeroBytes) {
    const Bytes plain = WrittenFile(300, {});
    Opened reference(plain);
    ASSERT_EQ(0, reference.error);

    // A 1000-byte ID3v2 tag (size field 990) and three zero bytes.
    Bytes prefix = Id3v2Header(990, false);
    // The 10 header bytes and the 990 announced ones make 1000; the three zeros bring the shift to
    // the 1003 expected below.
    prefix.resize(1000, 'i');
    prefix.insert(prefix.end(), 3, 0);
    Bytes file = prefix;
    file.insert(file.end(), plain.begin(), plain.end());
    Opened o(file);
    ASSERT_EQ(0, o.error);
    EXPECT_EQ(1003 + reference.Query(InfoFrameStartByte, 0), o.Query(InfoFrameStartByte, 0));
    EXPECT_EQ(reference.Query(InfoBytesInFrame, 0), o.Query(InfoBytesInFrame, 0));
    EXPECT_EQ(300, o.Query(InfoBlockCount));
    EXPECT_EQ(int(file.size()), o.Query(InfoFileBytes));
}

// Every frame of a file behind a prefix is found through its entry plus H:
// decoding gives the same blocks as without the prefix.
TEST(Info, FramesBehindAPrefixDecodeAsWithout) {
    // One full frame and a second one of 300 blocks, so that decoding also depends on the second
    // seek entry.
    const int blocks = BLOCKS_PER_FRAME + 300;
    const Bytes plain = WrittenFile(blocks, {}, 1000);
    Bytes prefix = Id3v2Header(990, false);
    prefix.resize(1000, 'i');
    prefix.insert(prefix.end(), 3, 0);
    Bytes prefixed = prefix;
    prefixed.insert(prefixed.end(), plain.begin(), plain.end());

    std::vector<Bytes> decoded;
    for (const Bytes& file : {plain, prefixed}) {
        CMemoryIO io(file);
        int error = -5;
        std::unique_ptr<IVEQDecompress> decompressor(NewDecompressorOnIO(&io, &error));
        ASSERT_EQ(0, error);
        ASSERT_EQ(2, decompressor->QueryInfo(InfoFrameCount));
        Bytes pcm(size_t(blocks) * 4);
        int got = 0;
        ASSERT_EQ(0, decompressor->ReadBlocks(pcm.data(), blocks, &got));
        EXPECT_EQ(blocks, got);
        decoded.push_back(pcm);
    }
    // Comparing with the source samples rules out that both files decode to the same wrong data.
    EXPECT_EQ(qortest::NoisePcm(2, 16, blocks, 7, 3000), decoded[1]);
    EXPECT_EQ(decoded[0], decoded[1]);
}

TEST(Info, HeaderSearchStartsAfterTheTagAndLooksOneMebibyteFurther) {
    struct Case {
        const char* name;
        Bytes prefix;
        int expectedStart;  // -1: not a compressed file
    };
    // This much filler puts the header at the last offset the search still accepts; the one extra
    // byte in beyond moves it out of reach.
    Bytes window(HEADER_SEARCH_WINDOW, 'x');
    Bytes beyond(HEADER_SEARCH_WINDOW + 1, 'x');
    Bytes footerTag = Id3v2Header(100, true);
    footerTag.resize(120, 'f');  // header, 100 bytes, 10-byte footer
    Bytes footerTagWithZeros = footerTag;
    footerTagWithZeros.insert(footerTagWithZeros.end(), 5, 0);
    Bytes tagThenWindow = Id3v2Header(20, false);
    tagThenWindow.resize(30, 't');
    // The tag of 10 + 20 bytes and the 7 zeros end at 37. They do not use up the window, which
    // starts after them.
    tagThenWindow.insert(tagThenWindow.end(), 7, 0);
    Bytes tagThenBeyond = tagThenWindow;
    tagThenWindow.insert(tagThenWindow.end(), HEADER_SEARCH_WINDOW, 'y');
    tagThenBeyond.insert(tagThenBeyond.end(), HEADER_SEARCH_WINDOW + 1, 'y');
    const Case cases[] = {
        {"no prefix", {}, 0},
        {"window of other bytes", window, HEADER_SEARCH_WINDOW},
        {"one byte beyond the window", beyond, -1},
        {"tag with footer", footerTag, 120},
        {"zero bytes after a tag with footer", footerTagWithZeros, 125},
        {"window after tag and zeros", tagThenWindow, 37 + HEADER_SEARCH_WINDOW},
        {"beyond the window after tag and zeros", tagThenBeyond, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VeqImage image;
        image.prefix = c.prefix;
        Opened o(Build(image));
        if (c.expectedStart < 0) {
            EXPECT_EQ(ERROR_INVALID_INPUT_FILE, o.error);
            // An info that failed to open still answers calls, with -1 for the field and null for
            // the input.
            EXPECT_EQ(-1, o.Query(InfoVersion));
            EXPECT_EQ(nullptr, o.info.GetFileIO());
        } else {
            ASSERT_EQ(0, o.error);
            EXPECT_EQ(c.expectedStart + int(image.FirstEntry()), o.Query(InfoFrameStartByte, 0));
        }
    }
}

TEST(Info, RefusesAFileThatEndsInsideItsFixedParts) {
    VeqImage image;        // 32 header + 4 peak + 4 count + 44 WAV header + 8 table
    image.version = 3800;  // and 2 bytes of seek bit table
    const Bytes whole = Build(image);
    // The cuts up to 31 fall in the file header. The others stop one byte short of the end of a
    // part: 35 the peak, 39 the seek count, 83 the WAV header, 91 the seek table and 93 the bit
    // table.
    const size_t ends[] = {0, 3, 9, 31, 35, 39, 83, 91, 93};
    for (size_t end : ends) {
        SCOPED_TRACE(end);
        Opened o(Bytes(whole.begin(), whole.begin() + long(end)));
        EXPECT_EQ(ERROR_INVALID_INPUT_FILE, o.error);
    }
    // Complete fixed parts without frames parse; the frames have no size.
    Opened o(Bytes(whole.begin(), whole.begin() + 94));
    ASSERT_EQ(0, o.error);
    // Seek entry 0 is 94, which is also where this file ends, so neither frame has its bytes.
    EXPECT_EQ(-1, o.Query(InfoBytesInFrame, 0));
    EXPECT_EQ(-1, o.Query(InfoBytesInFrame, 1));
    EXPECT_EQ(0, o.Query(InfoFrameKbps, 1));
}

TEST(Info, RefusesHostileCountsAndSizes) {
    struct Case {
        const char* name;
        void (*patch)(VeqImage*);
    };
    const Case cases[] = {
        {"frame count 0", [](VeqImage* v) { v->frameCount = 0; }},
        {"seek count below frame count", [](VeqImage* v) { v->seekCount = 1; }},
        {"seek count beyond the file",
         [](VeqImage* v) {
             v->seekCount = 0x7FFFFFFF;
             v->seek = {1, 2};
         }},
        {"seek count beyond 31 bits",
         [](VeqImage* v) {
             v->seekCount = 0xFFFFFFF0u;
             v->seek = {1, 2};
         }},
        {"WAV header beyond the file", [](VeqImage* v) { v->wavHeaderField = 0x7FFFFFF0; }},
        {"WAV header beyond 31 bits", [](VeqImage* v) { v->wavHeaderField = 0x80000000u; }},
        {"frame count beyond 31 bits",
         [](VeqImage* v) {
             // Read as signed, 0x80000002 is negative and would pass a comparison with the seek
             // count 2, so the range has to be checked on the unsigned value.
             v->frameCount = 0x80000002u;
             v->seekCount = 2;
         }},
        {"sample rate beyond 31 bits", [](VeqImage* v) { v->sampleRate = 0x80000000u; }},
        {"trailer beyond 31 bits", [](VeqImage* v) { v->trailerField = 0xFFFFFFFFu; }},
        {"last frame blocks beyond 31 bits", [](VeqImage* v) { v->lastFrameBlocks = 0x80000000u; }},
        {"total blocks beyond 31 bits",
         [](VeqImage* v) {
             v->frameCount = 7300;  // 7299 * 294912 > 2^31
             v->frameBytes = {4};
         }},
        {"WAV data bytes beyond 64 bits",
         [](VeqImage* v) {
             // About 2^31 frames of more than 2^18 blocks at 196605 bytes a block go past 2^64, so
             // even a 64-bit product could wrap round to a small size.
             v->frameCount = 0x7FFFFFFF;
             v->seekCount = 0x7FFFFFFF;
             v->seek = {1, 2};
             v->flags |= HEADER_FLAG_24BIT;
             v->channels = 65535;
         }},
        {"WAV data bytes beyond 31 bits",
         [](VeqImage* v) {
             // 0x20000000 * 4 is 2^31, one more than a signed 32-bit result can hold.
             OneFrame(v, 0x20000000);  // * 4 bytes
         }},
        {"WAV total bytes beyond 31 bits",
         [](VeqImage* v) {
             // The data alone fits, 0x1FFFFFFF * 4 = 0x7FFFFFFC, and so does the trailer length;
             // only the sum is too large.
             OneFrame(v, 0x1FFFFFFF);
             v->trailerField = 0x7FFFFFFF;
         }},
        {"play time beyond 31 bits",
         [](VeqImage* v) {
             // 3000000 blocks at one per second last 3000000000 ms, over the limit of 2147483647,
             // while the 12000000 data bytes are well in range.
             OneFrame(v, 3000000);
             v->sampleRate = 1;
         }},
        {"PCM rate beyond 31 bits",
         [](VeqImage* v) {
             // A single block keeps sizes and play time small, so the rate alone is out of range:
             // 65535 * 3 * 8 * 0x7FFFFFFF / 1000 is about 3.4 million million kbit/s.
             OneFrame(v, 1);
             v->flags |= HEADER_FLAG_24BIT;
             v->channels = 65535;
             v->sampleRate = 0x7FFFFFFF;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VeqImage image;
        c.patch(&image);
        Opened o(Build(image));
        EXPECT_EQ(ERROR_INVALID_INPUT_FILE, o.error);
        EXPECT_EQ(-1, o.Query(InfoFrameCount));
    }
}

TEST(Info, DerivesPlayTimeAndBitRates) {
    // 441000 blocks of 16-bit stereo at 44100 in a file of 500000 bytes.
    VeqImage image;
    image.frameCount = 2;
    // The last frame gets 146088 blocks, which with the full first frame makes 441000, ten seconds
    // of sound.
    image.lastFrameBlocks = 441000 - 294912;
    const int fixed = int(image.FirstEntry());
    image.frameBytes = {250000, 500000 - fixed - 250000};
    Opened o(Build(image));
    ASSERT_EQ(0, o.error);
    EXPECT_EQ(500000, o.Query(InfoFileBytes));
    EXPECT_EQ(441000, o.Query(InfoBlockCount));
    EXPECT_EQ(10000, o.Query(InfoLengthMs));
    EXPECT_EQ(1764000, o.Query(InfoWavDataBytes));
    EXPECT_EQ(1411, o.Query(InfoPcmKbps));
    EXPECT_EQ(400, o.Query(InfoAverageKbps));
    // Frame 0: 250000 bytes over 294912 * 1000 / 44100 = 6687 ms.
    EXPECT_EQ(250000 * 8 / 6687, o.Query(InfoFrameKbps, 0));
    EXPECT_EQ(1234, o.Query(InfoPeakLevel));

    // A sample rate of 0 does not stop the file from opening; the play time and the rates come out
    // as 0 instead of dividing by it.
    image.sampleRate = 0;
    Opened silent(Build(image));
    ASSERT_EQ(0, silent.error);
    EXPECT_EQ(0, silent.Query(InfoLengthMs));
    EXPECT_EQ(0, silent.Query(InfoAverageKbps));
    EXPECT_EQ(0, silent.Query(InfoPcmKbps));
    EXPECT_EQ(0, silent.Query(InfoFrameKbps, 0));

    image.sampleRate = 44100;
    // Without the two flags Build leaves out eight bytes, so the length of the seek table has to
    // come from the frame count, and the unknown peak is reported as -1.
    image.flags = HEADER_FLAG_BIT1;  // no peak, no seek count
    Opened bare(Build(image));
    ASSERT_EQ(0, bare.error);
    EXPECT_EQ(-1, bare.Query(InfoPeakLevel));
    EXPECT_EQ(441000, bare.Query(InfoBlockCount));
}

TEST(Info, SampleWidthAndFrameSizeFollowFlagsVersionAndLevel) {
    struct Case {
        // The cases cover the steps in frame size: 3950 has 294912 blocks, 3940 and 3900 have
        // 73728, 3850 has 73728 at level 4000 but 9216 at 2000, and 3700 has 9216 even at 4000.
        // With both width flags set, 8 bits win.
        uint16_t version, level, flags, channels;
        int bits, blockAlign, blocksPerFrame;
    };
    const Case cases[] = {
        {3960, 2000, kWrittenFlags, 2, 16, 4, 294912},
        {3960, 1000, kWrittenFlags | HEADER_FLAG_8BIT, 1, 8, 1, 294912},
        {3960, 1000, kWrittenFlags | HEADER_FLAG_24BIT, 2, 24, 6, 294912},
        {3960, 1000, HEADER_FLAG_8BIT | HEADER_FLAG_24BIT, 2, 8, 2, 294912},  // flags 9
        {3950, 3000, kWrittenFlags, 2, 16, 4, 294912},
        {3940, 4000, kWrittenFlags, 2, 16, 4, 73728},
        {3900, 1000, kWrittenFlags, 1, 16, 2, 73728},
        {3850, 4000, kWrittenFlags, 2, 16, 4, 73728},
        {3850, 2000, kWrittenFlags, 2, 16, 4, 9216},
        {3700, 4000, kWrittenFlags, 2, 16, 4, 9216},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.version << "/" << c.level << " flags " << c.flags);
        VeqImage image;
        image.version = c.version;
        image.level = c.level;
        image.flags = c.flags;
        image.channels = c.channels;
        Opened o(Build(image));
        ASSERT_EQ(0, o.error);
        EXPECT_EQ(c.bits, o.Query(InfoBitsPerSample));
        EXPECT_EQ(c.bits / 8, o.Query(InfoBytesPerSample));
        EXPECT_EQ(c.blockAlign, o.Query(InfoBlockAlign));
        EXPECT_EQ(c.blocksPerFrame, o.Query(InfoBlocksPerFrame));
        // One full frame plus the image's default last frame of 100 blocks: 9216 + 100 = 9316 for
        // the smallest frame size.
        EXPECT_EQ(c.blocksPerFrame + 100, o.Query(InfoBlockCount));
        EXPECT_EQ(c.blocksPerFrame, o.Query(InfoBlocksInFrame, 0));
        EXPECT_EQ(100, o.Query(InfoBlocksInFrame, 1));
    }
}

TEST(Info, FrameFieldsRejectIndicesOutsideTheFrames) {
    VeqImage image;
    // Indices 2 and 3 have a table entry but no frame, so the bound has to be the frame count, not
    // the seek count.
    image.seekCount = 4;  // two reserved entries stay 0
    Opened o(Build(image));
    ASSERT_EQ(0, o.error);
    // The extremes of intptr_t lie outside int on 64-bit builds and still
    // name no frame on 32-bit ones.
    const intptr_t bad[] = {-1, 2, 3, INT_MAX, INTPTR_MAX, INTPTR_MIN};
    // Cutting the index to int before the range check would turn INTPTR_MIN into 0 on a 64-bit
    // build and answer for frame 0.
    for (intptr_t frame : bad) {
        SCOPED_TRACE(frame);
        // Rates and positions answer 0 for a bad index, sizes and block counts -1. A start bit of
        // 0 is also a valid answer, so it does not tell a bad index by itself.
        EXPECT_EQ(0, o.Query(InfoFrameKbps, frame));
        EXPECT_EQ(0, o.Query(InfoFrameStartBit, frame));
        EXPECT_EQ(0, o.Query(InfoFrameStartByte, frame));
        EXPECT_EQ(-1, o.Query(InfoBytesInFrame, frame));
        EXPECT_EQ(-1, o.Query(InfoBlocksInFrame, frame));
    }
    EXPECT_EQ(int(image.FirstEntry()), o.Query(InfoFrameStartByte, 0));
    EXPECT_EQ(40, o.Query(InfoBytesInFrame, 0));
    // The last frame has no following frame to end it, so its size runs to the end of the file,
    // here with no trailer or tag.
    EXPECT_EQ(24, o.Query(InfoBytesInFrame, 1));
    EXPECT_EQ(0, o.Query(InfoFrameStartBit, 0));  // version 3960 keeps no seek bits

    image.version = 3800;
    image.seekCount = -1;
    Opened old(Build(image));
    ASSERT_EQ(0, old.error);
    EXPECT_EQ(1, old.Query(InfoFrameStartBit, 0));
    EXPECT_EQ(8, old.Query(InfoFrameStartBit, 1));
}

TEST(Info, LastFrameEndsBeforeTrailerAndTag) {
    struct Case {
        const char* name;
        Bytes tag;
    };
    Bytes ownTag(19 + 32, 0);  // one item and the footer
    std::memcpy(&ownTag[19], "VEQTAGEX", 8);
    PutLE32(&ownTag[19 + 8], 1000);
    PutLE32(&ownTag[19 + 12], 51);
    PutLE32(&ownTag[19 + 16], 1);
    PutLE32(&ownTag[0], 4);
    // Copying 11 bytes takes in the closing zero of the literal. "Artist" and its zero are 7
    // bytes, which leaves "abc" and a zero as the value, matching the length 4 stored at the
    // front.
    std::memcpy(&ownTag[8], "Artist\0abc", 11);
    const Case cases[] = {{"no tag", {}}, {"ID3v1", Id3v1Tag()}, {"own tag", ownTag}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VeqImage image;
        image.trailer = {'t', 'r', 'a', 'i', 'l', '!'};
        image.tag = c.tag;
        const Bytes file = Build(image);
        Opened o(file);
        ASSERT_EQ(0, o.error);
        ASSERT_EQ(int(c.tag.size()), o.info.GetTag()->TagSpanBytes());
        const int start = o.Query(InfoFrameStartByte, 1);
        // The frame ends where the trailer begins, and the trailer ends where the tag begins. If
        // the tag were not taken off, the ID3v1 case would give 152 instead of 24.
        EXPECT_EQ(int(file.size() - c.tag.size()) - 6 - start, o.Query(InfoBytesInFrame, 1));
        EXPECT_EQ(24, o.Query(InfoBytesInFrame, 1));

        char trailer[7] = {};
        EXPECT_EQ(-1, o.Query(InfoWavTrailerData, reinterpret_cast<intptr_t>(trailer), 5));
        EXPECT_EQ(0, o.Query(InfoWavTrailerData, reinterpret_cast<intptr_t>(trailer), 6));
        EXPECT_STREQ("trail!", trailer);
    }
}

TEST(Info, SeekEntriesOutsideTheFileOrBackwardsGiveNoFrameSize) {
    struct Case {
        const char* name;
        std::vector<uint32_t> seek;
        int bytes0, bytes1;
    };
    const uint32_t first = VeqImage().FirstEntry();
    const Case cases[] = {
        {"in order", {first, first + 40}, 40, 24},
        {"backwards", {first + 40, first}, -1, 64},
        {"first beyond 31 bits", {0xFFFFFFF0u, first}, -1, 64},
        {"beyond the file end", {first, first + 1000}, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VeqImage image;
        // A frame's size is the distance to the next entry, or to the end for the last one. The
        // swapped entries 132 and 92 make frame 0 run backwards, hence -1, while frame 1 runs from
        // 92 to the end, 40 + 24 = 64.
        image.seek = c.seek;
        image.prefix = {1, 2, 3};
        Opened o(Build(image));
        ASSERT_EQ(0, o.error);
        EXPECT_EQ(c.bytes0, o.Query(InfoBytesInFrame, 0));
        EXPECT_EQ(c.bytes1, o.Query(InfoBytesInFrame, 1));
    }
}

TEST(Info, CopiesStoredOrSynthesizedWavHeader) {
    VeqImage image;
    image.wavHeader = Bytes(50, 'H');
    Opened stored(Build(image));
    ASSERT_EQ(0, stored.error);
    EXPECT_EQ(50, stored.Query(InfoWavHeaderBytes));
    unsigned char buffer[64] = {};
    // One byte too few gives -1, and the next check shows that the start of the buffer was left
    // alone.
    EXPECT_EQ(-1, stored.Query(InfoWavHeaderData, reinterpret_cast<intptr_t>(buffer), 49));
    EXPECT_EQ(0, buffer[0]);
    EXPECT_EQ(0, stored.Query(InfoWavHeaderData, reinterpret_cast<intptr_t>(buffer), 50));
    EXPECT_EQ(Bytes(50, 'H'), Bytes(buffer, buffer + 50));

    image.flags = kWrittenFlags | HEADER_FLAG_SYNTH_WAV_HEADER;  // 54
    image.trailer = {9, 9, 9};
    Opened synthesized(Build(image));
    ASSERT_EQ(0, synthesized.error);
    // No header is stored and its length field is 0, yet the reader reports the 44 bytes of the
    // one it makes up.
    EXPECT_EQ(44, synthesized.Query(InfoWavHeaderBytes));
    EXPECT_EQ(int(image.FirstEntry()), synthesized.Query(InfoFrameStartByte, 0));
    EXPECT_EQ(44 + (294912 + 100) * 4 + 3, synthesized.Query(InfoWavTotalBytes));
    std::memset(buffer, 0, sizeof buffer);
    EXPECT_EQ(-1, synthesized.Query(InfoWavHeaderData, reinterpret_cast<intptr_t>(buffer), 43));
    EXPECT_EQ(-1, synthesized.Query(InfoWavHeaderData, reinterpret_cast<intptr_t>(buffer), -1));
    EXPECT_EQ(0, buffer[0]);
    EXPECT_EQ(0, synthesized.Query(InfoWavHeaderData, reinterpret_cast<intptr_t>(buffer), 44));
    unsigned char expected[44];
    WaveFormat format = qortest::PcmFormat(2, 16, 44100);
    // The data size and the 3 trailer bytes both go in, because the made-up header has to describe
    // the whole WAV file.
    FillRiffHeader(expected, (294912 + 100) * 4, &format, 3);
    EXPECT_EQ(Bytes(expected, expected + 44), Bytes(buffer, buffer + 44));
}

TEST(Info, RestoresTheInputPosition) {
    VeqImage image;
    image.trailer = {1, 2, 3, 4};
    image.tag = Id3v1Tag();
    CMemoryIO io(Build(image));
    // The caller shares its input with the info, so its own position, 17 here, must survive both
    // opening and reading the trailer.
    ASSERT_EQ(0, io.Seek(17, SEEK_FROM_START));
    int error = -5;
    CVEQInfo info(&error, &io);
    ASSERT_EQ(0, error);
    EXPECT_EQ(17, io.Tell());
    unsigned char trailer[4];
    EXPECT_EQ(0, info.QueryInfo(InfoWavTrailerData, reinterpret_cast<intptr_t>(trailer), 4));
    EXPECT_EQ(17, io.Tell());
    EXPECT_EQ(0, info.ReadFileInfo());  // already parsed
    EXPECT_EQ(17, io.Tell());
}

TEST(Info, TakesTheGivenTagOnlyOnSuccess) {
    VeqImage image;
    CMemoryIO good(Build(image));
    // A raw pointer, because the info takes over the tag once it has opened successfully.
    CMetaTag* tag = new CMetaTag(&good, true);
    int error = -5;
    {
        CVEQInfo info(&error, &good, tag);
        ASSERT_EQ(0, error);
        EXPECT_EQ(tag, info.GetTag());
    }  // the info deleted the tag; the sanitizer build reports a leak otherwise

    image.frameCount = 0;
    CMemoryIO bad(Build(image));
    // Ownership stays here when opening fails. If the failed info deleted the tag, the unique_ptr
    // would delete it a second time.
    std::unique_ptr<CMetaTag> kept(new CMetaTag(&bad, true));
    CVEQInfo info(&error, &bad, kept.get());
    EXPECT_EQ(ERROR_INVALID_INPUT_FILE, error);
    EXPECT_EQ(nullptr, info.GetTag());
    EXPECT_EQ(nullptr, info.GetFileIO());
    EXPECT_EQ(-1, info.ReadFileInfo());
}

TEST(Info, OpensByName) {
    qortest::TempDir dir;
    VeqImage image;
    image.trailer = {7, 7};
    qortest::WriteFile(dir.File("a.veq"), Build(image));
    int error = -5;
    CVEQInfo info(&error, dir.File("a.veq").c_str());
    ASSERT_EQ(0, error);
    EXPECT_EQ(2, info.QueryInfo(InfoFrameCount));
    unsigned char trailer[2] = {};
    // The trailer is asked for after the constructor has returned, so the info must still be able
    // to read the file it opened by name.
    EXPECT_EQ(0, info.QueryInfo(InfoWavTrailerData, reinterpret_cast<intptr_t>(trailer), 2));
    EXPECT_EQ(7, trailer[1]);

    CVEQInfo missing(&error, dir.File("missing.veq").c_str());
    EXPECT_EQ(ERROR_INVALID_INPUT_FILE, error);
    // The cast picks the overload that takes a name; a bare nullptr would fit the one that takes
    // an input object as well.
    CVEQInfo unnamed(&error, static_cast<const char*>(nullptr));
    EXPECT_EQ(ERROR_INVALID_INPUT_FILE, error);
}
