/*
 * Checks that the library's version macros and version function agree, and that the format version
 * it reports is the one a freshly compressed file carries.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "lib/qor.h"
#include "support/TestSupport.h"

using namespace qortest;

TEST(Version, StringIsTheThreeNumbers) {
    std::string parts = std::to_string(QOR_VERSION_MAJOR) + "." + std::to_string(QOR_VERSION_MINOR) +
                        "." + std::to_string(QOR_VERSION_PATCH);
    EXPECT_EQ(parts, QOR_VERSION_STRING);
    EXPECT_STREQ(QOR_VERSION_STRING, QorVersion());
}

TEST(Version, FormatVersionIsTheOneWritten) {
    TempDir dir;
    WavSpec spec;
    spec.pcm = NoisePcm(2, 16, 1000, 1, 3000);
    WriteFile(dir.File("in.wav"), MakeWav(spec));
    int percent = 0, kill = 0;
    // ASSERT stops the test here, because without a compressed file there is nothing to open.
    ASSERT_EQ(0, RunCompress(dir.File("in.wav").c_str(), dir.File("out.veq").c_str(), 2000,
                             &percent, nullptr, &kill));
    int rc = -1;
    std::unique_ptr<IVEQDecompress> decoder(NewDecompressor(dir.File("out.veq").c_str(), &rc));
    ASSERT_TRUE(decoder) << rc;
    // The literal catches a changed format number even when writer and reader change together.
    EXPECT_EQ(3960, QorFormatVersion());
    EXPECT_EQ(QorFormatVersion(), decoder->QueryInfo(InfoVersion));
}
