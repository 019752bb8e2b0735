// Damage outside the frames, which no frame CRC covers: decompress and verify
// refuse a file whose stored WAV header, trailer length, seek table or end
// do not fit together, and still accept every kind of well-formed file.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "format/FileLayout.h"
#include "format/MetaTag.h"
#include "io/WaveFormat.h"
#include "lib/qor.h"
#include "support/MemoryIO.h"
#include "support/TagTailWriter.h"
#include "support/TestSupport.h"

using qortest::Bytes;

namespace {

const char kTrailer[] = "trailing-bytes";  // 14 bytes, not whole words

class DamagedPartsTest : public ::testing::Test {
protected:
    std::string Path(const std::string& name) const { return m_dir.File(name); }

    // Writes the WAV and compresses it; returns the compressed file's name.
    std::string Compress(const std::string& name, const qortest::WavSpec& spec, int level) {
        qortest::WriteFile(Path(name + ".wav"), qortest::MakeWav(spec));
        const std::string veq = Path(name + ".veq");
        EXPECT_EQ(0, RunCompress(Path(name + ".wav").c_str(), veq.c_str(), level, &m_percent,
                                 nullptr, &m_kill));
        return veq;
    }

    // Compresses through the library's compressor with a header of the
    // caller's choice (-1: none stored, the decoder synthesizes one).
    std::string CompressWithHeader(const std::string& name, const qortest::WavSpec& spec,
                                   const Bytes& header, int headerBytes) {
        WaveFormat format;
        FillWaveFormat(&format, spec.sampleRate, spec.bits, spec.channels);
        const std::string veq = Path(name + ".veq");
        int error = -1;
        std::unique_ptr<IVEQCompress> compressor(NewCompressor(&error));
        EXPECT_EQ(0, compressor->StartOnFile(
                         veq.c_str(), &format, static_cast<int>(spec.pcm.size()), 2000,
                         header.empty() ? nullptr : header.data(), headerBytes));
        EXPECT_EQ(0, compressor->Append(spec.pcm.data(), static_cast<int>(spec.pcm.size())));
        EXPECT_EQ(0,
                  compressor->Complete(spec.trailer.data(), static_cast<int>(spec.trailer.size()),
                                       static_cast<int>(spec.trailer.size())));
        return veq;
    }

    // On one thread, or on three, where frames are read by their seek entries.
    int Verify(const std::string& veq, int threads) {
        QorOptions options;
        options.threads = threads;
        return RunVerify(veq.c_str(), &m_percent, nullptr, &m_kill, options);
    }
    int Decompress(const std::string& veq, const std::string& out, int threads) {
        QorOptions options;
        options.threads = threads;
        return RunDecompress(veq.c_str(), out.c_str(), &m_percent, nullptr, &m_kill, options);
    }

    qortest::TempDir m_dir;
    int m_percent = 0;
    int m_kill = 0;
};

qortest::WavSpec Spec(int channels, int bits, int blocks, uint32_t seed) {
    qortest::WavSpec spec;
    spec.channels = channels;
    spec.bits = bits;
    qortest::AppendText(&spec.chunksAfterFmt, "LIST");
    qortest::AppendLE32(&spec.chunksAfterFmt, 4);
    qortest::AppendText(&spec.chunksAfterFmt, "INFO");
    spec.pcm = qortest::NoisePcm(channels, bits, blocks, seed, bits == 8 ? 90 : 7000);
    qortest::AppendText(&spec.trailer, kTrailer);
    return spec;
}

// The bytes of a tag alone, as a tagger appends them to a file.
Bytes TagBytes(bool id3v1) {
    qortest::CMemoryIO io;
    CTagTailWriter tag(&io, true);
    EXPECT_EQ(0, tag.SetField("Title", "in the WAV"));
    EXPECT_EQ(0, tag.Save(id3v1));
    return io.bytes();
}

size_t Find(const Bytes& bytes, const char* text, size_t from = 0) {
    const size_t length = std::char_traits<char>::length(text);
    for (size_t i = from; i + length <= bytes.size(); ++i) {
        if (std::equal(text, text + length, bytes.begin() + static_cast<ptrdiff_t>(i))) return i;
    }
    ADD_FAILURE() << text << " not found";
    return 0;
}

}  // namespace

