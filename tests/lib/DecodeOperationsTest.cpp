// Decompress, verify and convert as whole-file operations: what they write,
// what they keep, and how they fail (damaged frames, the kill flag, outputs
// that are the input under another name, bad arguments).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "format/FileLayout.h"
#include "format/MetaTag.h"
#include "lib/DecodeOperations.h"
#include "lib/qor.h"
#include "support/TagTailWriter.h"
#include "support/TestSupport.h"

using qortest::Bytes;

namespace {

// Runs the decode operations on real files in a temporary folder and compares return codes and
// output bytes with what went in. Each test starts with Compress, which leaves the WAV in m_wav
// and its samples in m_pcm as the expected result, so both describe the latest call. A test may
// then tag the file, point a link file at it or flip a byte through FrameStart and Damage before
// it runs the operation. The operations share m_percent and m_kill, and m_kill stays 0 throughout;
// the test of the kill flag uses a variable of its own.
class DecodeOperationsTest : public ::testing::Test {
protected:
    // Compresses a WAV of `blocks` blocks with extra chunks and a trailer.
    std::string Compress(const std::string& name, int channels, int bits, int blocks, int level) {
        // The LIST chunk (8 bytes of name and size, 4 of content) makes the header longer than a
        // canonical one, and the trailer adds 8 bytes after the samples. A decode that rebuilt the
        // header or dropped the trailer would therefore not match m_wav.
        qortest::WavSpec spec;
        spec.channels = channels;
        spec.bits = bits;
        qortest::AppendText(&spec.chunksAfterFmt, "LIST");
        qortest::AppendLE32(&spec.chunksAfterFmt, 4);
        qortest::AppendText(&spec.chunksAfterFmt, "INFO");
        spec.pcm = qortest::NoisePcm(channels, bits, blocks, 77, bits == 8 ? 90 : 7000);
        qortest::AppendText(&spec.trailer, "trailing");
        m_wav = qortest::MakeWav(spec);
        m_pcm = spec.pcm;
        qortest::WriteFile(m_dir.File(name + ".wav"), m_wav);
        const std::string veq = m_dir.File(name + ".veq");
        // EXPECT and not ASSERT, because ASSERT macros return without a value and this method
        // returns a string. The path comes back even when compression failed.
        EXPECT_EQ(0, RunCompress(m_dir.File(name + ".wav").c_str(), veq.c_str(), level, &m_percent,
                                 nullptr, &m_kill));
        return veq;
    }
    // Opens the file just to ask where the data of a frame begins, counting frames from 0. Returns
    // -1 when the file cannot be opened.
    int FrameStart(const std::string& veq, int frame) {
        int error = -1;
        std::unique_ptr<IVEQDecompress> d(NewDecompressor(veq.c_str(), &error));
        return d ? d->QueryInfo(InfoFrameStartByte, frame) : -1;
    }
    // Flips bits in one byte and leaves the length alone. The mask is not zero, so the byte is
    // certain to change, and a second call at the same offset would restore it. The method returns
    // void because ASSERT_LT needs that.
    static void Damage(const std::string& path, size_t offset) {
        Bytes bytes = qortest::ReadFile(path);
        ASSERT_LT(offset, bytes.size());
        bytes[offset] ^= 0x5A;
        qortest::WriteFile(path, bytes);
    }

    qortest::TempDir m_dir;
    Bytes m_wav;
    Bytes m_pcm;
    int m_percent = 0;
    int m_kill = 0;
};

}  // namespace

