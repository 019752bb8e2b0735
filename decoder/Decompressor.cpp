// The decompressor: positions the range decoder on frames through the seek
// table, turns residuals back into PCM blocks, checks each frame's CRC and
// re-synchronises on the next frame after damage.
#include "decoder/Decompressor.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <vector>

#include "decoder/PredictorDecompress.h"
#include "decoder/UnBitArray.h"
#include "format/FileLayout.h"
#include "format/Info.h"
#include "format/LayoutCheck.h"
#include "format/MetaTag.h"

namespace {

bool IsDecodableFormat(const WaveFormat& format, int blockAlign) {
    const int channels = format.channels;
    const int bits = format.bitsPerSample;
    if (channels != 1 && channels != 2) return false;
    if (bits != 8 && bits != 16 && bits != 24) return false;
    return blockAlign == channels * (bits / 8);
}

int ClampToInt(int64_t value) {
    return static_cast<int>(std::max<int64_t>(INT_MIN, std::min<int64_t>(INT_MAX, value)));
}

}  // namespace

CVEQDecompress::CVEQDecompress(int* errorCode, std::unique_ptr<CVEQInfo> info, int startBlock,
                               int finishBlock)
    : m_info(std::move(info)) {
    int error = 0;
    if (!m_info) {
        error = ERROR_BAD_PARAMETER;
    } else if (m_info->QueryInfo(InfoVersion) < VEQ_OLDEST_DECODED_VERSION) {
        error = ERROR_UNDEFINED;
    } else {
        m_info->QueryInfo(InfoWaveFormat, reinterpret_cast<intptr_t>(&m_format));
        m_blockAlign = m_info->QueryInfo(InfoBlockAlign);
        m_version = m_info->QueryInfo(InfoVersion);
        m_blocksPerFrame = m_info->QueryInfo(InfoBlocksPerFrame);
        m_frameCount = m_info->QueryInfo(InfoFrameCount);
        // A header may claim any channel count or width; joining blocks of
        // such a format would write nothing while the caller counts bytes.
        if (!IsDecodableFormat(m_format, m_blockAlign) || m_blocksPerFrame <= 0)
            error = ERROR_INVALID_INPUT_FILE;

        const int blockCount = std::max(0, m_info->QueryInfo(InfoBlockCount));
        m_startBlock = startBlock < 0 ? 0 : std::min(startBlock, blockCount);
        m_finishBlock = (finishBlock < 0 || finishBlock >= blockCount) ? blockCount : finishBlock;
        m_isRange = m_startBlock != 0 || m_finishBlock != blockCount;
        // A link file's tag is the link file's, so where the image's
        // trailer starts is not known through it.
        m_checksTrailer = startBlock < 0 && finishBlock < 0;
        if (error == 0 && !m_isRange) error = CheckParts();
    }
    if (errorCode) *errorCode = error;
}

int CVEQDecompress::CheckParts() {
    if (!(m_info->QueryInfo(InfoFormatFlags) & HEADER_FLAG_SYNTH_WAV_HEADER)) {
        const int bytes = m_info->QueryInfo(InfoWavHeaderBytes);
        if (bytes < 0) return ERROR_INVALID_INPUT_FILE;
        std::vector<unsigned char> header(static_cast<size_t>(bytes) + 1);
        if (m_info->QueryInfo(InfoWavHeaderData, reinterpret_cast<intptr_t>(header.data()),
                              bytes) != 0) {
            return ERROR_INVALID_INPUT_FILE;
        }
        const int result = CheckStoredWavHeader(
            header.data(), bytes, m_format.channels, static_cast<int>(m_format.sampleRate),
            m_format.bitsPerSample, m_info->QueryInfo(InfoWavDataBytes));
        if (result != 0) return result;
    }
    if (!m_checksTrailer) return 0;
    CMetaTag* tag = m_info->GetTag();
    m_trailerStart = static_cast<int64_t>(m_info->QueryInfo(InfoFileBytes)) -
                     (tag ? tag->TagSpanBytes() : 0) - m_info->QueryInfo(InfoWavTrailerBytes);
    const bool fits =
        FrameRegionFits(m_info->QueryInfo(InfoFrameStartByte, 0),
                        m_info->QueryInfo(InfoFrameStartByte, m_frameCount - 1), m_trailerStart);
    return fits ? 0 : ERROR_INVALID_INPUT_FILE;
}