TEST_F(DamagedPartsTest, EveryKindOfWellFormedFileDecodesAndVerifies) {
    struct Case {
        std::string name;
        std::string veq;
        Bytes expected;  // the decompressed bytes
    };
    std::vector<Case> cases;
    const qortest::WavSpec stereo = Spec(2, 16, 3000, 1);
    const Bytes stereoWav = qortest::MakeWav(stereo);
    for (int level = 1000; level <= 6000; level += 1000) {
        const std::string name = "level" + std::to_string(level);
        cases.push_back({name, Compress(name, stereo, level), stereoWav});
    }
    // Short 8-bit files of odd sizes with the pad byte in the trailer: the
    // coded parts end in every lane of a word, on a boundary too.
    for (int blocks = 1; blocks <= 9; ++blocks) {
        qortest::WavSpec spec = Spec(1, 8, blocks, blocks);
        spec.trailer = blocks % 2 ? Bytes{0} : Bytes{};
        const std::string name = "mono8-" + std::to_string(blocks);
        cases.push_back({name, Compress(name, spec, 1000), qortest::MakeWav(spec)});
    }
    {
        const qortest::WavSpec spec = Spec(2, 24, 2000, 2);
        cases.push_back({"24-bit", Compress("24-bit", spec, 3000), qortest::MakeWav(spec)});
    }
    {
        qortest::WavSpec spec = Spec(2, 24, 1000, 7);
        spec.formatTag = 0xFFFE;
        spec.fmtExtra = qortest::Extension(20, 3);
        cases.push_back(
            {"extensible fmt", Compress("extensible", spec, 2000), qortest::MakeWav(spec)});
    }
    {
        qortest::WavSpec spec = Spec(1, 16, 2000, 3);
        spec.trailer.clear();
        spec.dataSizeField = 0xFFFFFFFF;
        cases.push_back({"streaming size", Compress("stream", spec, 2000), qortest::MakeWav(spec)});
    }
    {
        // Two frames: the first must end where the seek table says the
        // second starts.
        const qortest::WavSpec spec = Spec(1, 8, BLOCKS_PER_FRAME + 5000, 4);
        cases.push_back({"two frames", Compress("two", spec, 1000), qortest::MakeWav(spec)});
    }
    for (bool id3v1 : {true, false}) {
        const std::string name = id3v1 ? "id3v1" : "own-tag";
        const std::string veq = Compress(name, stereo, 2000);
        CTagTailWriter tag(veq.c_str(), true);
        EXPECT_EQ(0, tag.SetField("Title", "a title"));
        EXPECT_EQ(0, tag.Save(id3v1));
        cases.push_back({name, veq, stereoWav});
    }
    {
        const std::string veq = Compress("prefixed", stereo, 2000);
        Bytes file = {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 20};
        file.resize(30 + 3, 0);  // the tag's body and three zero bytes
        const Bytes body = qortest::ReadFile(veq);
        file.insert(file.end(), body.begin(), body.end());
        qortest::WriteFile(veq, file);
        cases.push_back({"ID3v2 prefix", veq, stereoWav});
    }
    {
        const std::string source = Compress("source", stereo, 2000);
        CTagTailWriter tag(source.c_str(), true);
        EXPECT_EQ(0, tag.SetField("Title", "kept"));
        EXPECT_EQ(0, tag.Save(false));
        const std::string converted = Path("converted.veq");
        EXPECT_EQ(
            0, RunConvert(source.c_str(), converted.c_str(), 4000, &m_percent, nullptr, &m_kill));
        cases.push_back({"converted with a copied tag", converted, stereoWav});
    }
    {
        WaveFormat format;
        FillWaveFormat(&format, stereo.sampleRate, 16, 2);
        Bytes expected(CANONICAL_WAV_HEADER_BYTES);
        FillRiffHeader(expected.data(), static_cast<int>(stereo.pcm.size()), &format,
                       static_cast<int>(stereo.trailer.size()));
        expected.insert(expected.end(), stereo.pcm.begin(), stereo.pcm.end());
        expected.insert(expected.end(), stereo.trailer.begin(), stereo.trailer.end());
        cases.push_back(
            {"synthesized header", CompressWithHeader("synth", stereo, {}, -1), expected});
        Bytes bare = stereo.pcm;
        bare.insert(bare.end(), stereo.trailer.begin(), stereo.trailer.end());
        cases.push_back({"no header stored", CompressWithHeader("bare", stereo, {}, 0), bare});
    }
    {
        // An odd chunk before the data with its pad byte, as the RIFF rules
        // want it.
        qortest::WavSpec spec = stereo;
        spec.chunksAfterFmt = {'n', 'o', 't', 'e', 3, 0, 0, 0, 'a', 'b', 'c', 0};
        const Bytes header = qortest::WavHeaderOf(spec);
        cases.push_back(
            {"padded odd chunk",
             CompressWithHeader("padded", spec, header, static_cast<int>(header.size())),
             qortest::MakeWav(spec)});
    }
    for (bool id3v1 : {true, false}) {
        // A WAV that carries a tag after its audio: the compressed file ends
        // in what reads as a tag but is the trailer's end, and it must come
        // back whole, also through a conversion, which must not copy it twice.
        // The ID3v1 case has two frames, so that three threads read the last
        // one by its seek entry.
        qortest::WavSpec spec = id3v1 ? Spec(1, 8, BLOCKS_PER_FRAME + 700, 8) : stereo;
        spec.trailer = TagBytes(id3v1);
        const std::string name = id3v1 ? "id3v1-in-trailer" : "own-tag-in-trailer";
        const std::string veq = Compress(name, spec, 2000);
        const std::string converted = Path(name + "-converted.veq");
        EXPECT_EQ(0,
                  RunConvert(veq.c_str(), converted.c_str(), 1000, &m_percent, nullptr, &m_kill));
        cases.push_back({name, veq, qortest::MakeWav(spec)});
        cases.push_back({name + " converted", converted, qortest::MakeWav(spec)});
    }
    for (const Case& c : cases) {
        for (int threads : {1, 3}) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << threads << " threads");
            EXPECT_EQ(0, Verify(c.veq, threads));
            // Without a stored header the output holds no RIFF header, and
            // a second run may not replace it.
            const std::string out = c.veq + "." + std::to_string(threads) + ".wav";
            ASSERT_EQ(0, Decompress(c.veq, out, threads));
            EXPECT_TRUE(c.expected == qortest::ReadFile(out));
        }
    }

    // Link files name ranges, where no trailer applies: one inside the
    // image, one that covers it whole and carries a tag of its own.
    const std::string image = cases[0].veq;
    struct Link {
        const char* name;
        int start, finish;
        bool tagged;
    } links[] = {{"inside", 100, 2500, false}, {"whole", 0, 3000, true}};
    for (const Link& l : links) {
        SCOPED_TRACE(l.name);
        const std::string link = Path(std::string(l.name) + ".vlk");
        Bytes text;
        qortest::AppendText(&text, "[Ormalt's Audio Image Link File]\nImage File=");
        qortest::AppendText(&text, image.c_str());
        qortest::AppendText(&text, ("\nStart Block=" + std::to_string(l.start) +
                                    "\nFinish Block=" + std::to_string(l.finish) + "\n")
                                       .c_str());
        qortest::WriteFile(link, text);
        if (l.tagged) {
            CTagTailWriter tag(link.c_str(), true);
            EXPECT_EQ(0, tag.SetField("Title", "a part"));
            EXPECT_EQ(0, tag.Save(false));
        }
        EXPECT_EQ(0, Verify(link, 1));
    }
}

