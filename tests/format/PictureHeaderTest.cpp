// The image kind and size read from a picture's first bytes, on images made
// here byte by byte, and on cut and foreign bytes, which stay unknown.
#include "format/PictureHeader.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Png(unsigned width, unsigned height) {
    // The explicit length is needed because the literal contains zero bytes, which would otherwise
    // end it early.
    std::string bytes("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
    for (unsigned v : {width, height}) {
        // Highest byte first, as PNG stores its numbers: 600 becomes 0, 0, 2, 88.
        for (int shift = 24; shift >= 0; shift -= 8) bytes += char((v >> shift) & 0xFF);
    }
    return bytes + std::string("\x08\x02\0\0\0", 5);
}

// SOI, an APP0 segment, a DQT segment, then the start of frame `marker`.
std::string Jpeg(unsigned char marker, unsigned width, unsigned height) {
    // The segment length 0x10 counts its own two bytes but not the marker: 2 for SOI, 2 for the
    // marker and 16 make 20.
    std::string bytes("\xFF\xD8\xFF\xE0\x00\x10JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 20);
    bytes += std::string("\xFF\xDB\x00\x04\x00\x00", 6);
    bytes += std::string("\xFF", 1) + char(marker) + std::string("\x00\x11\x08", 3);
    // A JPEG frame header stores the height before the width. One operand is made a string because
    // adding two chars would give a number.
    bytes += char(height >> 8) + std::string(1, char(height & 0xFF));
    bytes += char(width >> 8) + std::string(1, char(width & 0xFF));
    return bytes + std::string("\x03\x01\x22\x00", 4);
}

TEST(PictureHeader, KindAndSizeOnATable) {
    struct Case {
        const char* what;
        std::string bytes;
        PictureKind kind;
        int width;
        int height;
    };
    const std::string jpeg = Jpeg(0xC0, 640, 480);
    // The kind is known from the first bytes, so a cut picture keeps it and loses its size. The
    // PNG cut at 20 bytes still has its full width, yet both sides are 0. Marker 0xC4 lies between
    // the frame markers 0xC0 and 0xC2 and higher ones, so a plain range check would misread DHT as
    // a 9 by 9 frame.
    const Case cases[] = {
        {"PNG", Png(600, 400), PICTURE_PNG, 600, 400},
        {"PNG cut inside IHDR", Png(600, 400).substr(0, 20), PICTURE_PNG, 0, 0},
        {"baseline JPEG after APP0 and DQT", jpeg, PICTURE_JPEG, 640, 480},
        {"progressive JPEG", Jpeg(0xC2, 1, 65535), PICTURE_JPEG, 1, 65535},
        {"JPEG cut inside its frame header", jpeg.substr(0, jpeg.size() - 8), PICTURE_JPEG, 0, 0},
        {"JPEG whose segment length runs past the end",
         std::string("\xFF\xD8\xFF\xE0\xFF\xFF", 6), PICTURE_JPEG, 0, 0},
        {"DHT is no frame header", Jpeg(0xC4, 9, 9), PICTURE_JPEG, 0, 0},
        {"GIF", "GIF89a", PICTURE_UNKNOWN, 0, 0},
        {"empty", "", PICTURE_UNKNOWN, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const PictureHeader header = ReadPictureHeader(
            reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size());
        EXPECT_EQ(c.kind, header.kind);
        EXPECT_EQ(c.width, header.width);
        EXPECT_EQ(c.height, header.height);
    }
}

}  // namespace
