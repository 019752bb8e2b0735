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

}  // namespace

TEST(Salvage, DamagedFramesBecomeSilenceAndEveryOtherByteStays) {
    TempDir dir;
    WavSpec spec;
    spec.channels = 1;
    spec.pcm = NoisePcm(1, 16, 6 * kBlocksPerFrame + 5000, 31, 3000);
    spec.trailer = Chunk("LIST", Bytes(40, 't'));
    const Bytes wav = MakeWav(spec);
    const size_t audioStart = WavHeaderOf(spec).size();
    WriteFile(dir.File("in.wav"), wav);
    const std::string veq = dir.File("in.veq");
    ASSERT_EQ(0, RunShell(kQor + " " + Quote(dir.File("in.wav")) + " " + Quote(veq) + " -c1000"));

    // A byte inside the coded data of frames 2 and 5 (counted from 1).
    Bytes damaged = ReadFile(veq);
    ASSERT_EQ(7u, GetLE32(&damaged[24])) << "frames";
    const size_t seekTable = 40 + GetLE32(&damaged[16]);
    for (int frame : {1, 4}) damaged[GetLE32(&damaged[seekTable + 4 * frame]) + 2000] ^= 0x5A;
    WriteFile(veq, damaged);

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
