// The decompressor: hands out the PCM blocks of a compressed file (or of a
// block range of it) frame by frame, checks each frame's CRC and answers the
// decoding fields. Parsing the container is left to CVEQInfo.
#pragma once

#include <cstdint>
#include <memory>

#include "codec/CoderModel.h"
#include "codec/SamplePrep.h"
#include "io/WaveFormat.h"
#include "lib/qor.h"

class CUnBitArray;
class IPredictorDecompress;

class CVEQDecompress : public IVEQDecompress {
public:
    // Takes the information reader over. startBlock and finishBlock delimit
    // the range handed out (finish exclusive); -1, -1 is the whole file.
    // errorCode receives 0, or -1 for a stream version too old to decode, or
    // 1002 for an audio format that no stream of this codec can carry or,
    // when the whole file is decoded, parts that do not fit together (a
    // stored WAV header that disagrees with the file header, frame data that
    // is not whole words or starts after the trailer).
    CVEQDecompress(int* errorCode, std::unique_ptr<CVEQInfo> info, int startBlock = -1,
                   int finishBlock = -1);
    ~CVEQDecompress() override;

    CVEQDecompress(const CVEQDecompress&) = delete;
    CVEQDecompress& operator=(const CVEQDecompress&) = delete;

    int ReadBlocks(unsigned char* buffer, int blocks, int* blocksRetrieved) override;
    int SeekToBlock(int block) override;
    int QueryInfo(int field, intptr_t parameter1 = 0, intptr_t parameter2 = 0) override;

    CIO* GetFileIO() override;
    CMetaTag* GetTag() override;

private:
    int CheckParts();
    // Whether the frame just decoded ends where the next frame, or for the
    // last frame the trailer, starts.
    bool FrameEndFitsNext(int frame);
    int InitializeDecoder();
    int PositionAtFrame(int frame);
    int DecodeBlocks(unsigned char* output, int blocks);
    // Produces `blocks` blocks of the open frame, advancing output and the
    // frame's block count past every block written; throws the int -2 for a
    // 16-bit stereo block out of range, of which nothing is written.
    void ProduceBlocks(unsigned char*& output, int blocks);
    // The same for one kind of frame, with its predictor generation: values
    // are decoded a slice of blocks at a time, then joined into PCM.
    template <class Predictor, int Kind>
    void ProduceBlocksOf(unsigned char*& output, int blocks);
    void OpenFrame();
    int CloseFrame();
    int RangeAverageKbps();
    int MillisecondsOf(int64_t blocks);

    int m_blockAlign = 0;
    int m_currentFrame = 0;
    int m_startBlock = 0;
    int m_finishBlock = 0;
    int m_currentBlock = 0;
    bool m_isRange = false;
    bool m_checksTrailer = false;
    int64_t m_trailerStart = 0;
    bool m_initialized = false;
    CSamplePrep m_prep;
    WaveFormat m_format = {};
    int m_version = 0;
    int m_blocksPerFrame = 0;
    int m_frameCount = 0;
    int m_frameBlocks = 0;  // blocks of the open frame, from the info
    int m_blocksInFrame = 0;
    uint32_t m_crc = 0;
    uint32_t m_storedCrc = 0;
    uint32_t m_frameFlags = 0;
    bool m_frameError = false;
    std::unique_ptr<CVEQInfo> m_info;
    std::unique_ptr<CUnBitArray> m_unBitArray;
    CoderAdaptState m_stateX = {};
    CoderAdaptState m_stateY = {};
    std::unique_ptr<IPredictorDecompress> m_predictorX;
    std::unique_ptr<IPredictorDecompress> m_predictorY;
};
