// Salvage with the real qor: a compressed file damaged in two of its seven
// frames decodes to a WAV of the original length, with its header and
// trailer, the undamaged frames as they were and the damaged ones as
// silence, one line per damaged frame and status 1009; verification names
// the same frames. At one thread and at eight, from a file and from a pipe.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "format/FileLayout.h"
#include "lib/ErrorCodes.h"
#include "support/TestSupport.h"

using namespace qortest;

namespace {

const std::string kQor = QOR_BINARY;
const int kBlocksPerFrame = 294912;

// Seven frames of 16-bit mono with a trailer, and its compressed file with
// a byte changed inside the coded data of frames 2 and 5 (counted from 1).
struct Damaged {
    WavSpec spec;
    Bytes wav;
    Bytes veq;
};

const Damaged& SevenFramesDamagedInTwo() {
    static const Damaged damaged = [] {
        Damaged d;
        d.spec.channels = 1;
        d.spec.pcm = NoisePcm(1, 16, 6 * kBlocksPerFrame + 5000, 31, 3000);
        d.spec.trailer = Chunk("LIST", Bytes(40, 't'));
        d.wav = MakeWav(d.spec);
        TempDir dir;
        WriteFile(dir.File("in.wav"), d.wav);
        const std::string veq = dir.File("in.veq");
        if (RunShell(kQor + " " + Quote(dir.File("in.wav")) + " " + Quote(veq) + " -c1000") != 0)
            return d;
        d.veq = ReadFile(veq);
        const size_t seekTable = 40 + GetLE32(&d.veq[16]);
        for (int frame : {1, 4}) d.veq[GetLE32(&d.veq[seekTable + 4 * frame]) + 2000] ^= 0x5A;
        return d;
    }();
    return damaged;
}

}  // namespace

TEST(Salvage, DamagedFramesBecomeSilenceAndEveryOtherByteStays) {
    const Damaged& d = SevenFramesDamagedInTwo();
    ASSERT_FALSE(d.veq.empty());
    ASSERT_EQ(7u, GetLE32(&d.veq[24])) << "frames";
    const WavSpec& spec = d.spec;
    const Bytes& wav = d.wav;
    const size_t audioStart = WavHeaderOf(spec).size();
    TempDir dir;
    const std::string veq = dir.File("in.veq");
    WriteFile(veq, d.veq);

    const std::string lines =
        "frame 2: 0:06.68\xE2\x80\x93"
        "0:13.37 damaged%s\n"
        "frame 5: 0:26.74\xE2\x80\x93"
        "0:33.43 damaged%s\n"
        "\nError: 1009: invalid checksum\n\n";
    auto expectedLines = [&](const char* clause) {
        std::string text = lines;
        for (size_t at; (at = text.find("%s")) != std::string::npos;) text.replace(at, 2, clause);
        return text;
    };
    const std::string errors = dir.File("errors"), out = dir.File("out.wav");
    for (const char* threads : {" -t1", " -t8"}) {
        for (bool fromPipe : {false, true}) {
            SCOPED_TRACE(std::string(fromPipe ? "pipe" : "file") + threads);
            const std::string source =
                fromPipe ? "cat " + Quote(veq) + " | " + kQor + " -" : kQor + " " + Quote(veq);
            EXPECT_EQ(ERROR_INVALID_CHECKSUM & 0xFF,
                      RunShell(source + " " + Quote(out) + " -d --salvage" + threads + " 2>" +
                               Quote(errors)));
            const Bytes e = ReadFile(errors);
            EXPECT_EQ(expectedLines(", written as silence"), std::string(e.begin(), e.end()));

            const Bytes got = ReadFile(out);
            ASSERT_EQ(wav.size(), got.size());
            const size_t frameBytes = 2 * kBlocksPerFrame;
            for (int frame = 0; frame < 7; ++frame) {
                SCOPED_TRACE("frame " + std::to_string(frame + 1));
                const size_t from = audioStart + frame * frameBytes;
                const size_t to = std::min(from + frameBytes, audioStart + spec.pcm.size());
                if (frame == 1 || frame == 4) {
                    EXPECT_EQ(to - from, static_cast<size_t>(
                                             std::count(got.begin() + from, got.begin() + to, 0)));
                } else {
                    EXPECT_TRUE(
                        std::equal(got.begin() + from, got.begin() + to, wav.begin() + from));
                }
            }
            EXPECT_TRUE(std::equal(got.begin(), got.begin() + audioStart, wav.begin())) << "header";
            EXPECT_TRUE(std::equal(got.end() - spec.trailer.size(), got.end(),
                                   wav.end() - spec.trailer.size()))
                << "trailer";

            EXPECT_EQ(ERROR_INVALID_CHECKSUM & 0xFF,
                      RunShell(source + " -v" + threads + " 2>" + Quote(errors)));
            const Bytes v = ReadFile(errors);
            EXPECT_EQ(expectedLines(""), std::string(v.begin(), v.end()));
        }
    }
    // Without salvage nothing changes: no output, no damage lines.
    std::remove(out.c_str());
    EXPECT_EQ(ERROR_INVALID_CHECKSUM & 0xFF,
              RunShell(kQor + " " + Quote(veq) + " " + Quote(out) + " -d 2>" + Quote(errors)));
    EXPECT_FALSE(FileExists(out));
    const Bytes e = ReadFile(errors);
    EXPECT_EQ("\nError: 1009: invalid checksum\n\n", std::string(e.begin(), e.end()));
}