bool CVEQDecompress::FrameEndFitsNext(int frame) {
    const bool last = frame == m_frameCount - 1;
    if (last && !m_checksTrailer) return true;
    const int64_t next = last ? m_trailerStart : m_info->QueryInfo(InfoFrameStartByte, frame + 1);
    return FrameEndFits(m_version, m_info->QueryInfo(InfoFrameStartByte, 0),
                        m_unBitArray->GetStreamPosition(), next, last);
}

CVEQDecompress::~CVEQDecompress() = default;

CIO* CVEQDecompress::GetFileIO() {
    return m_info ? m_info->GetFileIO() : nullptr;
}

CMetaTag* CVEQDecompress::GetTag() {
    return m_info ? m_info->GetTag() : nullptr;
}

int CVEQDecompress::InitializeDecoder() {
    if (m_initialized) return 0;
    const int level = m_info->QueryInfo(InfoLevel);
    // Built before the flag is set: a failure here leaves no half-built
    // decoder, and nothing thrown leaves the interface (an unsupported level
    // throws from the predictors).
    try {
        auto unBitArray = std::make_unique<CUnBitArray>(this, m_version);
        std::unique_ptr<IPredictorDecompress> x, y;
        if (m_version <= 3949) {
            x = std::make_unique<CPredictorDecompressNormal3930to3950>(level);
            y = std::make_unique<CPredictorDecompressNormal3930to3950>(level);
        } else {
            x = std::make_unique<CPredictorDecompress3950toCurrent>(level);
            y = std::make_unique<CPredictorDecompress3950toCurrent>(level);
        }
        m_unBitArray = std::move(unBitArray);
        m_predictorX = std::move(x);
        m_predictorY = std::move(y);
    } catch (const std::bad_alloc&) {
        return ERROR_INSUFFICIENT_MEMORY;
    } catch (...) {
        return ERROR_INVALID_INPUT_FILE;
    }
    m_initialized = true;
    return SeekToBlock(0);
}

int CVEQDecompress::PositionAtFrame(int frame) {
    // The stream's word grid starts at frame 0, so a frame may begin inside a
    // word: load from the word boundary before it and start that many bytes in.
    const int position = m_info->QueryInfo(InfoFrameStartByte, frame);
    const int64_t distance =
        static_cast<int64_t>(position) - m_info->QueryInfo(InfoFrameStartByte, 0);
    const int lane = static_cast<int>(((distance % 4) + 4) % 4);
    return m_unBitArray->SeekToBit(position - lane, static_cast<uint32_t>(lane * 8));
}

int CVEQDecompress::SeekToBlock(int block) {
    const int init = InitializeDecoder();
    if (init != 0) return init;

    int64_t target = static_cast<int64_t>(block) + m_startBlock;
    if (target >= m_finishBlock) target = static_cast<int64_t>(m_finishBlock) - 1;
    if (target < m_startBlock) target = m_startBlock;
    const int frame = static_cast<int>(target / m_blocksPerFrame);
    const int skip = static_cast<int>(target % m_blocksPerFrame);

    m_currentFrame = frame;
    m_blocksInFrame = 0;
    const int positioned = PositionAtFrame(frame);
    if (positioned != 0) return positioned;

    std::vector<unsigned char> scratch;
    try {
        scratch.resize(static_cast<size_t>(skip) * static_cast<size_t>(m_blockAlign));
    } catch (...) {
        return ERROR_INSUFFICIENT_MEMORY;
    }
    // The frame is decoded from its start; the blocks before the target are
    // thrown away but still run through the frame's CRC.
    m_currentBlock = static_cast<int>(target) - skip;
    int retrieved = 0;
    const int skipped = ReadBlocks(scratch.data(), skip, &retrieved);
    if (retrieved < skip) return ERROR_UNDEFINED;
    m_currentBlock = static_cast<int>(target);
    // Damage passed over on the way is reported here, since the frame's later
    // blocks come out as silence without a report of their own.
    return skipped != 0 ? ERROR_UNDEFINED : 0;
}

