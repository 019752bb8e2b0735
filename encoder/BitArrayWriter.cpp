// CBitArrayWriter: the carry-deferring range coder, the adaptive two-part
// residual code and the word buffer that holds the stream until it is
// written. Stream bytes go into each word from the top byte down; words
// reach the output little-endian.
#include "encoder/BitArrayWriter.h"

#include <cstring>

#include "lib/ErrorCodes.h"

namespace {

const uint32_t RANGE_TOP = 0x80000000u;
const uint32_t LOW_NO_CARRY_MAX = 0x7F7FFFFFu;
const uint32_t LOW_KEEP_MASK = 0x7FFFFF00u;
const uint32_t LOW_BYTE_SHIFT = 23;
const uint32_t MODEL_SHIFT = 16;  // the overflow model's total is 2^16
const uint32_t MAX_DIRECT_BITS = 16;
const uint32_t ESCAPE_LENGTH_BITS = 5;
const uint32_t LARGEST_PLAIN_OVERFLOW = 62;
const int32_t LARGEST_PARAM = 31;  // the threshold table has no entry past 31
// A raw word may need two buffer words; above this the buffer is emptied.
const uint32_t WORD_FLUSH_BITS = 16376;

uint32_t BitLength(uint32_t value) {
    return value == 0 ? 0 : 32 - static_cast<uint32_t>(__builtin_clz(value));
}

}  // namespace

CBitArrayWriter::CBitArrayWriter(CIO* output)
    : m_words(new uint32_t[BUFFER_WORDS]()),
      m_output(output),
      m_bitPosition(0),
      m_low(0),
      m_range(RANGE_TOP),
      m_pendingCount(0),
      m_pendingByte(0),
      m_deferredError(ERROR_SUCCESS) {}

CBitArrayWriter::~CBitArrayWriter() = default;

uint32_t CBitArrayWriter::GetBitPosition() const {
    return m_bitPosition;
}

void CBitArrayWriter::AlignToByte() {
    m_bitPosition = (m_bitPosition + 7) & ~7u;
}

void CBitArrayWriter::ResetAdaptState(CoderAdaptState* state) {
    state->param = CODER_START_PARAM;
    state->accumulator = CODER_START_ACCUMULATOR;
}

void CBitArrayWriter::StartRangeCoder() {
    AlignToByte();
    m_low = 0;
    m_range = RANGE_TOP;
    m_pendingByte = 0;
    m_pendingCount = 0;
}

int CBitArrayWriter::WriteWords(uint32_t count) {
    if (count == 0) return ERROR_SUCCESS;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    uint32_t chunk[256];
    for (uint32_t done = 0; done < count;) {
        uint32_t n = count - done < 256 ? count - done : 256;
        for (uint32_t i = 0; i < n; ++i) chunk[i] = __builtin_bswap32(m_words[done + i]);
        int error = WriteExactly(m_output, chunk, n * 4);
        if (error != ERROR_SUCCESS) return error;
        done += n;
    }
    return ERROR_SUCCESS;
#else
    return WriteExactly(m_output, m_words.get(), count * 4);
#endif
}

int CBitArrayWriter::EmitToOutput(bool final) {
    if (m_deferredError != ERROR_SUCCESS) return m_deferredError;
    uint32_t complete = m_bitPosition / 32;
    if (final) {
        // A completely full buffer has no partial word to close with: empty
        // it first, and the closing word is then the all-zero word 0.
        if (complete == BUFFER_WORDS) {
            int error = EmitToOutput(false);
            if (error != ERROR_SUCCESS) return error;
            complete = 0;
        }
        int error = WriteWords(complete + 1);
        if (error != ERROR_SUCCESS) return error;
        std::memset(m_words.get(), 0, (complete + 1) * sizeof(uint32_t));
        m_bitPosition = 0;
        return ERROR_SUCCESS;
    }
    int error = WriteWords(complete);
    if (error != ERROR_SUCCESS) return error;
    if (complete == 0) return ERROR_SUCCESS;
    m_words[0] = complete < BUFFER_WORDS ? m_words[complete] : 0;
    uint32_t dirty = complete < BUFFER_WORDS ? complete : BUFFER_WORDS - 1;
    std::memset(m_words.get() + 1, 0, dirty * sizeof(uint32_t));
    m_bitPosition %= 32;
    return ERROR_SUCCESS;
}

bool CBitArrayWriter::MakeRoom() {
    int error = EmitToOutput(false);
    if (error != ERROR_SUCCESS) {
        m_deferredError = error;
        return false;
    }
    return true;
}

void CBitArrayWriter::EmitByte(uint32_t byte) {
    if (m_bitPosition >= BUFFER_BITS && !MakeRoom()) return;
    m_words[m_bitPosition / 32] |= (byte & 0xFFu) << (24 - (m_bitPosition % 32));
    m_bitPosition += 8;
}

// The deferred bytes after the pending byte: their number has no bound, so
// the buffer is emptied as often as the run needs.
void CBitArrayWriter::EmitRun(uint32_t byte, uint32_t count) {
    while (count != 0) {
        if (m_bitPosition >= BUFFER_BITS && !MakeRoom()) return;
        uint32_t room = (BUFFER_BITS - m_bitPosition) / 8;
        uint32_t n = count < room ? count : room;
        if (byte != 0) {
            for (uint32_t i = 0; i < n; ++i) {
                m_words[m_bitPosition / 32] |= byte << (24 - (m_bitPosition % 32));
                m_bitPosition += 8;
            }
        } else {
            m_bitPosition += 8 * n;  // the buffer is zero there already
        }
        count -= n;
    }
}

