// The frame encoder: one frame of PCM becomes the CRC word, the flags word
// and the range-coded residuals of the frame bit stream.
#pragma once

#include <cstdint>
#include <memory>

#include "encoder/BitArrayWriter.h"
#include "io/IO.h"
#include "io/WaveFormat.h"

class CVEQFrameEncoder {
public:
    // Throws the int 1 for an invalid level.
    CVEQFrameEncoder(CIO* output, const WaveFormat* format, int maxBlocksPerFrame, int level);
    ~CVEQFrameEncoder();

    int CompressFrame(const unsigned char* pcm, int byteCount);

    CBitArrayWriter* GetBitArray();
    int32_t GetPeakLevel() const;

    // (private members, BeginFrame among them, are the implementer's)
};
