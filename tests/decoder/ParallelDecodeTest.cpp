// Decoding on several threads against decoding on one: the same blocks and
// results for good and damaged files, seeks while frames are decoded ahead,
// link-file ranges, and the kill flag with no thread left running.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "codec/WorkerPool.h"
#include "format/FileLayout.h"
#include "lib/qor.h"
#include "support/MemoryIO.h"
#include "support/TestSupport.h"

using qortest::Bytes;

namespace {

const int kFrame = BLOCKS_PER_FRAME;
const int kPass = 9216;  // what the decode job asks for at a time

std::string Compress(const qortest::TempDir& dir, const std::string& name, int channels, int bits,
                     const Bytes& pcm, int level) {
    qortest::WavSpec spec;
    spec.channels = channels;
    spec.bits = bits;
    spec.pcm = pcm;
    qortest::AppendText(&spec.trailer, "trailing bytes");
    qortest::WriteFile(dir.File(name + ".wav"), qortest::MakeWav(spec));
    const std::string veq = dir.File(name + ".veq");
    int percent = 0, kill = 0;
    EXPECT_EQ(0, RunCompress(dir.File(name + ".wav").c_str(), veq.c_str(), level, &percent, nullptr,
                             &kill));
    return veq;
}

// Everything a decompressor hands out when read to the end in portions:
// the blocks, and the result and count of every call with the position and
// the current frame's rate it reports after it.
struct Readout {
    Bytes blocks;
    std::vector<int> results;
    std::vector<int> counts;
    std::vector<int> fields;
};

std::unique_ptr<IVEQDecompress> Open(const std::string& name, int threads) {
    QorOptions options;
    options.threads = threads;
    int error = -1;
    std::unique_ptr<IVEQDecompress> decompressor(NewDecompressor(name.c_str(), &error, options));
    EXPECT_EQ(0, error);
    return decompressor;
}

void ReadOn(IVEQDecompress* decompressor, int portion, Readout* out) {
    const int align = decompressor->QueryInfo(InfoBlockAlign);
    Bytes buffer(static_cast<size_t>(portion) * align);
    for (;;) {
        int got = -1;
        out->results.push_back(decompressor->ReadBlocks(buffer.data(), portion, &got));
        out->counts.push_back(got);
        out->fields.push_back(decompressor->QueryInfo(DecodePositionBlocks));
        out->fields.push_back(decompressor->QueryInfo(DecodeCurrentKbps));
        if (got <= 0) break;
        out->blocks.insert(out->blocks.end(), buffer.begin(),
                           buffer.begin() + static_cast<size_t>(got) * align);
    }
}

Readout ReadAll(const std::string& name, int threads, int portion) {
    Readout out;
    std::unique_ptr<IVEQDecompress> decompressor = Open(name, threads);
    if (decompressor) ReadOn(decompressor.get(), portion, &out);
    return out;
}

// The same file read from a pipe, front to back.
Readout ReadFromPipe(const std::string& name, int threads, int portion) {
    Readout out;
    qortest::CMemoryPipeIO input(qortest::ReadFile(name));
    QorOptions options;
    options.threads = threads;
    int error = -1;
    std::unique_ptr<IVEQDecompress> decompressor(NewDecompressorOnIO(&input, &error, options));
    EXPECT_EQ(0, error);
    if (decompressor) ReadOn(decompressor.get(), portion, &out);
    return out;
}

void ExpectSameReadout(const Readout& one, const Readout& many, bool compareFields = true) {
    EXPECT_EQ(one.results, many.results);
    EXPECT_EQ(one.counts, many.counts);
    if (compareFields) {
        EXPECT_EQ(one.fields, many.fields);
    }
    ASSERT_EQ(one.blocks.size(), many.blocks.size());
    EXPECT_TRUE(one.blocks == many.blocks);
}

// The command's standard output and exit status for `arguments`.
Bytes RunQor(const std::vector<std::string>& arguments, int* status) {
    int fds[2];
    EXPECT_EQ(0, pipe(fds));
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], STDOUT_FILENO);
        close(fds[1]);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(QOR_BINARY));
        for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        freopen("/dev/null", "w", stderr);
        execv(QOR_BINARY, argv.data());
        _exit(127);
    }
    close(fds[1]);
    Bytes received;
    unsigned char chunk[65536];
    ssize_t n;
    while ((n = read(fds[0], chunk, sizeof chunk)) > 0)
        received.insert(received.end(), chunk, chunk + n);
    close(fds[0]);
    int raw = 0;
    waitpid(pid, &raw, 0);
    *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return received;
}