int CVEQDecompress::ReadBlocks(unsigned char* buffer, int blocks, int* blocksRetrieved) {
    if (blocksRetrieved) *blocksRetrieved = 0;
    const int init = InitializeDecoder();
    if (init != 0) return init;

    int n = std::min(blocks, m_finishBlock - m_currentBlock);
    if (n < 0) n = 0;
    if (n > 0 && !buffer) return ERROR_BAD_PARAMETER;
    const int result = DecodeBlocks(buffer, n);
    m_currentBlock += n;
    if (blocksRetrieved) *blocksRetrieved = n;
    return result;
}

void CVEQDecompress::OpenFrame() {
    m_crc = 0xFFFFFFFFu;
    m_storedCrc = m_unBitArray->DecodeWord(0);
    m_frameFlags = 0;
    if (m_storedCrc & FRAME_FLAGS_PRESENT) m_frameFlags = m_unBitArray->DecodeWord(0);
    m_storedCrc &= ~static_cast<uint32_t>(FRAME_FLAGS_PRESENT);

    m_predictorX->Restart();
    m_predictorY->Restart();
    m_unBitArray->ResetAdaptState(&m_stateX);
    m_unBitArray->ResetAdaptState(&m_stateY);
    m_unBitArray->StartRangeDecoder();
    m_frameError = false;

    // Every frame is checked once decoded to its own end, the short last one
    // included. A count the header cannot mean falls back to a full frame.
    m_frameBlocks = m_info->QueryInfo(InfoBlocksInFrame, m_currentFrame);
    if (m_frameBlocks <= 0 || m_frameBlocks > m_blocksPerFrame) m_frameBlocks = m_blocksPerFrame;
}

int CVEQDecompress::CloseFrame() {
    const int frame = m_currentFrame;
    m_blocksInFrame = 0;
    m_currentFrame += 1;
    int result = 0;
    if (!m_frameError) {
        m_unBitArray->FinishRangeDecoder();
        const uint32_t crc = (~m_crc) >> 1;
        if (crc != m_storedCrc) {
            m_frameError = true;
            result = ERROR_UNDEFINED;
        } else if (!FrameEndFitsNext(frame)) {
            // The audio is right, but the seek table or the trailer's place
            // disagrees with where the frame ended.
            result = ERROR_UNDEFINED;
        }
    }
    // After damage the stream position is unknown: resume at the next frame's
    // recorded start. After a good frame the stream simply continues.
    if (m_frameError && m_currentFrame < m_frameCount) PositionAtFrame(m_currentFrame);
    return result;
}

namespace {

// The kinds of frame: silent (or already damaged), one channel coded, or two.
enum FrameKind { FRAME_SILENT, FRAME_SINGLE, FRAME_PAIR_OLD, FRAME_PAIR };

// Blocks decoded before they are joined into PCM: small enough for the
// stack, large enough that the join and its CRC run over long stretches.
const int SLICE_BLOCKS = 512;

}  // namespace

