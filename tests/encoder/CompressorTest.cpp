// The compressor's slots: the one-frame buffer, its claim, pulls from a
// source in whole blocks, and frames of 294912 blocks whatever the portions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "encoder/Compressor.h"
#include "format/FileLayout.h"
#include "io/InputSource.h"
#include "support/MemoryIO.h"
#include "support/TestSupport.h"

using qortest::Bytes;
using qortest::CMemoryIO;

namespace {

// With 16-bit stereo a block is 4 bytes, so a frame is 294912 * 4 = 1179648 bytes, the buffer size
// the tests below expect. With 8-bit mono it is 294912 bytes.
const int FRAME_BLOCKS = 294912;

// A file too short for a header gives an all-zero one, so a check on its counts fails plainly
// instead of reading past the end.
FileHeader HeaderOf(const Bytes& file) {
    FileHeader h{};
    if (file.size() >= FILE_HEADER_BYTES) UnpackFileHeader(file.data(), &h);
    return h;
}

// Hands out its PCM in whole blocks and remembers what it was asked for.
class CFakeSource : public CInputSource {
public:
    CFakeSource(Bytes pcm, int blockAlign) : m_pcm(std::move(pcm)), m_blockAlign(blockAlign) {}
    // The request is recorded before the failure check, so even a failed pull shows up in `asked`.
    // On failure blocksRetrieved stays untouched, which means a caller that reports 0 must have
    // set it itself. The division drops a trailing partial block, and a request beyond the end
    // gets just what is left.
    int GetSamples(unsigned char* buffer, int blocks, int* blocksRetrieved) override {
        asked.push_back(blocks);
        if (fail) return ERROR_IO_READ;
        int left = static_cast<int>((m_pcm.size() - m_at) / size_t(m_blockAlign));
        int n = std::min(blocks, left);
        std::memcpy(buffer, m_pcm.data() + m_at, size_t(n) * size_t(m_blockAlign));
        m_at += size_t(n) * size_t(m_blockAlign);
        if (blocksRetrieved) *blocksRetrieved = n;
        return 0;
    }
    int GetHeaderBytes(unsigned char*) override { return 0; }
    int GetTrailerBytes(unsigned char*) override { return 0; }