// Files shared by the tests: six frames of 16-bit mono noise (the last one
// short) at level 1000, and three of 16-bit stereo noise loud enough that
// damage makes values overflow 16 bits.
class ParallelDecodeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_dir = new qortest::TempDir();
        s_monoPcm = new Bytes(qortest::NoisePcm(1, 16, 5 * kFrame + 70000, 11, 6000));
        s_mono = new std::string(Compress(*s_dir, "mono", 1, 16, *s_monoPcm, 1000));
        s_stereo = new std::string(Compress(
            *s_dir, "stereo", 2, 16, qortest::NoisePcm(2, 16, 2 * kFrame + 30000, 5, 30000), 1000));
    }
    static void TearDownTestSuite() {
        delete s_stereo;
        delete s_mono;
        delete s_monoPcm;
        delete s_dir;
    }
    static int FrameStart(const std::string& veq, int frame) {
        std::unique_ptr<IVEQDecompress> d = Open(veq, 1);
        return d ? d->QueryInfo(InfoFrameStartByte, frame) : -1;
    }
    // A copy of `veq` changed by `damage`.
    std::string Damaged(const std::string& veq, const std::function<void(Bytes&)>& damage) {
        Bytes bytes = qortest::ReadFile(veq);
        damage(bytes);
        const std::string name = m_dir.File("damaged.veq");
        qortest::WriteFile(name, bytes);
        return name;
    }

    static qortest::TempDir* s_dir;
    static Bytes* s_monoPcm;
    static std::string* s_mono;
    static std::string* s_stereo;
    qortest::TempDir m_dir;
};
qortest::TempDir* ParallelDecodeTest::s_dir = nullptr;
Bytes* ParallelDecodeTest::s_monoPcm = nullptr;
std::string* ParallelDecodeTest::s_mono = nullptr;
std::string* ParallelDecodeTest::s_stereo = nullptr;

}  // namespace

