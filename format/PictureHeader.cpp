// PNG: the signature, then the IHDR chunk's width and height. JPEG: SOI,
// then segment by segment to the first start-of-frame marker, whose body
// holds the height and width.
#include "format/PictureHeader.h"

#include <cstdint>
#include <cstring>

namespace {

uint32_t Big32(const unsigned char* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

unsigned Big16(const unsigned char* p) {
    return (unsigned(p[0]) << 8) | p[1];
}

enum : unsigned {
    PNG_IHDR_END = 24,  // signature 8, length 4, "IHDR" 4, width 4, height 4
    JPEG_SOF_BYTES = 9,  // marker 2, length 2, precision 1, height 2, width 2
};

bool IsStartOfFrame(unsigned char marker) {
    // C0 ... CF, except DHT (C4), JPG (C8) and DAC (CC).
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

}  // namespace

PictureHeader ReadPictureHeader(const unsigned char* bytes, size_t count) {
    PictureHeader header;
    static const unsigned char kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (count >= sizeof kPng && std::memcmp(bytes, kPng, sizeof kPng) == 0) {
        header.kind = PICTURE_PNG;
        if (count >= PNG_IHDR_END && std::memcmp(bytes + 12, "IHDR", 4) == 0) {
            const uint32_t width = Big32(bytes + 16);
            const uint32_t height = Big32(bytes + 20);
            if (width > 0 && width <= 0x7FFFFFFF && height > 0 && height <= 0x7FFFFFFF) {
                header.width = static_cast<int>(width);
                header.height = static_cast<int>(height);
            }
        }
        return header;
    }
    if (count < 3 || bytes[0] != 0xFF || bytes[1] != 0xD8 || bytes[2] != 0xFF) return header;
    header.kind = PICTURE_JPEG;
    size_t at = 2;
    while (at + 4 <= count) {
        if (bytes[at] != 0xFF) return header;
        const unsigned char marker = bytes[at + 1];
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA) return header;  // end of image, start of scan
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // no length
            at += 2;
            continue;
        }
        const unsigned length = Big16(bytes + at + 2);
        if (length < 2) return header;
        if (IsStartOfFrame(marker)) {
            if (at + JPEG_SOF_BYTES <= count && length >= JPEG_SOF_BYTES - 2) {
                header.height = static_cast<int>(Big16(bytes + at + 5));
                header.width = static_cast<int>(Big16(bytes + at + 7));
                if (header.width == 0 || header.height == 0) header.width = header.height = 0;
            }
            return header;
        }
        at += 2 + length;
    }
    return header;
}
