// CBitArrayWriter: the carry-deferring range coder, the adaptive two-part
// residual code and the buffer that holds the stream until it is written.
// The buffer holds the stream bytes in order; the output takes them in words
// of four, each written little-endian with the first byte on top.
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
// A raw word may need two buffer words; above this the buffer is emptied.
const uint32_t WORD_FLUSH_BITS = 16376;
inline void StoreBigEndian(unsigned char* to, uint32_t value) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    value = __builtin_bswap32(value);
#endif
    std::memcpy(to, &value, 4);
}

uint32_t BitLength(uint32_t value) {
    return value == 0 ? 0 : 32 - static_cast<uint32_t>(__builtin_clz(value));
}

}  // namespace

CBitArrayWriter::CBitArrayWriter(CIO* output)
    : m_words(new uint32_t[BUFFER_WORDS]()),
      m_bytes(reinterpret_cast<unsigned char*>(m_words.get())),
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
    if (m_streamOrder) return WriteExactly(m_output, m_bytes, count * 4);
    uint32_t chunk[256];
    for (uint32_t done = 0; done < count;) {
        const uint32_t n = count - done < 256 ? count - done : 256;
        // Four stream bytes in order are a big-endian word; the file takes
        // it little-endian, so each group of four is reversed, on any host.
        std::memcpy(chunk, m_bytes + 4 * done, 4 * n);
        for (uint32_t i = 0; i < n; ++i) chunk[i] = __builtin_bswap32(chunk[i]);
        int error = WriteExactly(m_output, chunk, n * 4);
        if (error != ERROR_SUCCESS) return error;
        done += n;
    }
    return ERROR_SUCCESS;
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
        std::memset(m_bytes, 0, (complete + 1) * 4);
        m_bitPosition = 0;
        return ERROR_SUCCESS;
    }
    int error = WriteWords(complete);
    if (error != ERROR_SUCCESS) return error;
    if (complete == 0) return ERROR_SUCCESS;
    if (complete < BUFFER_WORDS) {
        std::memcpy(m_bytes, m_bytes + 4 * complete, 4);
    } else {
        std::memset(m_bytes, 0, 4);
    }
    uint32_t dirty = complete < BUFFER_WORDS ? complete : BUFFER_WORDS - 1;
    std::memset(m_bytes + 4, 0, dirty * 4);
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
    m_bytes[m_bitPosition / 8] = static_cast<unsigned char>(byte);
    m_bitPosition += 8;
}