TEST_F(ParallelDecodeTest, EveryLayoutDecodesAndVerifiesAsOnOneThread) {
    struct Case {
        const char* name;
        int channels;
        int bits;
        int blocks;
        int level;
    } cases[] = {
        {"8-bit mono, short last frame", 1, 8, 2 * kFrame + 1000, 1000},
        {"16-bit stereo, two whole frames", 2, 16, 2 * kFrame, 2000},
        {"24-bit stereo, short last frame", 2, 24, kFrame + 5, 1000},
        {"24-bit mono, one frame decodes without threads", 1, 24, kFrame, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes pcm =
            qortest::NoisePcm(c.channels, c.bits, c.blocks, 3, c.bits == 8 ? 100 : 5000);
        const std::string veq = Compress(m_dir, "layout", c.channels, c.bits, pcm, c.level);
        const Readout one = ReadAll(veq, 1, 7777);
        EXPECT_TRUE(pcm == one.blocks);
        for (int threads : {2, 8}) {
            SCOPED_TRACE(threads);
            ExpectSameReadout(one, ReadAll(veq, threads, 7777));
        }
    }
    ExpectSameReadout(ReadAll(*s_mono, 1, kPass), ReadAll(*s_mono, 8, kPass));
    EXPECT_TRUE(*s_monoPcm == ReadAll(*s_mono, 8, kPass).blocks);
}

TEST_F(ParallelDecodeTest, WholeFileOperationsGiveTheSameBytesAndCodes) {
    int percent = 0, kill = 0;
    QorOptions eight;
    eight.threads = 8;
    const std::string one = m_dir.File("one.wav");
    const std::string many = m_dir.File("many.wav");
    ASSERT_EQ(0, RunDecompress(s_mono->c_str(), one.c_str(), &percent, nullptr, &kill));
    ASSERT_EQ(0, RunDecompress(s_mono->c_str(), many.c_str(), &percent, nullptr, &kill, eight));
    EXPECT_TRUE(qortest::ReadFile(one) == qortest::ReadFile(many));
    EXPECT_EQ(0, RunVerify(s_mono->c_str(), &percent, nullptr, &kill, eight));

    // Convert decodes on threads too; the file it writes is the same.
    const std::string converted1 = m_dir.File("c1.veq");
    const std::string converted8 = m_dir.File("c8.veq");
    ASSERT_EQ(0, RunConvert(s_stereo->c_str(), converted1.c_str(), 2000, &percent, nullptr, &kill));
    ASSERT_EQ(0, RunConvert(s_stereo->c_str(), converted8.c_str(), 2000, &percent, nullptr, &kill,
                            eight));
    EXPECT_TRUE(qortest::ReadFile(converted1) == qortest::ReadFile(converted8));
}

TEST_F(ParallelDecodeTest, DamageGivesTheSameBlocksCodesAndResynchronisation) {
    const int frame3 = FrameStart(*s_mono, 3);
    const int frame4 = FrameStart(*s_mono, 4);
    const int last = FrameStart(*s_mono, 5);
    const int stereo1 = FrameStart(*s_stereo, 1);
    const int stereo2 = FrameStart(*s_stereo, 2);
    ASSERT_GT(frame4, frame3 + 1000);
    // Stream bytes sit in 32-bit little-endian words counted from frame 0.
    const int frame0 = FrameStart(*s_mono, 0);
    auto fileByte = [frame0](int position) {
        const int distance = position - frame0;
        return frame0 + distance / 4 * 4 + 3 - distance % 4;
    };
    // The seek table's entry for frame 4: the first place in the file that
    // holds its position.
    auto seekEntry = [](const Bytes& bytes, int position) {
        Bytes entry;
        qortest::AppendLE32(&entry, static_cast<uint32_t>(position));
        return static_cast<size_t>(
            std::search(bytes.begin(), bytes.end(), entry.begin(), entry.end()) - bytes.begin());
    };
    auto noise = [](Bytes& bytes, size_t from, size_t to) {
        uint32_t state = 99;
        for (size_t i = from; i < to && i < bytes.size(); ++i) {
            state = state * 1664525u + 1013904223u;
            bytes[i] = static_cast<unsigned char>(state >> 24);
        }
    };
    struct Case {
        const char* name;
        const std::string* veq;
        std::function<void(Bytes&)> damage;
    } cases[] = {
        {"one byte in the middle of frame 3", s_mono,
         [&](Bytes& b) { b[(frame3 + frame4) / 2] ^= 0x21; }},
        {"the CRC word of frame 3", s_mono, [&](Bytes& b) { b[fileByte(frame3 + 2)] ^= 0x01; }},
        {"the back half of frame 3 zeroed", s_mono,
         [&](Bytes& b) { std::fill(b.begin() + (frame3 + frame4) / 2, b.begin() + frame4, 0); }},
        {"frame 3 overwritten with noise", s_mono, [&](Bytes& b) { noise(b, frame3 + 8, frame4); }},
        // Reported where frame 3 ends, though frame 4 decodes well: after a
        // good frame the stream simply continues.
        {"the seek entry of frame 4 three bytes off", s_mono,
         [&](Bytes& b) {
             const size_t at = seekEntry(b, frame4);
             ASSERT_LT(at, static_cast<size_t>(FrameStart(*s_mono, 0)));
             b[at] = static_cast<unsigned char>(b[at] + 3);
         }},
        {"frame 3 damaged and the seek entry of frame 4 off", s_mono,
         [&](Bytes& b) {
             const size_t at = seekEntry(b, frame4);
             ASSERT_LT(at, static_cast<size_t>(FrameStart(*s_mono, 0)));
             b[at] = static_cast<unsigned char>(b[at] + 1);
             b[frame3 + 5000] ^= 0x80;
         }},
        {"the short last frame overwritten with noise up to the end", s_mono,
         [&](Bytes& b) { noise(b, last + 8, b.size()); }},
        {"stereo frame 1 overwritten with noise", s_stereo,
         [&](Bytes& b) { noise(b, stereo1 + 8, stereo2); }},
        {"stereo frame 1 with one byte flipped", s_stereo,
         [&](Bytes& b) { b[stereo1 + 3000] ^= 0xFF; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string veq = Damaged(*c.veq, c.damage);
        const Readout one = ReadAll(veq, 1, kPass);
        ASSERT_NE(one.results.end(), std::find(one.results.begin(), one.results.end(), -1));
        ExpectSameReadout(one, ReadAll(veq, 8, kPass));
        ExpectSameReadout(ReadAll(veq, 1, 100000), ReadAll(veq, 3, 100000));
        // From a pipe, on one thread and on several: the same again (but for
        // the last frame's rate, which a pipe knows only once it is read).
        ExpectSameReadout(one, ReadFromPipe(veq, 1, kPass), false);
        ExpectSameReadout(one, ReadFromPipe(veq, 8, kPass), false);

        // A seek into the damaged part reports the same and goes on the same.
        Readout seeks[2];
        for (int i = 0; i < 2; ++i) {
            std::unique_ptr<IVEQDecompress> d = Open(veq, i == 0 ? 1 : 8);
            ASSERT_TRUE(d);
            seeks[i].results.push_back(d->SeekToBlock(3 * kFrame + 200000));
            ReadOn(d.get(), kPass, &seeks[i]);
        }
        ExpectSameReadout(seeks[0], seeks[1]);

        // The command writes the same bytes to a pipe before it stops.
        int status1 = 0, status8 = 0;
        const Bytes out1 = RunQor({veq, "-", "-d", "-t1"}, &status1);
        const Bytes out8 = RunQor({veq, "-", "-d", "-t8"}, &status8);
        EXPECT_NE(0, status1);
        EXPECT_EQ(status1, status8);
        EXPECT_TRUE(out1 == out8);
        int percent = 0, kill = 0;
        QorOptions eight;
        eight.threads = 8;
        // Into a file the workers write the frames themselves: the same code,
        // and the file that was there stays as it was.
        const std::string existing = m_dir.File("existing.wav");
        const Bytes old(5000, 'o');
        qortest::WriteFile(existing, old);
        const int code1 = RunDecompress(veq.c_str(), existing.c_str(), &percent, nullptr, &kill);
        EXPECT_NE(0, code1);
        EXPECT_EQ(code1, RunDecompress(veq.c_str(), existing.c_str(), &percent, nullptr, &kill,
                                       eight));
        EXPECT_TRUE(old == qortest::ReadFile(existing));
        EXPECT_EQ(RunVerify(veq.c_str(), &percent, nullptr, &kill),
                  RunVerify(veq.c_str(), &percent, nullptr, &kill, eight));
    }
}

namespace {

// A file in memory that remembers the most bytes read from it at once.
class CLargestReadIO : public qortest::CMemoryIO {
public:
    using CMemoryIO::CMemoryIO;
    int Read(void* buffer, unsigned bytesToRead, unsigned* bytesRead) override {
        m_largest = std::max(m_largest, bytesToRead);
        return CMemoryIO::Read(buffer, bytesToRead, bytesRead);
    }
    unsigned Largest() const { return m_largest; }

private:
    unsigned m_largest = 0;
};

Readout ReadCountingLargest(const std::string& name, int threads, unsigned* largest) {
    Readout out;
    CLargestReadIO input(qortest::ReadFile(name));
    QorOptions options;
    options.threads = threads;
    int error = -1;
    std::unique_ptr<IVEQDecompress> decompressor(NewDecompressorOnIO(&input, &error, options));
    EXPECT_EQ(0, error);
    if (decompressor) ReadOn(decompressor.get(), kPass, &out);
    *largest = input.Largest();
    return out;
}

}  // namespace

// Seek entries further apart than a frame can code to (four times its PCM
// bytes and 64 KiB) would have the frame reader hold all that lies between
// them: such a file decodes as on one thread, reading no more at once.
TEST_F(ParallelDecodeTest, SeekEntriesFarApartAreNotReadAtOnce) {
    // 8-bit noise takes about a byte per block, so five frames of it lie
    // further apart than that bound.
    const Bytes pcm = qortest::NoisePcm(1, 8, 6 * kFrame + 1000, 17, 120);
    const std::string veq = Compress(m_dir, "spread", 1, 8, pcm, 1000);
    const int frame0 = FrameStart(veq, 0);
    const int frame6 = FrameStart(veq, 6);
    ASSERT_GT(frame6 - frame0, 4 * kFrame + 65536);
    // Entries 1 to 5 point at frame 6: frame 0's span runs to it.
    const std::string damaged = Damaged(veq, [frame6](Bytes& b) {
        const size_t table = 40 + GetLE32(&b[16]);
        for (int frame = 1; frame <= 5; ++frame)
            for (int i = 0; i < 4; ++i) b[table + 4 * frame + i] = (frame6 >> (8 * i)) & 0xFF;
    });

    unsigned one = 0, eight = 0, whole = 0;
    const Readout single = ReadCountingLargest(damaged, 1, &one);
    ASSERT_NE(single.results.end(), std::find(single.results.begin(), single.results.end(), -1));
    ExpectSameReadout(single, ReadCountingLargest(damaged, 8, &eight));
    EXPECT_LE(eight, one) << "read at once on eight threads";
    // An intact table is still decoded ahead, a frame read at once.
    EXPECT_TRUE(pcm == ReadCountingLargest(veq, 8, &whole).blocks);
    EXPECT_GT(whole, one);

    int percent = 0, kill = 0;
    QorOptions threads;
    threads.threads = 8;
    EXPECT_EQ(ERROR_INVALID_CHECKSUM, RunVerify(damaged.c_str(), &percent, nullptr, &kill));
    EXPECT_EQ(ERROR_INVALID_CHECKSUM,
              RunVerify(damaged.c_str(), &percent, nullptr, &kill, threads));
}

TEST_F(ParallelDecodeTest, SeeksWhileFramesAreDecodedAhead) {
    std::unique_ptr<IVEQDecompress> d = Open(*s_mono, 8);
    ASSERT_TRUE(d);
    Bytes buffer(2 * 20000);
    int got = 0;
    // Two and a half frames in: the frames after it are being decoded.
    for (int read = 0; read < 2 * kFrame + kFrame / 2; read += got)
        ASSERT_EQ(0, d->ReadBlocks(buffer.data(), 20000, &got));
    struct Case {
        const char* name;
        int seekTo;
    } cases[] = {
        {"back into an earlier frame", kFrame + 1234},
        {"back to the very start", 0},
        {"ahead past the frames in flight", 4 * kFrame + 17},
        {"back into the frame just left", 3 * kFrame + 5},
        {"into the short last frame", 5 * kFrame + 69990},
    };
    const int total = 5 * kFrame + 70000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(0, d->SeekToBlock(c.seekTo));
        EXPECT_EQ(c.seekTo, d->QueryInfo(DecodePositionBlocks));
        ASSERT_EQ(0, d->ReadBlocks(buffer.data(), 20000, &got));
        const int want = std::min(20000, total - c.seekTo);
        ASSERT_EQ(want, got);
        EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 2 * want,
                               s_monoPcm->begin() + 2 * static_cast<size_t>(c.seekTo)));
    }
}

