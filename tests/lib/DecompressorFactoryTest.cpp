// The decompressor factories: link files recognised by extension, refused
// versions and names, and ownership of the information reader on failure
// (the sanitizer build reports anything left behind).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "format/Info.h"
#include "format/MetaTag.h"
#include "lib/qor.h"
#include "support/MemoryIO.h"
#include "support/TagTailWriter.h"
#include "support/TestSupport.h"

using qortest::Bytes;

namespace {

// Opens one compressed mono file by path, by information reader and by file object, and checks
// what comes back. SetUp makes the file for each test, and the tests derive link files, renamed
// copies and altered versions from it. Success is a decompressor with code 0. Failure is a null
// pointer, which may also come with code 0, so pointer and code are checked separately. The block
// count differs from the 4000 of the link range, which lets the total tell how a file was opened.
constexpr int kBlocks = 8000;

class DecompressorFactoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        qortest::WavSpec spec;
        spec.channels = 1;
        spec.bits = 16;
        // The noise depends on its arguments alone, so the last test can produce the same samples
        // again and compare them with what it decoded.
        spec.pcm = qortest::NoisePcm(1, 16, kBlocks, 21, 4000);
        qortest::WriteFile(m_dir.File("in.wav"), qortest::MakeWav(spec));
        m_veq = m_dir.File("disc.veq");
        int percent = 0, kill = 0;
        ASSERT_EQ(0, RunCompress(m_dir.File("in.wav").c_str(), m_veq.c_str(), 2000, &percent,
                                 nullptr, &kill));
    }
    // Names the image by its full path and ends its lines with CR LF. The finish block is
    // exclusive, so the range holds 5000 - 1000 = 4000 blocks.
    std::string WriteLink(const std::string& name) {
        const std::string path = m_dir.File(name);
        Bytes text;
        qortest::AppendText(&text, "[Ormalt's Audio Image Link File]\r\nImage File=");
        qortest::AppendText(&text, m_veq.c_str());
        qortest::AppendText(&text, "\r\nStart Block=1000\r\nFinish Block=5000\r\n");
        qortest::WriteFile(path, text);
        return path;
    }

    qortest::TempDir m_dir;
    std::string m_veq;
};

}  // namespace

TEST_F(DecompressorFactoryTest, RecognisesLinkFilesByTheirLastExtension) {
    // Contains .vlk, but not as its last extension, so it must open as an ordinary compressed file
    // with all its blocks.
    const std::string copy = m_dir.File("album.vlk.veq");
    qortest::WriteFile(copy, qortest::ReadFile(m_veq));
    qortest::WriteFile(m_dir.File("album"), qortest::ReadFile(m_veq));
    struct Case {
        std::string name;
        int totalBlocks;
    } cases[] = {
        {WriteLink("album.vlk"), 4000},
        {WriteLink("album.VLK"), 4000},
        {copy, kBlocks},
        {m_dir.File("album"), kBlocks},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts at a value other than 0, so the check below proves that the factory stored its
        // success code.
        int error = -1;
        std::unique_ptr<IVEQDecompress> decompressor(NewDecompressor(c.name.c_str(), &error));
        ASSERT_TRUE(decompressor);
        EXPECT_EQ(0, error);
        EXPECT_EQ(c.totalBlocks, decompressor->QueryInfo(DecodeTotalBlocks));
    }
}

TEST_F(DecompressorFactoryTest, ALinkFileCarriesItsOwnTag) {
    const std::string link = WriteLink("tagged.vlk");
    {
        // The tag is saved and the writer destroyed before the decompressor opens the link file.
        CTagTailWriter tag(link.c_str(), true);
        ASSERT_EQ(0, tag.SetField("Title", "from the link"));
        ASSERT_EQ(0, tag.Save(false));
    }
    int error = -1;
    std::unique_ptr<IVEQDecompress> decompressor(NewDecompressor(link.c_str(), &error));
    ASSERT_TRUE(decompressor);
    ASSERT_TRUE(decompressor->GetTag());
    char title[64];
    int capacity = sizeof title;
    ASSERT_EQ(0, decompressor->GetTag()->GetFieldText("Title", title, &capacity));
    EXPECT_STREQ("from the link", title);
}

