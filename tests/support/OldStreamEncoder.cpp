// Older frame streams for the decoder's tests: each frame is coded with the
// library's range coder into a scratch buffer and appended in stream order,
// shortened by its last two closing bytes where the version ends frames early.
#include "support/OldStreamEncoder.h"

#include "codec/SamplePrep.h"
#include "encoder/BitArrayWriter.h"
#include "encoder/PredictorCompress.h"

namespace qortest {

namespace {

const int LAST_VERSION_WITH_SINGLE_INPUT = 3949;
const int LAST_VERSION_WITH_SHORT_FRAME_END = 3950;

// Keeps the low 32 bits, so sums that leave the int32_t range wrap around instead of being
// undefined.
int32_t Wrap(int64_t v) {
    return static_cast<int32_t>(static_cast<uint32_t>(v));
}

// One channel's residual source, whichever generation codes it.
class CChannelCoder {
public:
    // Exactly one of the two pointers is set here and stays set, which lets ToResidual test m_old
    // alone.
    CChannelCoder(int version, int level) {
        if (version <= LAST_VERSION_WITH_SINGLE_INPUT) {
            m_old.reset(new COldPredictorCompress(level));
        } else {
            m_current.reset(new CPredictorCompressNormal(level));
        }
        Restart();
    }
    void Restart() {
        if (m_old) m_old->Restart();
        if (m_current) m_current->Restart();
    }
    // The older predictor takes one input, so b has no effect on it.
    int32_t ToResidual(int32_t a, int32_t b) {
        return m_old ? m_old->ToResidual(a) : m_current->ToResidual(a, b);
    }

private:
    std::unique_ptr<COldPredictorCompress> m_old;
    std::unique_ptr<IPredictorCompress> m_current;
};

}  // namespace

// The window's 512 is the same number ToResidual counts to before it recenters; the two must
// change together.
COldPredictorCompress::COldPredictorCompress(int level) : m_history(512, 8) {
    BuildFilterStages(level, m_stages);
    Restart();
}

void COldPredictorCompress::Restart() {
    ResetFilterStages(m_stages);
    m_history.Clear();
    const int32_t start[4] = {360, 317, -109, 98};
    for (int i = 0; i < 4; ++i) m_a[i] = start[i];
    m_lastA = 0;
    m_steps = 0;
}

int32_t COldPredictorCompress::ToResidual(int32_t a) {
    // Recentering has to come before this step touches the window, as the 512 advances since the
    // last one were unchecked.
    if (m_steps == 512) {
        m_history.Recenter();
        m_steps = 0;
    }
    // First-order filter that subtracts 31/32 of the previous input: a = 100 after 64 gives 100 -
    // (1984 >> 5) = 38.
    int32_t filtered = Wrap(int64_t(a) - (Wrap(int64_t(m_lastA) * 31) >> 5));
    m_lastA = a;

    // The newest past value and three successive differences. Slot 0 is not filled yet, so index
    // -1 is the previous step's value.
    int32_t d[4] = {m_history[-1], Wrap(int64_t(m_history[-1]) - m_history[-2]),
                    Wrap(int64_t(m_history[-2]) - m_history[-3]),
                    Wrap(int64_t(m_history[-3]) - m_history[-4])};
    // Summed unsigned so that overflow wraps; the sum turns signed again before the shift.
    uint32_t sum = 0;
    for (int i = 0; i < 4; ++i) sum += static_cast<uint32_t>(m_a[i]) * static_cast<uint32_t>(d[i]);
    int32_t r = Wrap(int64_t(filtered) - (static_cast<int32_t>(sum) >> 9));
    // The filtered input is stored, not the residual, because the prediction is made from past
    // filtered values.
    m_history[0] = filtered;

    // Weights move by one step according to the signs of the residual and of each difference; a
    // zero residual leaves them alone. This uses r as it stands before the filter stages change
    // it.
    if (r > 0) {
        for (int i = 0; i < 4; ++i) m_a[i] += d[i] >= 0 ? 1 : -1;
    } else if (r < 0) {
        for (int i = 0; i < 4; ++i) m_a[i] -= d[i] >= 0 ? 1 : -1;
    }
    m_history.AdvanceUnchecked();
    ++m_steps;

    for (auto& stage : m_stages) {
        if (stage) r = stage->Analyze(r);
    }
    return r;
}

COldStreamEncoder::COldStreamEncoder(int version, int level) : m_version(version), m_level(level) {}

COldStreamEncoder::~COldStreamEncoder() = default;

// Coders and adaptation states are new for each frame, so no frame depends on the one before it.
void COldStreamEncoder::AddFrame(uint32_t crcWord, uint32_t flags, const int32_t* x,
                                 const int32_t* y, int blocks) {
    CMemoryIO scratch;
    CBitArrayWriter writer(&scratch);
    CChannelCoder coderX(m_version, m_level);
    CChannelCoder coderY(m_version, m_level);
    CoderAdaptState stateX;
    CoderAdaptState stateY;
    CBitArrayWriter::ResetAdaptState(&stateX);
    CBitArrayWriter::ResetAdaptState(&stateY);

    writer.WriteWord32(crcWord);
    if (crcWord & FRAME_FLAGS_PRESENT) writer.WriteWord32(flags);
    writer.StartRangeCoder();

    const uint32_t bothZero = FRAME_FLAG_CHANNEL1_ZERO | FRAME_FLAG_CHANNEL2_ZERO;
    if (y == nullptr) {
        // For mono the second channel's flag alone marks silence.
        if (!(flags & FRAME_FLAG_CHANNEL2_ZERO)) {
            for (int i = 0; i < blocks; ++i)
                writer.EncodeResidual(coderX.ToResidual(x[i], 0), &stateX);
        }
    } else if ((flags & bothZero) == bothZero) {
        // silence: nothing coded
    } else if (flags & FRAME_FLAG_CHANNELS_EQUAL) {
        for (int i = 0; i < blocks; ++i) writer.EncodeResidual(coderX.ToResidual(x[i], 0), &stateX);
    } else if (m_version <= LAST_VERSION_WITH_SINGLE_INPUT) {
        for (int i = 0; i < blocks; ++i) {
            writer.EncodeResidual(coderX.ToResidual(x[i], 0), &stateX);
            writer.EncodeResidual(coderY.ToResidual(y[i], 0), &stateY);
        }
    } else {
        // Y goes first and sees only the previous X, then X sees the current Y. A decoder reading
        // in this order already has both inputs; swapping the calls would ask it for a value it
        // has not decoded.
        for (int i = 0; i < blocks; ++i) {
            writer.EncodeResidual(coderY.ToResidual(y[i], i > 0 ? x[i - 1] : 0), &stateY);
            writer.EncodeResidual(coderX.ToResidual(x[i], y[i]), &stateX);
        }
    }
    writer.FinishRangeCoder();

    // The scratch stream starts at a word boundary: its stream order is
    // that of the file with each word's bytes reversed.
    size_t frameBytes = scratch.bytes().size() + writer.GetBitPosition() / 8;
    // The length above adds the bytes already in scratch to those still pending in the writer, so
    // it is taken before this flush.
    writer.EmitToOutput(true);
    const Bytes& stored = scratch.bytes();
    if (m_version <= LAST_VERSION_WITH_SHORT_FRAME_END) frameBytes -= 2;
    // Offsets count bytes and need not be multiples of four, since frames follow each other
    // without padding.
    m_frameStarts.push_back(static_cast<uint32_t>(m_stream.size()));
    // Undoes the byte order within each word: i = 0, 1, 2, 3 reads stored 3, 2, 1, 0, and i = 4
    // reads stored 7.
    for (size_t i = 0; i < frameBytes; ++i) m_stream.push_back(stored[i / 4 * 4 + 3 - i % 4]);
}

}  // namespace qortest
