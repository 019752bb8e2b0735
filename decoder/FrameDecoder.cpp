// The frame decoder: reads a frame's CRC and flags words, turns its residuals
// back into PCM blocks through the predictors of the stream's generation and
// checks the CRC once the frame has been decoded to its end.
#include "decoder/FrameDecoder.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "decoder/PredictorDecompress.h"
#include "decoder/UnBitArray.h"
#include "lib/ErrorCodes.h"

namespace {

// The kinds of frame: silent (or already damaged), one channel coded, or two.
enum FrameKind { FRAME_SILENT, FRAME_SINGLE, FRAME_PAIR_OLD, FRAME_PAIR };

// Blocks decoded before they are joined into PCM: small enough for the
// stack, large enough that the join and its CRC run over long stretches.
const int SLICE_BLOCKS = 512;

// The last version whose predictors take a single input.
const int LAST_SINGLE_INPUT_VERSION = 3949;

}  // namespace

CFrameDecoder::CFrameDecoder(CIO* stream, const WaveFormat& format, int version, int level)
    : m_format(format), m_blockAlign(format.blockAlign), m_version(version) {
    // Built before anything is kept: an unsupported level throws here.
    auto unBitArray = std::make_unique<CUnBitArray>(stream, version);
    if (version <= LAST_SINGLE_INPUT_VERSION) {
        m_predictorX = std::make_unique<CPredictorDecompressNormal3930to3950>(level);
        m_predictorY = std::make_unique<CPredictorDecompressNormal3930to3950>(level);
    } else {
        m_predictorX = std::make_unique<CPredictorDecompress3950toCurrent>(level);
        m_predictorY = std::make_unique<CPredictorDecompress3950toCurrent>(level);
    }
    m_unBitArray = std::move(unBitArray);
}

CFrameDecoder::~CFrameDecoder() = default;

int64_t CFrameDecoder::StreamPosition() const {
    return m_unBitArray->GetStreamPosition();
}

int CFrameDecoder::PositionAt(int64_t position, int64_t firstFrameStart) {
    m_blocksDone = 0;
    // The stream's word grid starts at frame 0, so a frame may begin inside a
    // word: load from the word boundary before it and start that many bytes in.
    const int64_t distance = position - firstFrameStart;
    const int lane = static_cast<int>(((distance % 4) + 4) % 4);
    return m_unBitArray->SeekToBit(static_cast<int>(position - lane),
                                   static_cast<uint32_t>(lane * 8));
}

void CFrameDecoder::Open(int blocks) {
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
    m_damaged = false;
    m_failedBlock = -1;
    m_frameBlocks = blocks;
    m_blocksDone = 0;
}

int CFrameDecoder::Close() {
    m_blocksDone = 0;
    if (m_damaged) return 0;
    m_unBitArray->FinishRangeDecoder();
    const uint32_t crc = (~m_crc) >> 1;
    if (crc == m_storedCrc) return 0;
    m_damaged = true;
    return ERROR_UNDEFINED;
}

int CFrameDecoder::Produce(unsigned char*& output, int blocks) {
    int remaining = std::min(blocks, m_frameBlocks - m_blocksDone);
    int result = 0;
    while (remaining > 0) {
        const int before = m_blocksDone;
        bool joined = false;
        try {
            joined = ProduceBlocks(output, remaining);
        } catch (...) {
            // Nothing in decoding allocates or throws; should it ever, the
            // frame is damaged like any other.
        }
        if (!joined) {
            // The failed block is not written; the rest of the frame is owed
            // and comes out silent.
            m_damaged = true;
            m_failedBlock = m_blocksDone;
            result = ERROR_UNDEFINED;
        }
        remaining -= m_blocksDone - before;
    }
    return result;
}

