// The WAVE format record builder and the canonical 44-byte header.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "io/WaveFormat.h"
#include "support/TestSupport.h"

using namespace qortest;

// The bytes per sample are bits / 8 in whole numbers, and both derived fields follow from them. At
// 12 bits stereo that is 1 * 2 = 2 bytes a block and 22050 * 2 = 44100 a second. In the last row
// 32 * 2048 = 65536 becomes 0 in 16 bits.
TEST(FillWaveFormat, DerivesBlockAlignAndByteRate) {
    struct Case {
        int rate, bits, channels;
        uint16_t blockAlign;
        uint32_t bytesPerSecond;
    } cases[] = {
        {44100, 16, 2, 4, 176400}, {8000, 8, 1, 1, 8000},
        {96000, 24, 2, 6, 576000}, {22050, 12, 2, 2, 44100},  // bits / 8 truncates
        {44100, 4, 2, 0, 0},       // under a byte per sample: no whole block
        {48000, 256, 2048, 0, 0},  // the product wraps in 16 bits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz " + std::to_string(c.bits) + " bit " +
                     std::to_string(c.channels) + " ch");
        WaveFormat format;
        // A field that the builder forgets to set keeps 0xAB in its bytes and fails the checks
        // below.
        std::memset(&format, 0xAB, sizeof(format));
        // The result is 0 even in the rows whose block align is 0, so a caller has to check for
        // that itself.
        EXPECT_EQ(0, FillWaveFormat(&format, c.rate, c.bits, c.channels));
        EXPECT_EQ(1, format.formatTag);
        EXPECT_EQ(static_cast<uint16_t>(c.channels), format.channels);
        EXPECT_EQ(static_cast<uint32_t>(c.rate), format.sampleRate);
        EXPECT_EQ(c.bits, format.bitsPerSample);
        EXPECT_EQ(c.blockAlign, format.blockAlign);
        EXPECT_EQ(c.bytesPerSecond, format.avgBytesPerSec);
        EXPECT_EQ(0, format.extraSize);
    }
}

TEST(FillRiffHeader, WritesTheCanonicalHeader) {
    WaveFormat format;
    FillWaveFormat(&format, 44100, 16, 2);
    unsigned char header[CANONICAL_WAV_HEADER_BYTES];
    // The second argument is the audio size and the last the trailer size. Only the RIFF size
    // includes the trailer, while the data size at the end is the audio alone. Each byte of
    // 0x01020304 differs, so a wrong byte order shows.
    EXPECT_EQ(0, FillRiffHeader(header, 0x01020304, &format, 10));
    const Bytes expected = {
        'R',  'I',  'F',  'F', 0x32, 0x03, 0x02, 0x01,  // 0x01020304 + 10 + 36
        'W',  'A',  'V',  'E', 'f',  'm',  't',  ' ',  16, 0, 0, 0, 1, 0, 2, 0,  // PCM, 2 channels
        0x44, 0xAC, 0,    0,                                                     // 44100
        0x10, 0xB1, 0x02, 0,                                                     // 176400
        4,    0,    16,   0,  // block align, bits
        'd',  'a',  't',  'a', 0x04, 0x03, 0x02, 0x01,
    };
    EXPECT_EQ(expected, Bytes(header, header + sizeof(header)));
}

TEST(FillRiffHeader, MatchesTheHeaderOfAPlainWav) {
    WavSpec spec;
    spec.channels = 1;
    spec.bits = 24;
    spec.sampleRate = 96000;
    spec.pcm = Bytes(30, 5);
    // An odd trailer enters the RIFF size as it is, with no pad byte added: 30 + 7 + 36 = 73.
    spec.trailer = Bytes(7, 9);
    Bytes wav = MakeWav(spec);
    WaveFormat format;
    FillWaveFormat(&format, 96000, 24, 1);
    unsigned char header[CANONICAL_WAV_HEADER_BYTES];
    FillRiffHeader(header, 30, &format, 7);
    // Ties the header builder to the images that the other tests are built from. Only the first 44
    // bytes are compared, as audio and trailer follow them.
    EXPECT_EQ(Bytes(wav.begin(), wav.begin() + CANONICAL_WAV_HEADER_BYTES),
              Bytes(header, header + sizeof(header)));
}