// The batch form salvages and verifies in the same way: the lines name the
// file, the damaged file's result is 1009, a good file beside it is fine,
// and the status is the damaged file's.
TEST(Salvage, TheBatchFormNamesTheDamagedFramesOfEachFile) {
    const Damaged& d = SevenFramesDamagedInTwo();
    ASSERT_FALSE(d.veq.empty());
    TempDir dir;
    const std::string damaged = dir.File("damaged.veq"), good = dir.File("good.veq");
    WriteFile(damaged, d.veq);
    WavSpec goodSpec;
    goodSpec.pcm = NoisePcm(2, 16, 5000, 3, 1000);
    WriteFile(dir.File("good.wav"), MakeWav(goodSpec));
    ASSERT_EQ(0,
              RunShell(kQor + " " + Quote(dir.File("good.wav")) + " " + Quote(good) + " -c1000"));
    std::remove(dir.File("good.wav").c_str());

    const std::string errors = dir.File("errors");
    // The damage and error lines; the summary's times vary.
    auto damageLines = [&] {
        const Bytes e = ReadFile(errors);
        const std::string all(e.begin(), e.end());
        std::string text;
        size_t from = 0;
        for (size_t end; (end = all.find('\n', from)) != std::string::npos; from = end + 1) {
            const std::string line = all.substr(from, end + 1 - from);
            if (line.find("frame ") != std::string::npos || line.find("error") != std::string::npos)
                text += line;
        }
        return text;
    };
    const std::string name = damaged + ": ";
    const std::string expected = name + "frame 2: 0:06.68\xE2\x80\x93" + "0:13.37 damaged%s\n" +
                                 name + "frame 5: 0:26.74\xE2\x80\x93" + "0:33.43 damaged%s\n" +
                                 name + "error 1009: invalid checksum\n";
    auto with = [&](const char* clause) {
        std::string text = expected;
        for (size_t at; (at = text.find("%s")) != std::string::npos;) text.replace(at, 2, clause);
        return text;
    };
    for (const char* threads : {" -t1", " -t8"}) {
        SCOPED_TRACE(threads);
        EXPECT_EQ(ERROR_INVALID_CHECKSUM & 0xFF,
                  RunShell(kQor + " -d --salvage" + threads + " -f " + Quote(damaged) + " " +
                           Quote(good) + " 2>" + Quote(errors)));
        EXPECT_EQ(with(", written as silence"), damageLines());
        EXPECT_EQ(d.wav.size(), ReadFile(dir.File("damaged.wav")).size());
        EXPECT_TRUE(FileExists(dir.File("good.wav")));

        EXPECT_EQ(ERROR_INVALID_CHECKSUM & 0xFF,
                  RunShell(kQor + " -v" + threads + " " + Quote(damaged) + " " + Quote(good) +
                           " 2>" + Quote(errors)));
        EXPECT_EQ(with(""), damageLines());
    }
    // Salvage belongs to decompression.
    EXPECT_EQ(255, RunShell(kQor + " -v --salvage " + Quote(good) + " 2>/dev/null"));
}