TEST_F(DecodeOperationsTest, RefusesMissingArguments) {
    const std::string veq = Compress("a", 1, 16, 100, 1000);
    const std::string out = m_dir.File("out.wav");
    int p = 0, k = 0;
    // One required pointer is null in each call while the others are valid, so the code can only
    // come from that argument: first the input, then the progress value, then the kill flag.
    EXPECT_EQ(ERROR_INVALID_FUNCTION_PARAMETER,
              RunDecodeJob(nullptr, out.c_str(), 1, -1, &p, nullptr, &k));
    EXPECT_EQ(ERROR_INVALID_FUNCTION_PARAMETER,
              RunDecodeJob(veq.c_str(), out.c_str(), 1, -1, nullptr, nullptr, &k));
    EXPECT_EQ(ERROR_INVALID_FUNCTION_PARAMETER,
              RunDecodeJob(veq.c_str(), out.c_str(), 1, -1, &p, nullptr, nullptr));
    EXPECT_EQ(ERROR_INVALID_FUNCTION_PARAMETER, RunVerify(nullptr, &p, nullptr, &k));
    // RunConvert insists on a progress pointer, whereas RunCompress is called with a null one
    // further down.
    EXPECT_EQ(ERROR_INVALID_FUNCTION_PARAMETER,
              RunConvert(veq.c_str(), out.c_str(), 3000, nullptr, nullptr, &k));
    // The arguments are checked before the output is created, so a refused call leaves no empty
    // file behind.
    EXPECT_FALSE(qortest::FileExists(out));
}

TEST_F(DecodeOperationsTest, DecompressWithoutAnOutputVerifies) {
    const std::string veq = Compress("a", 2, 16, 3000, 2000);
    // A null output decodes everything and writes nothing, which makes the call a verification.
    EXPECT_EQ(0, RunDecompress(veq.c_str(), nullptr, &m_percent, nullptr, &m_kill));
    // Progress counts in thousandths of a percent, so 100000 is a finished run.
    EXPECT_EQ(100000, m_percent);
    // No output name is made up from the input's name either.
    EXPECT_FALSE(qortest::FileExists(m_dir.File("a.veq.wav")));
}

