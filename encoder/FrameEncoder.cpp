// CVEQFrameEncoder: splits a frame into X and Y, writes its CRC and flags
// words, and range-codes the residuals of the channels the flags leave,
// every frame from freshly reset predictors and coder states.
#include "encoder/FrameEncoder.h"

#include <algorithm>

#include "lib/ErrorCodes.h"

namespace {

// Values of each channel that the predictors turn into residuals at a time.
const int SLICE_BLOCKS = 512;

// Bytes of one block as the sample conversion walks them; 0 for layouts it
// does not convert.
int ConvertedBlockBytes(const WaveFormat& format) {
    if (format.channels != 1 && format.channels != 2) return 0;
    if (format.bitsPerSample != 8 && format.bitsPerSample != 16 && format.bitsPerSample != 24)
        return 0;
    return format.channels * (format.bitsPerSample / 8);
}

}  // namespace

CVEQFrameEncoder::CVEQFrameEncoder(CIO* output, const WaveFormat* format, int maxBlocksPerFrame,
                                   int level)
    : m_bitArray(new CBitArrayWriter(output)),
      m_stateX(),
      m_stateY(),
      m_format(*format),
      m_maxBlocks(maxBlocksPerFrame > 0 ? maxBlocksPerFrame : 0),
      m_peakLevel(0) {
    m_samplePrep.reset(new CSamplePrep());
    m_predictorX.reset(new CPredictorCompressNormal(level));
    m_predictorY.reset(new CPredictorCompressNormal(level));
    CBitArrayWriter::ResetAdaptState(&m_stateX);
    CBitArrayWriter::ResetAdaptState(&m_stateY);
}

CVEQFrameEncoder::~CVEQFrameEncoder() = default;

CBitArrayWriter* CVEQFrameEncoder::GetBitArray() {
    return m_bitArray.get();
}

int32_t CVEQFrameEncoder::GetPeakLevel() const {
    return m_peakLevel;
}

int CVEQFrameEncoder::BeginFrame(const unsigned char* pcm, int byteCount, uint32_t* flags) {
    *flags = 0;
    uint32_t crcWord = 0;
    int error = m_samplePrep->ScanFrame(pcm, byteCount, &m_format, &crcWord, flags, &m_peakLevel);
    if (error != ERROR_SUCCESS) return error;
    error = m_bitArray->WriteWord32(crcWord);
    if (error != ERROR_SUCCESS) return error;
    if (*flags != 0) error = m_bitArray->WriteWord32(*flags);
    return error;
}

int CVEQFrameEncoder::CompressFrame(const unsigned char* pcm, int byteCount) {
    // The conversion walks the PCM by channels and sample width: a block
    // align that disagrees with them would count other blocks than it reads.
    if (pcm == nullptr || byteCount < 0 || m_format.blockAlign == 0) return ERROR_BAD_PARAMETER;
    const int blocks = byteCount / m_format.blockAlign;
    const int convertedBytes = ConvertedBlockBytes(m_format);
    if (blocks > m_maxBlocks) return ERROR_BAD_PARAMETER;
    if (convertedBytes != 0 && convertedBytes != m_format.blockAlign) return ERROR_BAD_PARAMETER;

    m_bitArray->AlignToByte();
    uint32_t flags = 0;
    int error = BeginFrame(pcm, byteCount, &flags);
    if (error != ERROR_SUCCESS) return error;

    m_predictorX->Restart();
    m_predictorY->Restart();
    CBitArrayWriter::ResetAdaptState(&m_stateX);
    CBitArrayWriter::ResetAdaptState(&m_stateY);
    m_bitArray->StartRangeCoder();
    error = EncodeChannels(pcm, blocks, flags);
    if (error != ERROR_SUCCESS) return error;
    m_bitArray->FinishRangeCoder();
    return ERROR_SUCCESS;
}

int CVEQFrameEncoder::EncodeChannels(const unsigned char* pcm, int blocks, uint32_t flags) {
    CBitArrayWriter& bits = *m_bitArray;
    bool xOnly;
    if (m_format.channels == 2) {
        const uint32_t silent = FRAME_FLAG_CHANNEL1_ZERO | FRAME_FLAG_CHANNEL2_ZERO;
        if ((flags & silent) == silent) return ERROR_SUCCESS;
        xOnly = (flags & FRAME_FLAG_CHANNELS_EQUAL) != 0;
    } else if (m_format.channels == 1) {
        if ((flags & FRAME_FLAG_CHANNEL2_ZERO) != 0) return ERROR_SUCCESS;
        xOnly = true;
    } else {
        return ERROR_SUCCESS;
    }

    // A slice of each channel is converted, then run through the predictors
    // before its residuals are coded: every input is known in advance, each
    // loop keeps its state in registers, and the slice stays in the cache.
    int32_t x[SLICE_BLOCKS];
    int32_t y[SLICE_BLOCKS];
    int32_t residualsX[SLICE_BLOCKS];
    int32_t residualsY[SLICE_BLOCKS];
    int32_t cross[SLICE_BLOCKS];
    int32_t lastX = 0;  // the X before the slice
    for (int start = 0; start < blocks; start += SLICE_BLOCKS) {
        const int n = blocks - start < SLICE_BLOCKS ? blocks - start : SLICE_BLOCKS;
        CSamplePrep::SplitBlocks(pcm, start, n, &m_format, x, y);
        if (xOnly) {
            std::fill(cross, cross + n, 0);
            m_predictorX->ToResiduals(x, cross, residualsX, n);
            const int error = bits.EncodeResiduals(residualsX, n, &m_stateX);
            if (error != ERROR_SUCCESS) return error;
            continue;
        }
        // Y before X in every block, each with the other channel's value that
        // a decoder already has: the previous X for Y, the current Y for X.
        cross[0] = lastX;
        std::copy(x, x + n - 1, cross + 1);
        lastX = x[n - 1];
        CPredictorCompressNormal::ToResidualPairs(*m_predictorY, *m_predictorX, y, cross, x, y,
                                                  residualsY, residualsX, n);
        const int error = bits.EncodeResidualPairs(residualsY, residualsX, n, &m_stateY, &m_stateX);
        if (error != ERROR_SUCCESS) return error;
    }
    return ERROR_SUCCESS;
}