    std::vector<int> asked;
    bool fail = false;

private:
    Bytes m_pcm;
    size_t m_at = 0;
    int m_blockAlign;
};

// The codes differ by call: Append and a pull from a real source report missing memory, while a
// commit or Complete reports ERROR_UNDEFINED. A null source gives ERROR_BAD_PARAMETER even here,
// so that check comes before the one for the buffer.
TEST(Compressor, RefusesFeedingBeforeStart) {
    CVEQCompress compressor;
    unsigned char byte = 0;
    EXPECT_EQ(ERROR_INSUFFICIENT_MEMORY, compressor.Append(&byte, 1));
    EXPECT_EQ(nullptr, compressor.GetWriteBuffer(nullptr));
    EXPECT_EQ(ERROR_UNDEFINED, compressor.CommitWriteBuffer(0, true));
    CFakeSource source(Bytes(8, 0), 4);
    EXPECT_EQ(ERROR_INSUFFICIENT_MEMORY, compressor.PullFromSource(&source, 0, nullptr));
    EXPECT_EQ(ERROR_BAD_PARAMETER, compressor.PullFromSource(nullptr, 0, nullptr));
    EXPECT_EQ(ERROR_UNDEFINED, compressor.Complete(nullptr, 0, 0));
}

TEST(Compressor, FailedStartAllocatesNoBuffer) {
    CMemoryIO io;
    CVEQCompress compressor;
    WaveFormat format = qortest::PcmFormat(3, 16);
    EXPECT_EQ(ERROR_INPUT_FILE_UNSUPPORTED_CHANNEL_COUNT,
              compressor.StartOnIO(&io, &format, -1, 2000, nullptr, -1));
    // Null here means the refused start left nothing to claim; the empty output below shows it
    // wrote no header either.
    EXPECT_EQ(nullptr, compressor.GetWriteBuffer(nullptr));
    unsigned char byte = 0;
    EXPECT_EQ(ERROR_INSUFFICIENT_MEMORY, compressor.Append(&byte, 1));
    EXPECT_TRUE(io.bytes().empty());

    // The same compressor is started again with a format other tests start with, so the refusal
    // must come from the value 7000.
    format = qortest::PcmFormat(2, 16);
    EXPECT_EQ(ERROR_BAD_PARAMETER, compressor.StartOnIO(&io, &format, -1, 7000, nullptr, -1));
    EXPECT_TRUE(io.bytes().empty());
}

TEST(Compressor, StartOnUncreatableFileIs1003) {
    qortest::TempDir dir;
    CVEQCompress compressor;
    WaveFormat format = qortest::PcmFormat(2, 16);
    // Nothing creates the directory "missing", so the output file cannot be opened for writing.
    EXPECT_EQ(ERROR_INVALID_OUTPUT_FILE, compressor.StartOnFile(dir.File("missing/out.veq").c_str(),
                                                                &format, -1, 2000, nullptr, -1));
}

TEST(Compressor, BufferClaim) {
    CMemoryIO io;
    CVEQCompress compressor;
    WaveFormat format = qortest::PcmFormat(2, 16);
    ASSERT_EQ(0, compressor.StartOnIO(&io, &format, -1, 2000, nullptr, -1));
    EXPECT_EQ(1179648, compressor.GetFreeBufferBytes());

    // A commit needs a claim first, even when its size would fit.
    EXPECT_EQ(ERROR_UNDEFINED, compressor.CommitWriteBuffer(4, false));
    int freeBytes = 0;
    unsigned char* place = compressor.GetWriteBuffer(&freeBytes);
    ASSERT_NE(nullptr, place);
    EXPECT_EQ(1179648, freeBytes);
    EXPECT_EQ(nullptr, compressor.GetWriteBuffer(&freeBytes));  // already claimed
    std::memset(place, 7, 8);
    EXPECT_EQ(0, compressor.CommitWriteBuffer(8, false));
    EXPECT_EQ(1179640, compressor.GetFreeBufferBytes());
    EXPECT_EQ(ERROR_UNDEFINED, compressor.CommitWriteBuffer(4, false));  // claim released

    unsigned char* next = compressor.GetWriteBuffer(nullptr);
    // The next claim starts right behind the 8 committed bytes, so successive portions lie in one
    // unbroken stretch.
    EXPECT_EQ(place + 8, next);
    // More than the claim offered would run past the buffer.
    EXPECT_EQ(ERROR_BAD_PARAMETER, compressor.CommitWriteBuffer(1179641, false));
    EXPECT_EQ(1179640, compressor.GetFreeBufferBytes());
}

TEST(Compressor, AppendEncodesEachFullFrameAtOnce) {
    CMemoryIO io;
    CVEQCompress compressor;
    WaveFormat format = qortest::PcmFormat(2, 16);
    ASSERT_EQ(0, compressor.StartOnIO(&io, &format, -1, 1000, nullptr, -1));
    // Starting already writes to the output; this size is the baseline that shows whether a frame
    // has been added.
    const size_t headerSize = io.bytes().size();

    EXPECT_EQ(0, compressor.Append(nullptr, 0));
    EXPECT_EQ(1179648, compressor.GetFreeBufferBytes());
    EXPECT_EQ(headerSize, io.bytes().size());

    // Two blocks more than a frame: 1179656 bytes, fed below as 1179648 + 5 + 3. The cut after 5
    // bytes splits a block, which Append has to accept.
    Bytes pcm = qortest::NoisePcm(2, 16, FRAME_BLOCKS + 2, 5, 20000);
    ASSERT_EQ(0, compressor.Append(pcm.data(), 1179648));
    EXPECT_EQ(1179648, compressor.GetFreeBufferBytes());  // encoded, buffer empty
    EXPECT_GT(io.bytes().size(), headerSize);

    ASSERT_EQ(0, compressor.Append(pcm.data() + 1179648, 5));  // block + 1 byte
    EXPECT_EQ(1179648 - 5, compressor.GetFreeBufferBytes());
    ASSERT_EQ(0, compressor.Append(pcm.data() + 1179653, 3));
    ASSERT_EQ(0, compressor.Complete(nullptr, 0, 0));
    FileHeader h = HeaderOf(io.bytes());
    // The last 5 + 3 bytes make two whole blocks, which Complete turns into the second frame.
    EXPECT_EQ(2u, h.frameCount);
    EXPECT_EQ(2u, h.lastFrameBlocks);

    // A frame and one byte in a single call: the frame is encoded, the byte
    // moves to the start of the buffer.
    CMemoryIO io2;
    CVEQCompress again;
    ASSERT_EQ(0, again.StartOnIO(&io2, &format, -1, 1000, nullptr, -1));
    ASSERT_EQ(0, again.Append(pcm.data(), 1179649));
    EXPECT_EQ(1179647, again.GetFreeBufferBytes());
    unsigned char* next = again.GetWriteBuffer(nullptr);
    ASSERT_NE(nullptr, next);
    // The write position is one past the carried byte, so index -1 is that byte. Reading it is
    // valid only because exactly one byte is buffered.
    EXPECT_EQ(pcm[1179648], next[-1]);
    // Committing zero bytes hands the claim back and leaves the carried byte in place, ready for
    // the remaining 7.
    ASSERT_EQ(0, again.CommitWriteBuffer(0, false));
    ASSERT_EQ(0, again.Append(pcm.data() + 1179649, 7));
    ASSERT_EQ(0, again.Complete(nullptr, 0, 0));
    EXPECT_TRUE(io.bytes() == io2.bytes());
}

TEST(Compressor, PullAsksForWholeBlocksUpToTheFrame) {
    CMemoryIO io;
    CVEQCompress compressor;
    WaveFormat format = qortest::PcmFormat(2, 16);
    ASSERT_EQ(0, compressor.StartOnIO(&io, &format, -1, 1000, nullptr, -1));
    // Ten blocks beyond a frame leave a short remainder for the last successful pull.
    CFakeSource source(qortest::NoisePcm(2, 16, FRAME_BLOCKS + 10, 3, 100), 4);

    int added = -1;
    // The limit is in bytes and is rounded down to blocks: 1002 / 4 = 250 blocks, and `added`
    // reports 250 * 4 = 1000 bytes.
    ASSERT_EQ(0, compressor.PullFromSource(&source, 1002, &added));
    EXPECT_EQ(250, source.asked.back());
    EXPECT_EQ(1000, added);
    ASSERT_EQ(0, compressor.PullFromSource(&source, 3, &added));
    EXPECT_EQ(0, source.asked.back());  // less than a block
    EXPECT_EQ(0, added);
    // A limit of 0 means no limit but the free space: 294912 - 250 = 294662 blocks, or 1178648
    // bytes.
    ASSERT_EQ(0, compressor.PullFromSource(&source, 0, &added));
    EXPECT_EQ(FRAME_BLOCKS - 250, source.asked.back());  // just what completes the frame
    EXPECT_EQ(1179648 - 1000, added);
    EXPECT_EQ(1179648, compressor.GetFreeBufferBytes());  // the full frame was encoded
    // A negative limit acts like 0. The source is asked for a full frame but has 10 blocks left,
    // hence 40 bytes.
    ASSERT_EQ(0, compressor.PullFromSource(&source, -5, &added));
    EXPECT_EQ(FRAME_BLOCKS, source.asked.back());
    EXPECT_EQ(40, added);

    source.fail = true;
    EXPECT_EQ(ERROR_IO_READ, compressor.PullFromSource(&source, 0, &added));
    // The fake source leaves the count alone when it fails, so this 0 replaces the earlier 40 by
    // the compressor's own doing.
    EXPECT_EQ(0, added);
    EXPECT_NE(nullptr, compressor.GetWriteBuffer(nullptr));  // the claim was released
}

TEST(Compressor, CompleteEncodesTheRestAsTheLastFrame) {
    WaveFormat format = qortest::PcmFormat(1, 16);
    {
        SCOPED_TRACE("right after start");
        CMemoryIO io;
        CVEQCompress compressor;
        ASSERT_EQ(0, compressor.StartOnIO(&io, &format, -1, 2000, nullptr, -1));
        size_t size = io.bytes().size();
        // No frame: the file would be one that no reader accepts.
        EXPECT_EQ(ERROR_BAD_PARAMETER, compressor.Complete(nullptr, 0, 0));
        EXPECT_EQ(size, io.bytes().size());
        EXPECT_EQ(0u, HeaderOf(io.bytes()).frameCount);
    }
    {
        SCOPED_TRACE("seven buffered blocks");
        CMemoryIO io;
        CVEQCompress compressor;
        // The third argument, 14, equals the PCM appended below: 7 mono blocks of 2 bytes each.
        ASSERT_EQ(0, compressor.StartOnIO(&io, &format, 14, 2000, nullptr, -1));
        Bytes pcm = qortest::NoisePcm(1, 16, 7, 11, 500);
        ASSERT_EQ(0, compressor.Append(pcm.data(), 14));
        const Bytes trailer = {'x', 'y'};
        ASSERT_EQ(0, compressor.Complete(trailer.data(), 2, 2));
        FileHeader h = HeaderOf(io.bytes());
        EXPECT_EQ(1u, h.frameCount);
        EXPECT_EQ(7u, h.lastFrameBlocks);
        EXPECT_EQ(2u, h.wavTrailerBytes);
        const Bytes before = io.bytes();
        // Abort after a successful Complete returns 0 and must not touch the finished file.
        EXPECT_EQ(0, compressor.Abort());
        EXPECT_EQ(before, io.bytes());
    }
}

// However the PCM arrives, the file holds the same frames.
TEST(Compressor, PortionsDoNotChangeTheFile) {
    // One-byte blocks make byte and block counts equal, so the ways below can mix the two units.
    // The input is one and a half frames, 442368 bytes.
    const WaveFormat format = qortest::PcmFormat(1, 8);
    const int blocks = FRAME_BLOCKS + FRAME_BLOCKS / 2;
    const Bytes pcm = qortest::NoisePcm(1, 8, blocks, 21, 60);
    // EXPECT is used throughout because ASSERT macros return without a value, which a lambda
    // returning the file bytes cannot do.
    auto compress = [&](int way) {
        CMemoryIO io;
        CVEQCompress compressor;
        EXPECT_EQ(0, compressor.StartOnIO(&io, &format, blocks, 1000, nullptr, -1));
        if (way == 0) {
            EXPECT_EQ(0, compressor.Append(pcm.data(), static_cast<int>(pcm.size())));
        } else if (way == 1) {
            // 7777 does not divide a frame: the 38th portion ends at byte 295526, so 614 of its
            // bytes belong to the second frame.
            for (size_t at = 0; at < pcm.size(); at += 7777) {
                int n = static_cast<int>(std::min<size_t>(7777, pcm.size() - at));
                EXPECT_EQ(0, compressor.Append(pcm.data() + at, n));
            }
        } else if (way == 2) {
            size_t at = 0;
            while (at < pcm.size()) {
                int freeBytes = 0;
                unsigned char* place = compressor.GetWriteBuffer(&freeBytes);
                EXPECT_NE(nullptr, place);
                if (!place) break;
                // The free space caps each copy, so no portion crosses a frame: the first frame
                // arrives as 100000, 100000 and 94912 bytes.
                int n = static_cast<int>(std::min<size_t>(size_t(freeBytes), pcm.size() - at));
                n = std::min(n, 100000);
                std::memcpy(place, pcm.data() + at, size_t(n));
                EXPECT_EQ(0, compressor.CommitWriteBuffer(n, true));
                at += size_t(n);
            }
        } else {
            CFakeSource source(pcm, 1);
            int left = blocks, added = 0;
            while (left > 0) {
                EXPECT_EQ(0, compressor.PullFromSource(&source, 50000, &added));
                // Without this exit a pull that fails or adds nothing would loop forever, since
                // `left` would not shrink.
                if (added <= 0) break;
                left -= added;
            }
        }
        EXPECT_EQ(0, compressor.Complete(nullptr, 0, 0));
        return io.bytes();
    };
    const Bytes whole = compress(0);
    FileHeader h = HeaderOf(whole);
    EXPECT_EQ(2u, h.frameCount);
    EXPECT_EQ(uint32_t(FRAME_BLOCKS / 2), h.lastFrameBlocks);
    for (int way = 1; way <= 3; ++way) {
        SCOPED_TRACE(way);
        EXPECT_TRUE(whole == compress(way));
    }
}

}  // namespace
