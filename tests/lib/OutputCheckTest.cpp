// Existing outputs: each operation replaces only a file that already holds
// what it writes (or an empty one), refuses anything else with 1003, and
// leaves the refused file's bytes as they were.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>

#include "lib/qor.h"
#include "support/TestSupport.h"

using qortest::Bytes;

namespace {

// Each row of the case table names one of these writers. It selects the call that is made and also
// the kind that CheckExistingOutput is asked about: DECOMPRESS goes with QOR_OUTPUT_WAV, the other
// two with QOR_OUTPUT_COMPRESSED.
enum Operation { COMPRESS, DECOMPRESS, CONVERT };

// An ID3v2 tag of `body` bytes (no footer) padded with `zeros` zero bytes.
Bytes Id3v2(int body, int zeros) {
    Bytes tag(static_cast<size_t>(10 + body + zeros), 0);
    // ID3v2 keeps its size in bytes of seven bits, so this single size byte is valid for a body of
    // up to 127; the calls below pass 20 and 4. The size leaves out the trailing zeros: Id3v2(20,
    // 7) states an end at byte 30, while what follows the padding begins at byte 37, so a reader
    // has to step over those seven zeros as well.
    const unsigned char lead[] = {'I', 'D', '3', 4, 0, 0, 0, 0, 0, static_cast<unsigned char>(body)};
    std::copy(lead, lead + sizeof lead, tag.begin());
    std::fill(tag.begin() + 10, tag.begin() + 10 + body, 'x');
    return tag;
}

}  // namespace

TEST(ExistingOutput, ReplacedOnlyWhenItHoldsWhatTheOperationWrites) {
    qortest::TempDir dir;
    qortest::WavSpec spec;
    spec.pcm = qortest::NoisePcm(2, 16, 3000, 5, 3000);
    const Bytes wav = qortest::MakeWav(spec);
    const std::string in = dir.File("in.wav");
    const std::string veq = dir.File("in.veq");
    qortest::WriteFile(in, wav);
    // Shared by all the runs below. kill stays 0, so no run is asked to stop.
    int percent = 0, kill = 0;
    // Level 2000 differs from the 1000 and 3000 used in the table. Compressing or converting over
    // these bytes therefore gives other bytes, which is what lets the test tell a replaced file
    // from an untouched one.
    ASSERT_EQ(0, RunCompress(in.c_str(), veq.c_str(), 2000, &percent, nullptr, &kill));
    const Bytes packed = qortest::ReadFile(veq);
    Bytes taggedPacked = Id3v2(20, 7);
    taggedPacked.insert(taggedPacked.end(), packed.begin(), packed.end());
    const Bytes text = {'n', 'o', 't', 'e', 's', '\n'};
    qortest::WavSpec otherSpec;
    // Different audio from in.wav for the same reason: decompressing in.veq gives in.wav's bytes
    // back, so a copy of that WAV as the existing file would look the same before and after.
    otherSpec.pcm = qortest::NoisePcm(1, 8, 100, 6, 50);
    const Bytes otherWav = qortest::MakeWav(otherSpec);
    // A RIFF file of another form, and the magic too far in.
    Bytes riffAvi = wav;
    // The first four bytes still say RIFF, so a check that stopped there would take this for a
    // WAV.
    riffAvi[8] = 'A', riffAvi[9] = 'V', riffAvi[10] = 'I', riffAvi[11] = ' ';
    // One byte in front moves the magic from offset 0 to 1. Unlike an ID3v2 tag, that byte has no
    // stated length by which it could be skipped.
    Bytes lateMagic = Bytes{1};
    lateMagic.insert(lateMagic.end(), packed.begin(), packed.end());

    struct Case {
        const char* name;
        Operation operation;
        Bytes existing;
        bool replaced;
    } cases[] = {
        {"compress over a WAV", COMPRESS, wav, false},
        {"compress over text", COMPRESS, text, false},
        {"compress over a compressed file", COMPRESS, packed, true},
        {"compress over an ID3v2-tagged compressed file", COMPRESS, taggedPacked, true},
        {"compress over a file with the magic further in", COMPRESS, lateMagic, false},
        {"compress over an empty file", COMPRESS, {}, true},
        {"compress over a lone ID3v2 tag", COMPRESS, Id3v2(4, 0), false},
        {"decompress over a compressed file", DECOMPRESS, packed, false},
        {"decompress over a RIFF file of another form", DECOMPRESS, riffAvi, false},
        {"decompress over a WAV", DECOMPRESS, otherWav, true},
        {"decompress over an empty file", DECOMPRESS, {}, true},
        {"convert over a WAV", CONVERT, wav, false},
        {"convert over a compressed file", CONVERT, packed, true},
        {"convert over an empty file", CONVERT, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = dir.File("out");
        // Every case writes its own bytes to the same path first, so the outcome of the case
        // before has no influence.
        qortest::WriteFile(out, c.existing);
        int result = -1;
        switch (c.operation) {
            case COMPRESS:
                result = RunCompress(in.c_str(), out.c_str(), 1000, &percent, nullptr, &kill);
                break;
            case DECOMPRESS:
                result = RunDecompress(veq.c_str(), out.c_str(), &percent, nullptr, &kill);
                break;
            case CONVERT:
                result = RunConvert(veq.c_str(), out.c_str(), 3000, &percent, nullptr, &kill);
                break;
        }
        const int kind = c.operation == DECOMPRESS ? QOR_OUTPUT_WAV : QOR_OUTPUT_COMPRESSED;
        // This runs after the operation. In a replaced case it looks at the new output, which must
        // itself count as replaceable; in a refused case it looks at the bytes that were left
        // alone and must give the same verdict as the operation did.
        EXPECT_EQ(c.replaced ? 0 : ERROR_INVALID_OUTPUT_FILE, CheckExistingOutput(out.c_str(), kind));
        EXPECT_EQ(c.replaced ? 0 : ERROR_INVALID_OUTPUT_FILE, result);
        const Bytes after = qortest::ReadFile(out);
        if (c.replaced) {
            EXPECT_FALSE(after == c.existing);
            if (c.operation == DECOMPRESS) {
                EXPECT_TRUE(after == wav);
            }
        } else {
            EXPECT_TRUE(after == c.existing);
        }
        // Checked after success and refusal alike: a temporary file left beside the output would
        // show up as a fourth entry.
        EXPECT_EQ(std::vector<std::string>({"in.veq", "in.wav", "out"}),
                  qortest::FolderEntries(dir.path()));
    }
}

TEST(ExistingOutput, NamesThatAreNotRegularFilesPass) {
    qortest::TempDir dir;
    const std::string fifo = dir.File("fifo");
    // Nobody opens the other end, so a check that opened the FIFO in the ordinary blocking way
    // would hang here instead of failing.
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    for (const std::string& name : {std::string("-"), std::string("/dev/stdout"),
                                    dir.File("absent"), fifo, std::string("/dev/null")}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(0, CheckExistingOutput(name.c_str(), QOR_OUTPUT_COMPRESSED));
        EXPECT_EQ(0, CheckExistingOutput(name.c_str(), QOR_OUTPUT_WAV));
    }
    EXPECT_EQ(ERROR_INVALID_FUNCTION_PARAMETER, CheckExistingOutput(nullptr, QOR_OUTPUT_WAV));
    // The same FIFO passes above with both real kinds, so the error comes from kind 0: a bad kind
    // is reported even for a name that would otherwise pass.
    EXPECT_EQ(ERROR_BAD_PARAMETER, CheckExistingOutput(fifo.c_str(), 0));
}