// The deferred bytes after the pending byte: their number has no bound, so
// the buffer is emptied as often as the run needs.
void CBitArrayWriter::EmitRun(uint32_t byte, uint32_t count) {
    while (count != 0) {
        if (m_bitPosition >= BUFFER_BITS && !MakeRoom()) return;
        uint32_t room = (BUFFER_BITS - m_bitPosition) / 8;
        uint32_t n = count < room ? count : room;
        // The buffer is zero past the position, so a run of zeros is skipped.
        if (byte != 0) std::memset(m_bytes + m_bitPosition / 8, static_cast<int>(byte), n);
        m_bitPosition += 8 * n;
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

inline CBitArrayWriter::Registers CBitArrayWriter::Load() const {
    const uint32_t deferred = m_pendingCount != 0 ? uint32_t(DEFERRED_FLAG) : 0u;
    return Registers{m_low, m_range, m_bytes + m_bitPosition / 8, m_pendingByte | deferred};
}

inline void CBitArrayWriter::Store(const Registers& r) {
    m_low = r.low;
    m_range = r.range;
    m_bitPosition = static_cast<uint32_t>(r.next - m_bytes) * 8;
    m_pendingByte = static_cast<uint8_t>(r.pending);
}

// The rare normalisations: a byte that a later carry may still change, or
// deferred bytes. Through the members, so that the caller's registers never
// need an address. A long run may leave the buffer nearly full: it is
// emptied, so that the rest of the residual finds its room.
inline void CBitArrayWriter::NormalizeCarefully(Registers& r) {
    Store(r);
    NormalizeSlow();
    if (m_bitPosition > RESIDUAL_FLUSH_BITS && !MakeRoom()) {
        // The failed write is reported later; the stream is lost anyway.
        std::memset(m_bytes, 0, BUFFER_WORDS * 4);
        m_bitPosition = 0;
    }
    r = Load();
}

// Without a branch on the number of bytes, which would be mispredicted about
// once a residual: the bytes that leave low (at most three, since the range
// is at least 2^7 here) are counted from the range's leading zeros, and the
// pending byte with the carry added, followed by all but the last of them,
// is stored in one go; the last becomes the pending byte. Only a byte of
// 0xFF in low or deferred bytes take the careful way. The buffer's end needs
// no test here: a residual starts with at least 16 bytes of room, and the
// at most ten bytes that it moves out, with the three that the last store
// writes beyond them, fit.
inline void CBitArrayWriter::Normalize(Registers& r) {
    // range - 1 < 2^23, 2^15, 2^7: 9, 17 or 25 leading zeros and more.
    const uint32_t shift = (static_cast<uint32_t>(__builtin_clz(r.range - 1)) - 1) & 0x18u;
    const uint32_t moving = static_cast<uint32_t>(shift != 0);
    const uint32_t lowBytes = (r.low >> 7) & 0xFFFFFFu;
    const uint32_t notFF = lowBytes ^ 0xFFFFFFu;  // a zero byte where low has 0xFF
    const uint32_t hasFF = ((notFF - 0x010101u) & lowBytes & 0x808080u) != 0;
    if (__builtin_expect((hasFF & moving) | (r.pending >> 8), 0)) {
        NormalizeCarefully(r);
        return;
    }
    const uint32_t carry = (r.low >> 31) & moving;
    const uint32_t sequence = ((r.pending + carry) << 24) | lowBytes;
    // Four bytes stored whatever the count: past the written ones they are
    // the zeros that the buffer holds there anyway.
    StoreBigEndian(r.next, sequence & static_cast<uint32_t>(~0ull << (32 - shift)));
    r.next += shift / 8;
    r.pending = (sequence >> (24 - shift)) & 0xFFu;
    r.range <<= shift;
    // Bit 31 (the carry) goes with the first byte out, and stays without one.
    r.low = (r.low << shift) & ~(moving << 31);
}

inline void CBitArrayWriter::EncodeSymbol(Registers& r, uint32_t symbol) {
    Normalize(r);
    const uint32_t scale = r.range >> MODEL_SHIFT;
    r.low += scale * OverflowCumulative[symbol];
    r.range = scale * OverflowFrequencies[symbol];
}

inline void CBitArrayWriter::EncodeDirect(Registers& r, uint32_t value, uint32_t bits) {
    Normalize(r);
    r.range >>= bits;
    r.low += r.range * value;
}

inline void CBitArrayWriter::Code(Registers& r, int32_t residual, CoderAdaptState& state) {
    // 0, 1, -1, 2, -2 ... become 0, 1, 2, 3, 4 ...
    // Without a branch: the sign of a residual is a coin toss.
    const uint32_t negative = static_cast<uint32_t>(residual >> 31);
    const uint32_t u = ((2u * static_cast<uint32_t>(residual)) ^ negative) - negative -
                       static_cast<uint32_t>(residual > 0);

    const uint32_t param = static_cast<uint32_t>(state.param);
    const uint32_t width = param - static_cast<uint32_t>(param != 0);
    uint32_t accumulator = state.accumulator;
    accumulator = accumulator + (u + 1) / 2 - (accumulator + 16) / 32;
    state.param = NextCoderParam(state.param, accumulator);
    state.accumulator = accumulator;

    uint32_t extra;
    uint32_t extraBits;
    uint32_t overflow = u >> width;
    if (overflow <= LARGEST_PLAIN_OVERFLOW) {
        EncodeSymbol(r, overflow);
        extra = u & ((1u << width) - 1u);
        extraBits = width;
    } else {
        EncodeSymbol(r, OVERFLOW_ESCAPE);
        extraBits = BitLength(u);
        EncodeDirect(r, extraBits, ESCAPE_LENGTH_BITS);
        extra = u;
    }
    if (extraBits <= MAX_DIRECT_BITS) {
        EncodeDirect(r, extra, extraBits);
    } else {
        EncodeDirect(r, extra & 0xFFFFu, MAX_DIRECT_BITS);
        EncodeDirect(r, extra >> MAX_DIRECT_BITS, extraBits - MAX_DIRECT_BITS);
    }
}

// Before each residual: a failed write stops the coding, and a buffer that
// may not hold one more residual is emptied first.
inline bool CBitArrayWriter::MakeRoomBetweenResiduals(Registers& r) {
    if (m_deferredError != ERROR_SUCCESS) return false;
    if (r.next > m_bytes + RESIDUAL_FLUSH_BITS / 8) {
        Store(r);
        const int error = EmitToOutput(false);
        if (error != ERROR_SUCCESS) {
            m_deferredError = error;
            return false;
        }
        r.next = m_bytes + m_bitPosition / 8;
    }
    return true;
}

int CBitArrayWriter::EncodeResidual(int32_t residual, CoderAdaptState* state) {
    return EncodeResiduals(&residual, 1, state);
}

int CBitArrayWriter::EncodeResiduals(const int32_t* residuals, int count, CoderAdaptState* state) {
    Registers r = Load();
    CoderAdaptState s = *state;
    for (int i = 0; i < count && MakeRoomBetweenResiduals(r); ++i) Code(r, residuals[i], s);
    Store(r);
    *state = s;
    return m_deferredError;
}

int CBitArrayWriter::EncodeResidualPairs(const int32_t* first, const int32_t* second, int count,
                                         CoderAdaptState* firstState,
                                         CoderAdaptState* secondState) {
    Registers r = Load();
    CoderAdaptState s1 = *firstState;
    CoderAdaptState s2 = *secondState;
    for (int i = 0; i < count && MakeRoomBetweenResiduals(r); ++i) {
        Code(r, first[i], s1);
        if (!MakeRoomBetweenResiduals(r)) break;
        Code(r, second[i], s2);
    }
    Store(r);
    *firstState = s1;
    *secondState = s2;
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
    StoreBigEndian(m_bytes + m_bitPosition / 8, value);
    m_bitPosition += 32;
    return ERROR_SUCCESS;
}

int CBitArrayWriter::WriteBytes(const unsigned char* bytes, uint32_t count) {
    while (count > 0) {
        if (m_deferredError != ERROR_SUCCESS) return m_deferredError;
        if (m_bitPosition >= BUFFER_BITS && !MakeRoom()) return m_deferredError;
        const uint32_t room = (BUFFER_BITS - m_bitPosition) / 8;
        const uint32_t n = count < room ? count : room;
        std::memcpy(m_bytes + m_bitPosition / 8, bytes, n);
        m_bitPosition += 8 * n;
        bytes += n;
        count -= n;
    }
    return m_deferredError;
}