TEST_F(DecodeOperationsTest, ReportsDamagedFramesWhereverTheyAre) {
    // BLOCKS_PER_FRAME + 20000 blocks make a full frame 0 and a frame 1 of 20000 blocks, while
    // 20000 blocks alone fit in frame 0. The cases thus cover a frame that is first and last at
    // once, a short last one and a full one with another behind it.
    struct Case {
        const char* name;
        int blocks;
        int frame;  // damaged frame
    } cases[] = {
        {"the only frame", 20000, 0},
        {"the short last frame", BLOCKS_PER_FRAME + 20000, 1},
        {"a full frame before the last", BLOCKS_PER_FRAME + 20000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string veq = Compress("d", 1, 8, c.blocks, 1000);
        // The offset lands among the coded samples, past the beginning of the frame. Each case
        // compresses to the same name again, so damage from the previous case is gone.
        Damage(veq, static_cast<size_t>(FrameStart(veq, c.frame)) + 3000);
        EXPECT_EQ(ERROR_INVALID_CHECKSUM, RunVerify(veq.c_str(), &m_percent, nullptr, &m_kill));
        const std::string out = m_dir.File("d.out.wav");
        EXPECT_EQ(ERROR_INVALID_CHECKSUM,
                  RunDecompress(veq.c_str(), out.c_str(), &m_percent, nullptr, &m_kill));
    }
}

// Salvage writes a damaged frame as the silence of its sample format (the
// middle of the unsigned 8-bit range, zero for signed samples), also when it
// is the short last frame, and reports each damaged frame once with its
// number and blocks. Verification with a report goes on past damage too;
// without one, and decompression without salvage, nothing changes.
TEST_F(DecodeOperationsTest, SalvageWritesDamagedFramesAsSilenceAndReportsThem) {
    // Silence depends on the sample format: unsigned 8-bit samples rest at 0x80, signed 24-bit
    // ones at three zero bytes.
    struct Case {
        int bits;
        unsigned char silence;
    } cases[] = {{8, 0x80}, {24, 0x00}};
    for (const Case& c : cases) {
        // The expected bytes and reports are the same for one thread and for three, so the number
        // of threads must not show in the result.
        for (int threads : {1, 3}) {
            SCOPED_TRACE(std::to_string(c.bits) + " bits, " + std::to_string(threads) + " threads");
            // Gives frames 0 and 1 in full and a frame 2 of 3000 blocks. Damaging 0 and 2 leaves
            // an intact frame between them, which shows that decoding picks up again after a bad
            // frame.
            const int blocks = 2 * BLOCKS_PER_FRAME + 3000;
            const std::string veq = Compress("s", 1, c.bits, blocks, 1000);
            for (int frame : {0, 2}) Damage(veq, static_cast<size_t>(FrameStart(veq, frame)) + 700);
            std::vector<QorDamage> reports;
            QorOptions options;
            options.threads = threads;
            // The lambda captures nothing, so the vector reaches it through the context pointer,
            // which must be cast back to the type that damageContext was set from.
            options.onDamage = [](const QorDamage& damage, void* context) {
                static_cast<std::vector<QorDamage>*>(context)->push_back(damage);
            };
            options.damageContext = &reports;
            const std::string out = m_dir.File("s.out.wav");
            // The previous thread count left a salvaged file under this name, which would defeat
            // the check below that nothing is written.
            std::remove(out.c_str());

            // Without salvage: stopped at the first, nothing written or reported.
            EXPECT_EQ(ERROR_INVALID_CHECKSUM, RunDecompress(veq.c_str(), out.c_str(), &m_percent,
                                                            nullptr, &m_kill, options));
            EXPECT_FALSE(qortest::FileExists(out));
            EXPECT_TRUE(reports.empty());

            // The same options object now allows salvage. The call still returns the checksum
            // error, although it writes a complete file, so callers can't take that code to mean
            // that there is no output.
            options.salvage = true;
            EXPECT_EQ(ERROR_INVALID_CHECKSUM, RunDecompress(veq.c_str(), out.c_str(), &m_percent,
                                                            nullptr, &m_kill, options));
            const Bytes got = qortest::ReadFile(out);
            // Silence takes up as many bytes as the lost samples, so the length is that of the
            // original WAV.
            ASSERT_EQ(m_wav.size(), got.size());
            const size_t bytesPerBlock = static_cast<size_t>(c.bits / 8);
            // Taking the samples and the 8 trailer bytes off the whole size leaves the header
            // size, which is the offset of the first sample.
            const size_t audio = m_wav.size() - m_pcm.size() - std::strlen("trailing");
            const size_t frameBytes = BLOCKS_PER_FRAME * bytesPerBlock;
            Bytes expected = m_wav;
            std::fill(expected.begin() + audio, expected.begin() + audio + frameBytes, c.silence);
            // Frame 2 starts two full frames into the audio and ends with the samples, before the
            // trailer. At 24 bits that is 3000 * 3 = 9000 bytes.
            std::fill(expected.begin() + audio + 2 * frameBytes,
                      expected.begin() + audio + m_pcm.size(), c.silence);
            EXPECT_TRUE(expected == got);

            // ASSERT stops the test here, since the loop below indexes both entries.
            ASSERT_EQ(2u, reports.size());
            const int64_t ends[] = {BLOCKS_PER_FRAME, blocks};
            for (int i = 0; i < 2; ++i) {
                // Reports number frames from 1, whereas FrameStart counts from 0: damaged frames 0
                // and 2 are reported as 1 and 3. The checks go by position, so reports have to
                // arrive in frame order with three threads too.
                EXPECT_EQ(2 * i + 1, reports[i].frame);
                EXPECT_EQ(2 * i * BLOCKS_PER_FRAME, reports[i].firstBlock);
                // The end block is exclusive: BLOCKS_PER_FRAME for the first report and the total
                // number of blocks for the short last frame.
                EXPECT_EQ(ends[i], reports[i].endBlock);
                EXPECT_EQ(44100, reports[i].sampleRate);
            }

            // The callback only appends, so the reports of the decompression must go before those
            // of the verification are counted.
            reports.clear();
            EXPECT_EQ(ERROR_INVALID_CHECKSUM,
                      RunVerify(veq.c_str(), &m_percent, nullptr, &m_kill, options));
            EXPECT_EQ(2u, reports.size());
        }
    }
}

TEST_F(DecodeOperationsTest, DecompressesALinkRangeWithACanonicalHeader) {
    // 12000 blocks fit in a single frame, so the range chosen below starts and ends inside frame
    // 0.
    const std::string veq = Compress("img", 2, 16, 12000, 2000);
    const std::string link = m_dir.File("part.vlk");
    Bytes text;
    qortest::AppendText(&text, "[Ormalt's Audio Image Link File]\nImage File=");
    qortest::AppendText(&text, veq.c_str());
    qortest::AppendText(&text, "\nStart Block=1000\nFinish Block=5000\n");
    qortest::WriteFile(link, text);

    const std::string out = m_dir.File("part.wav");
    ASSERT_EQ(0, RunDecompress(link.c_str(), out.c_str(), &m_percent, nullptr, &m_kill));
    WaveFormat format;
    FillWaveFormat(&format, 44100, 16, 2);
    Bytes expected(CANONICAL_WAV_HEADER_BYTES);
    // The range runs from block 1000 up to but not including 5000. That is 4000 blocks of 4 bytes
    // (two 16-bit channels), or 16000 bytes of audio, and the last argument says that no trailer
    // follows.
    FillRiffHeader(expected.data(), 4000 * 4, &format, 0);
    // Blocks 1000 to 4999 are bytes 4000 to 19999 of the samples. The LIST chunk and the trailer
    // of the source are not expected in the output of a range.
    expected.insert(expected.end(), m_pcm.begin() + 1000 * 4, m_pcm.begin() + 5000 * 4);
    EXPECT_TRUE(expected == qortest::ReadFile(out));

    // The range ends inside the frame: damage after its end goes unchecked.
    Damage(veq, static_cast<size_t>(FrameStart(veq, 0)) + 25000);
    EXPECT_EQ(0, RunVerify(link.c_str(), &m_percent, nullptr, &m_kill));
    // Verifying the whole image reads past the end of the range and meets the damaged byte.
    EXPECT_EQ(ERROR_INVALID_CHECKSUM, RunVerify(veq.c_str(), &m_percent, nullptr, &m_kill));
}

TEST_F(DecodeOperationsTest, ConvertKeepsHeaderTrailerAndTag) {
    const std::string veq = Compress("c", 2, 16, 6000, 2000);
    {
        // The inner block destroys the tag writer before the file is read back as the source.
        CTagTailWriter tag(veq.c_str(), true);
        ASSERT_EQ(0, tag.SetField("Title", "kept"));
        ASSERT_EQ(0, tag.Save(false));
    }
    const Bytes source = qortest::ReadFile(veq);
    // The tag sits at the very end of the file, and this is the number of bytes it takes up there.
    const int tagBytes = CMetaTag(veq.c_str(), true).TagSpanBytes();
    ASSERT_GT(tagBytes, 0);

    const std::string converted = m_dir.File("c3000.veq");
    ASSERT_EQ(0, RunConvert(veq.c_str(), converted.c_str(), 3000, &m_percent, nullptr, &m_kill));
    const Bytes result = qortest::ReadFile(converted);
    // Keeps the iterator arithmetic in the next comparison inside the result.
    ASSERT_GT(result.size(), static_cast<size_t>(tagBytes));
    // The tag has to arrive byte for byte, so the tails of both files are compared and not just
    // the title.
    EXPECT_TRUE(std::equal(source.end() - tagBytes, source.end(), result.end() - tagBytes));
    int error = -1;
    {
        std::unique_ptr<IVEQDecompress> d(NewDecompressor(converted.c_str(), &error));
        ASSERT_TRUE(d);
        // Shows that the audio was really compressed again at the new level and the file not
        // merely copied.
        EXPECT_EQ(3000, d->QueryInfo(InfoLevel));
    }
    const std::string out = m_dir.File("c.wav.out");
    ASSERT_EQ(0, RunDecompress(converted.c_str(), out.c_str(), &m_percent, nullptr, &m_kill));
    // Comparing with the whole WAV covers the LIST chunk and the trailer along with the samples,
    // so all three survived the conversion.
    EXPECT_TRUE(m_wav == qortest::ReadFile(out));

    const std::string same = m_dir.File("same.veq");
    // The source is already at level 2000. Converting to the same level reports ERROR_SKIPPED and
    // creates no output, so a caller must not expect a file after this code.
    EXPECT_EQ(ERROR_SKIPPED,
              RunConvert(veq.c_str(), same.c_str(), 2000, &m_percent, nullptr, &m_kill));
    EXPECT_FALSE(qortest::FileExists(same));
}

TEST_F(DecodeOperationsTest, ConvertOfALinkFileKeepsTheLinksOwnTag) {
    const std::string veq = Compress("img", 1, 16, 6000, 2000);
    {
        // The image carries a tag of its own that must not be taken.
        CTagTailWriter imageTag(veq.c_str(), true);
        // The title is longer than the link's, so a tag taken from the wrong file would differ in
        // size as well as in text.
        ASSERT_EQ(0, imageTag.SetField("Title", "the whole image, longer"));
        ASSERT_EQ(0, imageTag.Save(false));
    }
    const std::string link = m_dir.File("part.vlk");
    Bytes text;
    qortest::AppendText(&text, "[Ormalt's Audio Image Link File]\nImage File=");
    qortest::AppendText(&text, veq.c_str());
    qortest::AppendText(&text, "\nStart Block=1000\nFinish Block=3000\n");
    qortest::WriteFile(link, text);
    {
        CTagTailWriter linkTag(link.c_str(), true);
        ASSERT_EQ(0, linkTag.SetField("Title", "part"));
        ASSERT_EQ(0, linkTag.Save(false));
    }
    const Bytes linkBytes = qortest::ReadFile(link);
    // Measured on the link file, whose tag follows its text lines.
    const int tagBytes = CMetaTag(link.c_str(), true).TagSpanBytes();
    ASSERT_GT(tagBytes, 0);

    const std::string converted = m_dir.File("part.veq");
    ASSERT_EQ(0, RunConvert(link.c_str(), converted.c_str(), 1000, &m_percent, nullptr, &m_kill));
    const Bytes result = qortest::ReadFile(converted);
    ASSERT_GT(result.size(), static_cast<size_t>(tagBytes));
    // The converted file ends with exactly the bytes that end the link file.
    EXPECT_TRUE(std::equal(linkBytes.end() - tagBytes, linkBytes.end(), result.end() - tagBytes));
    char title[32];
    // Goes in as the size of the buffer, which tells GetFieldText how much it may write.
    int capacity = sizeof title;
    ASSERT_EQ(0, CMetaTag(converted.c_str(), true).GetFieldText("Title", title, &capacity));
    EXPECT_STREQ("part", title);
}

TEST_F(DecodeOperationsTest, TheKillFlagStopsAfterAPass) {
    const std::string veq = Compress("k", 1, 16, 30000, 1000);
    const std::string out = m_dir.File("k.wav");
    const std::string converted = m_dir.File("k2.veq");
    // Set before the operations start, so each of them must notice the flag and return the stop
    // code instead of finishing. It is separate from m_kill, which Compress needs at 0.
    int kill = 1;
    EXPECT_EQ(ERROR_USER_STOPPED_PROCESSING, RunVerify(veq.c_str(), &m_percent, nullptr, &kill));
    EXPECT_EQ(ERROR_USER_STOPPED_PROCESSING,
              RunDecompress(veq.c_str(), out.c_str(), &m_percent, nullptr, &kill));
    EXPECT_EQ(ERROR_USER_STOPPED_PROCESSING,
              RunConvert(veq.c_str(), converted.c_str(), 2000, &m_percent, nullptr, &kill));
}

TEST_F(DecodeOperationsTest, NeverWritesOverItsOwnInput) {
    const std::string veq = Compress("s", 2, 16, 4000, 2000);
    const Bytes before = qortest::ReadFile(veq);
    const std::string hardLink = m_dir.File("hard.veq");
    // A hard link is a second name for the same file and has nothing in common with the first as
    // text. Comparing paths would miss it; the files themselves must be compared.
    ASSERT_EQ(0, link(veq.c_str(), hardLink.c_str()));
    const std::string dotted = m_dir.path() + "/./s.veq";
    for (const std::string& output : {veq, dotted, hardLink}) {
        SCOPED_TRACE(output);
        EXPECT_EQ(ERROR_INVALID_OUTPUT_FILE,
                  RunDecompress(veq.c_str(), output.c_str(), &m_percent, nullptr, &m_kill));
        // Level 3000 differs from the file's 2000, so this call has no reason to answer
        // ERROR_SKIPPED.
        EXPECT_EQ(ERROR_INVALID_OUTPUT_FILE,
                  RunConvert(veq.c_str(), output.c_str(), 3000, &m_percent, nullptr, &m_kill));
        // Checked after each name, because an output opened for writing would already have emptied
        // the input, even if the call then failed.
        EXPECT_TRUE(before == qortest::ReadFile(veq));
    }
}

// The standard streams are the program's: after two decodes into standard
// output and a verify of standard input, the program still writes to and
// reads from both.
TEST_F(DecodeOperationsTest, LeavesTheStandardStreamsOpen) {
    const std::string veq = Compress("std", 2, 16, 3000, 2000);
    const std::string outPath = m_dir.File("stdout.bin");
    const int in = open(veq.c_str(), O_RDONLY);
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(in, 0);
    ASSERT_GE(out, 0);
    // Buffered text would be copied into the child by fork and could be printed twice.
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        // The child decodes with real files in the place of its standard streams, while those of
        // the test program stay as they are.
        dup2(in, 0);
        dup2(out, 1);
        int percent = 0, kill = 0;
        // Each step has its own exit code, because a failed assertion in the child would not reach
        // the parent. The second decode names the same stream as a path and must carry on after
        // the first WAV instead of starting the file over.
        if (RunDecompress(veq.c_str(), "-", &percent, nullptr, &kill) != 0) _exit(1);
        if (RunDecompress(veq.c_str(), "/dev/stdout", &percent, nullptr, &kill) != 0) _exit(2);
        if (RunVerify("-", &percent, nullptr, &kill) != 0) _exit(3);
        // Reading the first byte of the compressed file, a Q, proves that stdin is still open and
        // can be rewound after the verification.
        if (std::fseek(stdin, 0, SEEK_SET) != 0 || std::fgetc(stdin) != 'Q') _exit(4);
        // _exit does not flush stdio buffers, so the text has to be flushed here to reach the
        // file.
        if (std::printf("end") != 3 || std::fflush(stdout) != 0) _exit(5);
        _exit(0);
    }
    close(in);
    close(out);
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    // The exit code has a meaning only if the child ended by exiting and not by a signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status)) << "step that failed in the child";
    // Two whole WAVs and then the text: nothing was cut off, overwritten or left out between the
    // steps.
    Bytes expected = m_wav;
    expected.insert(expected.end(), m_wav.begin(), m_wav.end());
    qortest::AppendText(&expected, "end");
    EXPECT_TRUE(qortest::ReadFile(outPath) == expected);
}