TEST_F(DamagedPartsTest, DamageOutsideTheFramesFailsDecompressAndVerify) {
    const std::string plain = Compress("plain", Spec(2, 16, 3000, 5), 2000);
    const std::string tagged = Compress("tagged", Spec(2, 16, 3000, 5), 2000);
    {
        CTagTailWriter tag(tagged.c_str(), true);
        ASSERT_EQ(0, tag.SetField("Title", "tagged"));
        ASSERT_EQ(0, tag.Save(true));
    }
    const std::string twoFrames = Compress("two", Spec(1, 8, BLOCKS_PER_FRAME + 5000, 6), 1000);

    // The stored WAV header starts after the file header, peak level and
    // seek entry count; the trailer-length field is at 20.
    static const size_t stored = FILE_HEADER_BYTES + 8;
    auto flip = [](size_t offset, unsigned char mask) {
        return [offset, mask](Bytes& b) { b[offset] ^= mask; };
    };
    auto flipAt = [](const char* text, size_t distance, unsigned char mask) {
        return [text, distance, mask](Bytes& b) { b[Find(b, text) + distance] ^= mask; };
    };
    auto cut = [](size_t bytes) { return [bytes](Bytes& b) { b.resize(b.size() - bytes); }; };
    struct Case {
        const char* name;
        const std::string& veq;
        std::function<void(Bytes&)> damage;
        int code;
    } cases[] = {
        {"RIFF magic", plain, flip(stored, 0x01), ERROR_INVALID_INPUT_FILE},
        {"format tag", plain, flipAt("fmt ", 8, 0x02), ERROR_INVALID_INPUT_FILE},
        {"channel count", plain, flipAt("fmt ", 10, 0x03), ERROR_INVALID_INPUT_FILE},
        {"sample rate", plain, flipAt("fmt ", 13, 0x10), ERROR_INVALID_INPUT_FILE},
        {"bits per sample", plain, flipAt("fmt ", 22, 0x08), ERROR_INVALID_INPUT_FILE},
        {"a chunk's size", plain, flipAt("LIST", 4, 0x01), ERROR_INVALID_INPUT_FILE},
        {"data size", plain, flipAt("data", 5, 0x01), ERROR_INVALID_INPUT_FILE},
        {"data size, one block more", plain, flipAt("data", 4, 0x04), ERROR_INVALID_INPUT_FILE},
        {"sample rate in the file header", plain, flip(13, 0x01), ERROR_INVALID_INPUT_FILE},
        {"trailer length, bit 0", plain, flip(20, 0x01), ERROR_INVALID_INPUT_FILE},
        {"trailer length, bit 2", plain, flip(20, 0x04), ERROR_INVALID_CHECKSUM},
        {"trailer length, bit 17", plain, flip(22, 0x02), ERROR_INVALID_INPUT_FILE},
        {"cut by 1 byte into the trailer", plain, cut(1), ERROR_INVALID_INPUT_FILE},
        {"cut by 3 bytes", plain, cut(3), ERROR_INVALID_INPUT_FILE},
        {"cut by 4 bytes", plain, cut(4), ERROR_INVALID_CHECKSUM},
        {"cut by 8 bytes", plain, cut(8), ERROR_INVALID_CHECKSUM},
        {"4 bytes appended", plain, [](Bytes& b) { b.insert(b.end(), 4, 'x'); },
         ERROR_INVALID_CHECKSUM},
        {"ID3v1 tag magic", tagged, [](Bytes& b) { b[b.size() - ID3V1_TAG_BYTES] ^= 0x01; },
         ERROR_INVALID_CHECKSUM},
        {"seek entry of the second frame", twoFrames,
         [](Bytes& b) { b[stored + GetLE32(&b[16]) + 4] ^= 0x04; }, ERROR_INVALID_CHECKSUM},
    };
    for (const Case& c : cases) {
        Bytes bytes = qortest::ReadFile(c.veq);
        c.damage(bytes);
        const std::string damaged = Path("damaged.veq");
        const std::string out = Path("damaged.wav");
        qortest::WriteFile(damaged, bytes);
        for (int threads : {1, 3}) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << threads << " threads");
            EXPECT_EQ(c.code, Verify(damaged, threads));
            EXPECT_EQ(c.code, Decompress(damaged, out, threads));
            // Found from the header alone before any output exists, or while
            // decoding, when the unfinished output is removed.
            EXPECT_FALSE(qortest::FileExists(out));
            std::remove(out.c_str());
        }
    }
}
