// One frame at a time: the range decoder on a stream, both predictors, the
// coder states and the CRC of the blocks produced. Which frame comes next and
// where it starts is the decompressor's or the decode pipeline's to say.
#pragma once

#include <cstdint>
#include <memory>

#include "codec/CoderModel.h"
#include "codec/SamplePrep.h"
#include "io/WaveFormat.h"

class CIO;
class CUnBitArray;
class IPredictorDecompress;

class CFrameDecoder {
public:
    // Reads through `stream`, which outlives the decoder. Throws the int 1
    // for a level the predictors do not support.
    CFrameDecoder(CIO* stream, const WaveFormat& format, int version, int level);
    ~CFrameDecoder();

    CFrameDecoder(const CFrameDecoder&) = delete;
    CFrameDecoder& operator=(const CFrameDecoder&) = delete;

    // Loads the stream from the frame that begins at byte `position`; the
    // word grid of the stream is anchored at `firstFrameStart`. Any open
    // frame is dropped. 0 or ERROR_IO_READ.
    int PositionAt(int64_t position, int64_t firstFrameStart);
    // Reads the CRC and flags words of the frame at the read position and
    // resets predictors and coder states for its `blocks` blocks.
    void Open(int blocks);
    // Produces min(blocks, what is left of the open frame) blocks at output
    // and advances output past them. 0, or ERROR_UNDEFINED when a block
    // failed to decode here (a 16-bit stereo value out of range): from that
    // block on the frame comes out silent.
    int Produce(unsigned char*& output, int blocks);
    // Ends the open frame after its last block: 0, or ERROR_UNDEFINED when
    // its CRC does not match. A frame already damaged is not compared.
    int Close();

    int BlocksDone() const { return m_blocksDone; }
    int FrameBlocks() const { return m_frameBlocks; }
    // The open frame, or the one just closed, is known to be damaged: the
    // stream position after it means nothing.
    bool Damaged() const { return m_damaged; }
    // The block of the open frame that failed to decode, or -1.
    int FailedBlock() const { return m_failedBlock; }
    // See CUnBitArrayBase::GetStreamPosition.
    int64_t StreamPosition() const;

private:
    // Produces `blocks` blocks, advancing output and the block count past
    // every block written; false at a 16-bit stereo block out of range, of
    // which nothing is written.
    bool ProduceBlocks(unsigned char*& output, int blocks);
    // The same for one kind of frame, with its predictor generation: values
    // are decoded a slice of blocks at a time, then joined into PCM.
    template <class Predictor, int Kind>
    bool ProduceBlocksOf(unsigned char*& output, int blocks);

    WaveFormat m_format;
    int m_blockAlign = 0;
    int m_version = 0;
    CSamplePrep m_prep;
    std::unique_ptr<CUnBitArray> m_unBitArray;
    std::unique_ptr<IPredictorDecompress> m_predictorX;
    std::unique_ptr<IPredictorDecompress> m_predictorY;
    CoderAdaptState m_stateX = {};
    CoderAdaptState m_stateY = {};
    int m_frameBlocks = 0;
    int m_blocksDone = 0;
    uint32_t m_crc = 0;
    uint32_t m_storedCrc = 0;
    uint32_t m_frameFlags = 0;
    bool m_damaged = false;
    int m_failedBlock = -1;
};