template <class Predictor, int Kind>
void CVEQDecompress::ProduceBlocksOf(unsigned char*& output, int blocks) {
    int32_t x[SLICE_BLOCKS];
    int32_t y[SLICE_BLOCKS];
    if (Kind == FRAME_SILENT || Kind == FRAME_SINGLE) std::memset(y, 0, sizeof y);
    if (Kind == FRAME_SILENT) std::memset(x, 0, sizeof x);

    CUnBitArray& in = *m_unBitArray;
    Predictor& px = static_cast<Predictor&>(*m_predictorX);
    Predictor& py = static_cast<Predictor&>(*m_predictorY);
    while (blocks > 0) {
        const int n = std::min(blocks, static_cast<int>(SLICE_BLOCKS));
        if constexpr (Kind == FRAME_SINGLE) {
            for (int i = 0; i < n; ++i) x[i] = in.DecodeResidual(&m_stateX);
            px.FromResiduals(x, n);
        } else if constexpr (Kind == FRAME_PAIR_OLD) {
            for (int i = 0; i < n; ++i) {
                x[i] = px.FromResidual(in.DecodeResidual(&m_stateX), 0);
                y[i] = py.FromResidual(in.DecodeResidual(&m_stateY), 0);
            }
        } else if constexpr (Kind == FRAME_PAIR) {
            // The residuals come first: the range decoder does not depend on
            // the reconstructed values.
            for (int i = 0; i < n; ++i) {
                y[i] = in.DecodeResidual(&m_stateY);
                x[i] = in.DecodeResidual(&m_stateX);
            }
            Predictor::FromResidualPairs(py, px, y, x, n);
        }
        const int written = m_prep.JoinBlocks(x, y, n, &m_format, output, &m_crc);
        output += static_cast<ptrdiff_t>(written) * m_blockAlign;
        m_blocksInFrame += written;
        // A 16-bit stereo block out of range: nothing of it was written.
        if (written < n) throw int(-2);
        blocks -= n;
    }
}

void CVEQDecompress::ProduceBlocks(unsigned char*& output, int blocks) {
    const bool stereo = m_format.channels == 2;
    const bool bothZero =
        (m_frameFlags & FRAME_FLAG_CHANNEL1_ZERO) && (m_frameFlags & FRAME_FLAG_CHANNEL2_ZERO);
    FrameKind kind;
    if (m_frameError) {
        kind = FRAME_SILENT;
    } else if (!stereo) {
        kind = (m_frameFlags & FRAME_FLAG_CHANNEL2_ZERO) ? FRAME_SILENT : FRAME_SINGLE;
    } else if (bothZero) {
        kind = FRAME_SILENT;
    } else if (m_frameFlags & FRAME_FLAG_CHANNELS_EQUAL) {
        kind = FRAME_SINGLE;
    } else {
        kind = m_version <= 3949 ? FRAME_PAIR_OLD : FRAME_PAIR;
    }

    // The generation is fixed by the stream version, so the predictors'
    // concrete type is known here and their calls need no table.
    using Old = CPredictorDecompressNormal3930to3950;
    using Current = CPredictorDecompress3950toCurrent;
    const bool old = m_version <= 3949;
    switch (kind) {
        case FRAME_SILENT:
            // The predictors are not called, but are still viewed as their
            // own type.
            if (old) {
                ProduceBlocksOf<Old, FRAME_SILENT>(output, blocks);
            } else {
                ProduceBlocksOf<Current, FRAME_SILENT>(output, blocks);
            }
            break;
        case FRAME_SINGLE:
            if (old) {
                ProduceBlocksOf<Old, FRAME_SINGLE>(output, blocks);
            } else {
                ProduceBlocksOf<Current, FRAME_SINGLE>(output, blocks);
            }
            break;
        case FRAME_PAIR_OLD:
            ProduceBlocksOf<Old, FRAME_PAIR_OLD>(output, blocks);
            break;
        case FRAME_PAIR:
            ProduceBlocksOf<Current, FRAME_PAIR>(output, blocks);
            break;
    }
}

int CVEQDecompress::DecodeBlocks(unsigned char* output, int blocks) {
    if (blocks < 1) return 0;
    int remaining = blocks;
    int result = 0;
    while (remaining > 0) {
        if (m_blocksInFrame == 0) OpenFrame();
        const int pass = std::min(m_frameBlocks - m_blocksInFrame, remaining);
        const int before = m_blocksInFrame;
        try {
            ProduceBlocks(output, pass);
        } catch (...) {
            // The failed block is not written; the rest of the frame is owed
            // and comes out silent in the following passes.
            m_frameError = true;
            result = ERROR_UNDEFINED;
        }
        remaining -= m_blocksInFrame - before;
        if (m_blocksInFrame == m_frameBlocks && CloseFrame() != 0) result = ERROR_UNDEFINED;
    }
    return result;
}