TEST_F(ParallelDecodeTest, ALinkFileRangeDecodesAsOnOneThread) {
    const int start = kFrame - 1000;
    const int finish = 4 * kFrame + 777;
    const std::string link = m_dir.File("part.vlk");
    Bytes text;
    qortest::AppendText(&text, "[Ormalt's Audio Image Link File]\nImage File=");
    qortest::AppendText(&text, s_mono->c_str());
    qortest::AppendText(&text, ("\nStart Block=" + std::to_string(start) +
                                "\nFinish Block=" + std::to_string(finish) + "\n")
                                   .c_str());
    qortest::WriteFile(link, text);

    const Readout one = ReadAll(link, 1, kPass);
    EXPECT_TRUE(one.blocks ==
                Bytes(s_monoPcm->begin() + 2 * start, s_monoPcm->begin() + 2 * finish));
    ExpectSameReadout(one, ReadAll(link, 8, kPass));

    // Damage past the range's end is never reached.
    const Bytes image = qortest::ReadFile(*s_mono);
    Bytes damaged = image;
    damaged[FrameStart(*s_mono, 4) + 20000] ^= 0x44;
    qortest::WriteFile(*s_mono, damaged);
    int percent = 0, kill = 0;
    QorOptions eight;
    eight.threads = 8;
    EXPECT_EQ(0, RunVerify(link.c_str(), &percent, nullptr, &kill, eight));
    EXPECT_EQ(ERROR_INVALID_CHECKSUM, RunVerify(s_mono->c_str(), &percent, nullptr, &kill, eight));
    qortest::WriteFile(*s_mono, image);
}