TEST_F(DecompressorFactoryTest, RefusesWithTheRightCode) {
    // The file with another number in its version field.
    const auto withVersion = [this](int version) {
        Bytes bytes = qortest::ReadFile(m_veq);
        // Low byte first: 3961 is 0x0F79, stored as 0x79 and 0x0F, and 65535 fills both bytes with
        // 0xFF.
        bytes[4] = static_cast<unsigned char>(version & 0xFF);
        bytes[5] = static_cast<unsigned char>(version >> 8);
        const std::string path = m_dir.File("v" + std::to_string(version) + ".veq");
        qortest::WriteFile(path, bytes);
        return path;
    };
    const std::string text = m_dir.File("text.veq");
    qortest::WriteFile(text, Bytes(100, 'a'));
    // The extension alone makes this a link file. Its ten letters name no image, so opening it
    // fails with the code of an invalid input.
    const std::string brokenLink = m_dir.File("broken.vlk");
    qortest::WriteFile(brokenLink, Bytes(10, 'x'));
    struct Case {
        const char* name;
        std::string path;
        int error;
    } cases[] = {
        {"empty name", "", ERROR_BAD_PARAMETER},
        {"missing file", "/nonexistent/x.veq", ERROR_INVALID_INPUT_FILE},
        {"not a compressed file", text, ERROR_INVALID_INPUT_FILE},
        // Older than any decoded: null with no code.
        {"version 3920", withVersion(3920), 0},
        {"version 3929", withVersion(3929), 0},
        // Newer than any written: it would be decoded as the newest, wrongly.
        {"version 3961", withVersion(3961), ERROR_INVALID_INPUT_FILE},
        {"version 65535", withVersion(65535), ERROR_INVALID_INPUT_FILE},
        {"link to a missing image", brokenLink, ERROR_INVALID_INPUT_FILE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Not a code the table expects, so a factory that left the variable alone would be
        // noticed, above all in the rows that expect 0.
        int error = 12345;
        IVEQDecompress* decompressor = NewDecompressor(c.path.c_str(), &error);
        EXPECT_EQ(nullptr, decompressor);
        EXPECT_EQ(c.error, error);
        // Deleting null does nothing; this only matters if a case wrongly returned an object.
        delete decompressor;
    }
    int error = 12345;
    EXPECT_EQ(nullptr, NewDecompressor(nullptr, &error));
    EXPECT_EQ(ERROR_BAD_PARAMETER, error);
    // The code pointer is optional, also on a path that fails.
    EXPECT_EQ(nullptr, NewDecompressor(withVersion(3920).c_str(), nullptr));  // no code wanted
}

TEST_F(DecompressorFactoryTest, TakesTheInformationReaderOverInEveryCase) {
    // A reader handed in with an error, or with no code pointer, is released.
    int error = 0;
    // A raw pointer, because the factory takes ownership. Deleting it here as well would free it
    // twice.
    CVEQInfo* info = new CVEQInfo(&error, m_veq.c_str());
    ASSERT_EQ(0, error);
    // The code is an input too: an error that is already set makes the factory give up, and the
    // value must come back unchanged.
    error = ERROR_IO_READ;
    EXPECT_EQ(nullptr, NewDecompressorForInfo(info, -1, -1, &error));
    EXPECT_EQ(ERROR_IO_READ, error);

    info = new CVEQInfo(&error, m_veq.c_str());
    EXPECT_EQ(nullptr, NewDecompressorForInfo(info, -1, -1, nullptr));
    EXPECT_EQ(nullptr, NewDecompressorForInfo(nullptr, -1, -1, &error));
}

TEST_F(DecompressorFactoryTest, DecodesThroughTheCallersFileObject) {
    // Declared before the decompressor and so destroyed after it, which keeps the file object
    // alive for as long as it is in use.
    qortest::CMemoryIO io(qortest::ReadFile(m_veq));
    int error = -1;
    std::unique_ptr<IVEQDecompress> decompressor(NewDecompressorOnIO(&io, &error));
    ASSERT_TRUE(decompressor);
    EXPECT_EQ(0, error);
    // The decompressor works on the very object it was given, not on a copy.
    EXPECT_EQ(&io, decompressor->GetFileIO());
    EXPECT_EQ(kBlocks, decompressor->QueryInfo(DecodeTotalBlocks));
    // Mono 16-bit blocks take 2 bytes each, so 8000 blocks need 16000 bytes.
    Bytes pcm(2 * kBlocks);
    int got = 0;
    EXPECT_EQ(0, decompressor->ReadBlocks(pcm.data(), kBlocks, &got));
    EXPECT_EQ(kBlocks, got);
    EXPECT_EQ(qortest::NoisePcm(1, 16, kBlocks, 21, 4000), pcm);

    qortest::CMemoryIO garbage(Bytes(64, 0));
    // The code is 0 from the successful open above, so the check that follows sees a newly stored
    // one.
    EXPECT_EQ(nullptr, NewDecompressorOnIO(&garbage, &error));
    EXPECT_EQ(ERROR_INVALID_INPUT_FILE, error);
}