TEST_F(DecodeOperationsTest, FailsWithTheCodeOfTheStepThatFailed) {
    const std::string veq = Compress("f", 1, 16, 500, 1000);
    Bytes old = qortest::ReadFile(veq);
    // The version is stored low byte first in bytes 4 and 5: 3920 is 0x0F50, so they become 0x50
    // and 0x0F.
    old[4] = 3920 & 0xFF;
    old[5] = 3920 >> 8;
    const std::string oldPath = m_dir.File("old.veq");
    qortest::WriteFile(oldPath, old);

    EXPECT_EQ(ERROR_INVALID_OUTPUT_FILE,
              RunDecompress(veq.c_str(), "/nonexistent/dir/out.wav", &m_percent, nullptr, &m_kill));
    // Level 2000 is not the file's own level of 1000, so the call gets as far as the output.
    EXPECT_EQ(ERROR_INVALID_OUTPUT_FILE, RunConvert(veq.c_str(), "/nonexistent/dir/out.veq", 2000,
                                                    &m_percent, nullptr, &m_kill));
    // The output here is an existing folder, which cannot be replaced by a file.
    EXPECT_EQ(ERROR_INVALID_OUTPUT_FILE,
              RunDecompress(veq.c_str(), m_dir.path().c_str(), &m_percent, nullptr, &m_kill));
    // NewDecompressor returns null with code 0 for such an old version, so the operation itself
    // has to supply a code that tells the user why.
    EXPECT_EQ(ERROR_UNSUPPORTED_FILE_VERSION,
              RunVerify(oldPath.c_str(), &m_percent, nullptr, &m_kill));
    EXPECT_EQ(ERROR_INVALID_INPUT_FILE,
              RunVerify(m_dir.File("missing.veq").c_str(), &m_percent, nullptr, &m_kill));
}