void CBitArrayWriter::NormalizeSlow() {
    while (m_range <= NORMALIZE_RANGE) {
        if (m_low <= LOW_NO_CARRY_MAX) {
            EmitByte(m_pendingByte);
            EmitRun(0xFF, m_pendingCount);
            m_pendingCount = 0;
            m_pendingByte = static_cast<uint8_t>(m_low >> LOW_BYTE_SHIFT);
        } else if ((m_low & 0x80000000u) != 0) {
            EmitByte(m_pendingByte + 1u);
            EmitRun(0x00, m_pendingCount);
            m_pendingCount = 0;
            m_pendingByte = static_cast<uint8_t>(m_low >> LOW_BYTE_SHIFT);
        } else {
            ++m_pendingCount;  // the byte may still change by a carry
        }
        m_range <<= 8;
        m_low = (m_low << 8) & LOW_KEEP_MASK;
    }
}

void CBitArrayWriter::EncodeSymbol(uint32_t symbol) {
    Normalize();
    uint32_t r = m_range >> MODEL_SHIFT;
    m_low += r * OverflowCumulative[symbol];
    m_range = r * OverflowFrequencies[symbol];
}

void CBitArrayWriter::EncodeDirect(uint32_t value, uint32_t bits) {
    Normalize();
    m_range >>= bits;
    m_low += m_range * value;
}

int CBitArrayWriter::EncodeResidual(int32_t residual, CoderAdaptState* state) {
    if (m_deferredError != ERROR_SUCCESS) return m_deferredError;
    if (m_bitPosition > RESIDUAL_FLUSH_BITS) {
        int error = EmitToOutput(false);
        if (error != ERROR_SUCCESS) return error;
    }

    // 0, 1, -1, 2, -2 ... become 0, 1, 2, 3, 4 ...
    uint32_t v = static_cast<uint32_t>(residual);
    uint32_t u = residual > 0 ? 2u * v - 1u : 0u - 2u * v;

    int32_t param = state->param;
    uint32_t width = param > 0 ? static_cast<uint32_t>(param - 1) : 0;
    uint32_t accumulator = state->accumulator;
    accumulator = accumulator + (u + 1) / 2 - (accumulator + 16) / 32;
    if (accumulator < ParamThresholds[param]) {
        --param;
    } else if (param < LARGEST_PARAM && accumulator >= ParamThresholds[param + 1]) {
        ++param;
    }
    state->param = param;
    state->accumulator = accumulator;

    uint32_t extra;
    uint32_t extraBits;
    uint32_t overflow = u >> width;
    if (overflow <= LARGEST_PLAIN_OVERFLOW) {
        EncodeSymbol(overflow);
        extra = u & ((1u << width) - 1u);
        extraBits = width;
    } else {
        EncodeSymbol(OVERFLOW_ESCAPE);
        extraBits = BitLength(u);
        EncodeDirect(extraBits, ESCAPE_LENGTH_BITS);
        extra = u;
    }
    if (extraBits <= MAX_DIRECT_BITS) {
        EncodeDirect(extra, extraBits);
    } else {
        EncodeDirect(extra & 0xFFFFu, MAX_DIRECT_BITS);
        EncodeDirect(extra >> MAX_DIRECT_BITS, extraBits - MAX_DIRECT_BITS);
    }
    return m_deferredError;
}

void CBitArrayWriter::FinishRangeCoder() {
    Normalize();
    uint32_t last = (m_low >> LOW_BYTE_SHIFT) + 1;
    if (last > 0xFF) {
        EmitByte(m_pendingByte + 1u);
        EmitRun(0x00, m_pendingCount);
    } else {
        EmitByte(m_pendingByte);
        EmitRun(0xFF, m_pendingCount);
    }
    m_pendingCount = 0;
    EmitByte(last);
    EmitRun(0x00, 3);
}

int CBitArrayWriter::WriteWord32(uint32_t value) {
    if (m_deferredError != ERROR_SUCCESS) return m_deferredError;
    if (m_bitPosition > WORD_FLUSH_BITS) {
        int error = EmitToOutput(false);
        if (error != ERROR_SUCCESS) return error;
    }
    uint32_t shift = m_bitPosition % 32;
    uint32_t word = m_bitPosition / 32;
    if (shift == 0) {
        m_words[word] = value;
    } else {
        m_words[word] |= value >> shift;
        m_words[word + 1] = value << (32 - shift);
    }
    m_bitPosition += 32;
    return ERROR_SUCCESS;
}

int CBitArrayWriter::WriteBytes(const unsigned char* bytes, uint32_t count) {
    if (m_deferredError != ERROR_SUCCESS) return m_deferredError;
    for (uint32_t i = 0; i < count; ++i) {
        EmitByte(bytes[i]);
        if (m_deferredError != ERROR_SUCCESS) return m_deferredError;
    }
    return ERROR_SUCCESS;
}
