// What the first bytes of an image tell: its kind from the magic, and its
// width and height where the header gives them (PNG's IHDR, a JPEG's
// start-of-frame segment). Reads only inside the bytes given.
#pragma once

#include <cstddef>

enum PictureKind : int { PICTURE_UNKNOWN = 0, PICTURE_JPEG = 1, PICTURE_PNG = 2 };

struct PictureHeader {
    PictureKind kind = PICTURE_UNKNOWN;
    int width = 0;  // 0 when the header does not tell
    int height = 0;
};

PictureHeader ReadPictureHeader(const unsigned char* bytes, size_t count);