namespace {

int* g_killFlag = nullptr;
std::vector<int>* g_progress = nullptr;

void StopAtAThird(int percent) {
    g_progress->push_back(percent);
    if (percent >= 33000) *g_killFlag = 1;
}

}  // namespace

TEST_F(ParallelDecodeTest, TheKillFlagStopsEveryThread) {
    // The thread sanitizer starts a thread of its own with the first one a
    // program starts: count after that.
    { CWorkerPool warmUp(1); }
    const int before = qortest::ThreadsInProcess();
    int percent = 0, kill = 0;
    std::vector<int> progress;
    g_killFlag = &kill;
    g_progress = &progress;
    QorOptions eight;
    eight.threads = 8;
    EXPECT_EQ(ERROR_USER_STOPPED_PROCESSING,
              RunVerify(s_mono->c_str(), &percent, StopAtAThird, &kill, eight));
    if (qortest::ThreadCountsAreExact()) {
        EXPECT_EQ(before, qortest::ThreadsInProcess());
    }
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    ASSERT_FALSE(progress.empty());
    EXPECT_LT(progress.back(), 50000);

    kill = 0;
    progress.clear();
    const std::string out = m_dir.File("k.wav");
    EXPECT_EQ(ERROR_USER_STOPPED_PROCESSING,
              RunDecompress(s_mono->c_str(), out.c_str(), &percent, StopAtAThird, &kill, eight));
    if (qortest::ThreadCountsAreExact()) {
        EXPECT_EQ(before, qortest::ThreadsInProcess());
    }
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    g_killFlag = nullptr;
    g_progress = nullptr;
}