// Every operation that writes a file gives it its input's modification time;
// a new output also gets the input's permission bits, a replaced one keeps
// its own mode.
TEST_F(DecodeOperationsTest, OutputsTakeTheInputsTimeAndANewOneItsMode) {
    const std::string veq = Compress("a", 2, 16, 3000, 2000);
    const std::string wav = m_dir.File("a.wav");
    // The first entry is the access time and the second the modification time. They differ, so
    // mixing them up would show, and the odd nanoseconds reveal a copy that keeps whole seconds
    // only.
    const struct timespec times[2] = {{1400000000, 0}, {1500000000, 987654321}};
    // Both files are prepared, since compress reads the WAV and the other two operations read the
    // compressed file. Mode 0604 is unlikely to arise from default permissions.
    for (const std::string& input : {wav, veq}) {
        ASSERT_EQ(0, chmod(input.c_str(), 0604));
        ASSERT_EQ(0, utimensat(AT_FDCWD, input.c_str(), times, 0));
    }
    struct Case {
        const char* name;
        std::function<int(const char* output)> run;
    };
    const Case cases[] = {
        {"compress",
         [&](const char* out) {
             return RunCompress(wav.c_str(), out, 1000, nullptr, nullptr, &m_kill);
         }},
        {"decompress",
         [&](const char* out) {
             return RunDecompress(veq.c_str(), out, &m_percent, nullptr, &m_kill);
         }},
        {"convert",
         [&](const char* out) {
             return RunConvert(veq.c_str(), out, 3000, &m_percent, nullptr, &m_kill);
         }},
    };
    for (const Case& c : cases) {
        for (bool exists : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (exists ? ", replacing a file" : ", new file"));
            const std::string out = m_dir.File("out");
            // All cases write to the same name, so the file of the previous one must go before the
            // case of a new output.
            std::remove(out.c_str());
            if (exists) {
                qortest::WriteFile(out, {});
                // Differs from the input's 0604, so the check can tell a kept mode from a copied
                // one. chmod sets it exactly, whatever the umask is.
                ASSERT_EQ(0, chmod(out.c_str(), 0660));
            }
            ASSERT_EQ(0, c.run(out.c_str()));
            struct stat status {};
            ASSERT_EQ(0, stat(out.c_str(), &status));
            // The mask removes the file type and leaves the permission bits along with setuid,
            // setgid and sticky.
            EXPECT_EQ(exists ? 0660u : 0604u, status.st_mode & 07777);
            EXPECT_EQ(times[1].tv_sec, status.st_mtim.tv_sec);
            EXPECT_EQ(times[1].tv_nsec, status.st_mtim.tv_nsec);
        }
    }
}