template <class Predictor, int Kind>
bool CFrameDecoder::ProduceBlocksOf(unsigned char*& output, int blocks) {
    using Current = CPredictorDecompress3950toCurrent;
    int32_t x[SLICE_BLOCKS];
    int32_t y[SLICE_BLOCKS];
    if (Kind == FRAME_SILENT || Kind == FRAME_SINGLE) std::memset(y, 0, sizeof y);
    if (Kind == FRAME_SILENT) std::memset(x, 0, sizeof x);

    CUnBitArray& in = *m_unBitArray;
    Predictor& px = static_cast<Predictor&>(*m_predictorX);
    Predictor& py = static_cast<Predictor&>(*m_predictorY);
    while (blocks > 0) {
        const int n = std::min(blocks, static_cast<int>(SLICE_BLOCKS));
        if constexpr (Kind == FRAME_SINGLE && std::is_same<Predictor, Current>::value) {
            CSignLmsFilter* stage = px.FusedStage();
            in.DecodeResiduals(&m_stateX, x, n, stage);
            px.FromResiduals(x, n, stage != nullptr);
        } else if constexpr (Kind == FRAME_SINGLE) {
            in.DecodeResiduals(&m_stateX, x, n);
            px.FromResiduals(x, n);
        } else if constexpr (Kind == FRAME_PAIR_OLD) {
            for (int i = 0; i < n; ++i) {
                x[i] = px.FromResidual(in.DecodeResidual(&m_stateX), 0);
                y[i] = py.FromResidual(in.DecodeResidual(&m_stateY), 0);
            }
        } else if constexpr (Kind == FRAME_PAIR) {
            // The residuals come first: the range decoder does not depend on
            // the reconstructed values.
            CSignLmsFilter* stageY = py.FusedStage();
            in.DecodeResidualPairs(&m_stateY, &m_stateX, y, x, n, stageY, px.FusedStage());
            Predictor::FromResidualPairs(py, px, y, x, n, stageY != nullptr);
        }
        const int written = m_prep.JoinBlocks(x, y, n, &m_format, output, &m_crc);
        output += static_cast<ptrdiff_t>(written) * m_blockAlign;
        m_blocksDone += written;
        // A 16-bit stereo block out of range: nothing of it was written.
        if (written < n) return false;
        blocks -= n;
    }
    return true;
}

bool CFrameDecoder::ProduceBlocks(unsigned char*& output, int blocks) {
    const bool stereo = m_format.channels == 2;
    const bool bothZero =
        (m_frameFlags & FRAME_FLAG_CHANNEL1_ZERO) && (m_frameFlags & FRAME_FLAG_CHANNEL2_ZERO);
    FrameKind kind;
    if (m_damaged) {
        kind = FRAME_SILENT;
    } else if (!stereo) {
        kind = (m_frameFlags & FRAME_FLAG_CHANNEL2_ZERO) ? FRAME_SILENT : FRAME_SINGLE;
    } else if (bothZero) {
        kind = FRAME_SILENT;
    } else if (m_frameFlags & FRAME_FLAG_CHANNELS_EQUAL) {
        kind = FRAME_SINGLE;
    } else {
        kind = m_version <= LAST_SINGLE_INPUT_VERSION ? FRAME_PAIR_OLD : FRAME_PAIR;
    }

    // The generation is fixed by the stream version, so the predictors'
    // concrete type is known here and their calls need no table.
    using Old = CPredictorDecompressNormal3930to3950;
    using Current = CPredictorDecompress3950toCurrent;
    const bool old = m_version <= LAST_SINGLE_INPUT_VERSION;
    switch (kind) {
        case FRAME_SILENT:
            // The predictors are not called, but are still viewed as their
            // own type.
            return old ? ProduceBlocksOf<Old, FRAME_SILENT>(output, blocks)
                       : ProduceBlocksOf<Current, FRAME_SILENT>(output, blocks);
        case FRAME_SINGLE:
            return old ? ProduceBlocksOf<Old, FRAME_SINGLE>(output, blocks)
                       : ProduceBlocksOf<Current, FRAME_SINGLE>(output, blocks);
        case FRAME_PAIR_OLD:
            return ProduceBlocksOf<Old, FRAME_PAIR_OLD>(output, blocks);
        case FRAME_PAIR:
            break;
    }
    return ProduceBlocksOf<Current, FRAME_PAIR>(output, blocks);
}