int CVEQDecompress::MillisecondsOf(int64_t blocks) {
    const int sampleRate = m_info->QueryInfo(InfoSampleRate);
    if (sampleRate <= 0) return 0;
    return ClampToInt(static_cast<int64_t>(static_cast<double>(blocks) * 1000.0 / sampleRate));
}

int CVEQDecompress::RangeAverageKbps() {
    // The range's share of every frame it touches, in proportion to the
    // blocks it covers of that frame.
    const int lengthMs = MillisecondsOf(static_cast<int64_t>(m_finishBlock) - m_startBlock);
    if (lengthMs <= 0 || m_finishBlock <= m_startBlock) return 0;
    const int firstFrame = m_startBlock / m_blocksPerFrame;
    const int lastFrame = std::min((m_finishBlock - 1) / m_blocksPerFrame, m_frameCount - 1);
    int64_t bytes = 0;
    for (int frame = firstFrame; frame <= lastFrame; ++frame) {
        const int frameBytes = m_info->QueryInfo(InfoBytesInFrame, frame);
        const int frameBlocks = m_info->QueryInfo(InfoBlocksInFrame, frame);
        if (frameBytes <= 0 || frameBlocks <= 0) continue;
        const int64_t begin = static_cast<int64_t>(frame) * m_blocksPerFrame;
        const int64_t from = std::max<int64_t>(begin, m_startBlock);
        const int64_t to = std::min<int64_t>(begin + frameBlocks, m_finishBlock);
        if (to > from) bytes += static_cast<int64_t>(frameBytes) * (to - from) / frameBlocks;
    }
    return ClampToInt(bytes * 8 / lengthMs);
}

int CVEQDecompress::QueryInfo(int field, intptr_t parameter1, intptr_t parameter2) {
    if (!m_info) return -1;
    switch (field) {
        case DecodePositionBlocks:
            return m_currentBlock - m_startBlock;
        case DecodePositionMs:
            return MillisecondsOf(m_currentBlock);
        case DecodeTotalBlocks:
            return m_finishBlock - m_startBlock;
        case DecodeLengthMs:
            return MillisecondsOf(static_cast<int64_t>(m_finishBlock) - m_startBlock);
        case DecodeCurrentKbps:
            return m_info->QueryInfo(InfoFrameKbps, m_currentFrame);
        case DecodeAverageKbps:
            return m_isRange ? RangeAverageKbps() : m_info->QueryInfo(InfoAverageKbps);
        default:
            break;
    }
    if (m_isRange) {
        switch (field) {
            case InfoWavHeaderBytes:
                return CANONICAL_WAV_HEADER_BYTES;
            case InfoWavTrailerBytes:
                return 0;
            case InfoWavHeaderData: {
                unsigned char* destination = reinterpret_cast<unsigned char*>(parameter1);
                if (!destination || parameter2 < CANONICAL_WAV_HEADER_BYTES) return -1;
                WaveFormat format = {};
                QueryInfo(InfoWaveFormat, reinterpret_cast<intptr_t>(&format));
                const int64_t dataBytes =
                    (static_cast<int64_t>(m_finishBlock) - m_startBlock) * m_blockAlign;
                unsigned char header[CANONICAL_WAV_HEADER_BYTES];
                FillRiffHeader(header, ClampToInt(dataBytes), &format, 0);
                std::memcpy(destination, header, sizeof header);
                return 0;
            }
            case InfoWavTrailerData:
                return 0;
            default:
                break;
        }
    }
    return m_info->QueryInfo(field, parameter1, parameter2);
}
