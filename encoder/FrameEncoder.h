// The frame encoder: one frame of PCM becomes the CRC word, the flags word
// and the range-coded residuals of the frame bit stream. Frame positions,
// the header and the final flush belong to the file writer.
#pragma once

#include <cstdint>
#include <memory>

#include "codec/CoderModel.h"
#include "codec/SamplePrep.h"
#include "encoder/BitArrayWriter.h"
#include "encoder/PredictorCompress.h"
#include "io/IO.h"
#include "io/WaveFormat.h"

class CVEQFrameEncoder {
public:
    // Throws the int 1 for an invalid level.
    CVEQFrameEncoder(CIO* output, const WaveFormat* format, int maxBlocksPerFrame, int level);
    ~CVEQFrameEncoder();

    CVEQFrameEncoder(const CVEQFrameEncoder&) = delete;
    CVEQFrameEncoder& operator=(const CVEQFrameEncoder&) = delete;

    // Codes the whole blocks of byteCount bytes as one frame. 5000 when the
    // bytes are missing, hold more blocks than a frame, or the format's block
    // align is not its channels' samples.
    int CompressFrame(const unsigned char* pcm, int byteCount);

    CBitArrayWriter* GetBitArray();
    int32_t GetPeakLevel() const;

private:
    int BeginFrame(const unsigned char* pcm, int byteCount, uint32_t* flags);
    int EncodeChannels(const unsigned char* pcm, int blocks, uint32_t flags);

    std::unique_ptr<CBitArrayWriter> m_bitArray;
    std::unique_ptr<CPredictorCompressNormal> m_predictorX;
    std::unique_ptr<CPredictorCompressNormal> m_predictorY;
    CoderAdaptState m_stateX;
    CoderAdaptState m_stateY;
    std::unique_ptr<CSamplePrep> m_samplePrep;
    WaveFormat m_format;
    int m_maxBlocks;
    int32_t m_peakLevel;
};
