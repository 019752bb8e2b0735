// Reading the compressed stream: the word buffer and its refills, raw bits,
// and the range decoder that inverts the residual coder of the encoder.
// Which frame to read and what the residuals mean is the decompressor's.
#include "decoder/UnBitArray.h"

#include <cstring>
#include <new>

#include "io/IO.h"
#include "lib/ErrorCodes.h"
#include "lib/qor.h"

namespace {

// Below this the range is renormalised by whole bytes.
const uint32_t RANGE_BOTTOM = 0x800000u;
// Room left at the end of the buffer for the bytes of one residual (at most
// five normalisations of three bytes each).
const uint32_t RESIDUAL_LOOKAHEAD_BITS = 512;
// Streams up to this version end each frame's range-coded part 16 bits
// before the end of the bytes the decoder has taken in.
const int LAST_VERSION_WITH_SHORT_FRAME_END = 3950;
const int MAX_PARAM = 31;
const uint32_t MAX_DIRECT_BITS = 31;

// The stream is stored as little-endian words, whatever the host's order.
inline void WordsFromLittleEndian(uint32_t* words, uint32_t count) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    for (uint32_t i = 0; i < count; ++i) words[i] = __builtin_bswap32(words[i]);
#else
    (void)words;
    (void)count;
#endif
}

}  // namespace

CUnBitArrayBase::~CUnBitArrayBase() = default;

uint32_t CUnBitArrayBase::GetBitIndex() const {
    return m_bitIndex;
}

int CUnBitArrayBase::InitBuffer(IVEQDecompress* owner, int bytes, int version) {
    if (owner == nullptr || bytes < MIN_BUFFER_BYTES) return ERROR_BAD_PARAMETER;
    uint32_t words = static_cast<uint32_t>(bytes) / 4;
    std::unique_ptr<uint32_t[]> buffer(new (std::nothrow) uint32_t[words]());
    if (!buffer) return ERROR_INSUFFICIENT_MEMORY;
    m_buffer = std::move(buffer);
    m_words = words;
    m_bytes = words * 4;
    m_bits = words * 32;
    m_version = version;
    m_owner = owner;
    m_bitIndex = 0;
    return ERROR_SUCCESS;
}

int CUnBitArrayBase::ReadWords(uint32_t firstWord) {
    CIO* io = m_owner->GetFileIO();
    if (io == nullptr) return ERROR_IO_READ;
    unsigned bytesRead = 0;
    if (io->Read(m_buffer.get() + firstWord, (m_words - firstWord) * 4, &bytesRead) != 0) {
        return ERROR_IO_READ;
    }
    // A short read at the end of the file leaves the tail stale; the frame
    // CRC catches a stream that runs into it.
    WordsFromLittleEndian(m_buffer.get() + firstWord, (bytesRead + 3) / 4);
    return ERROR_SUCCESS;
}

int CUnBitArrayBase::SeekToBit(int filePosition, uint32_t bitIndex) {
    if (!m_buffer) return ERROR_BAD_PARAMETER;
    // The position must lie in the buffer that is about to be loaded.
    m_bitIndex = bitIndex < m_bits ? bitIndex : m_bits - 32;
    if (filePosition != -1) {
        CIO* io = m_owner->GetFileIO();
        if (io == nullptr || io->Seek(filePosition, SEEK_FROM_START) != 0) return ERROR_IO_READ;
    }
    return ReadWords(0);
}

int CUnBitArrayBase::RefillBuffer() {
    if (!m_buffer) return ERROR_BAD_PARAMETER;
    // One word behind the read position stays in the buffer, so that the
    // 16-bit step back at the end of an older stream's frame never leaves it.
    uint32_t keepFrom = m_bitIndex / 32;
    if (keepFrom > 0) --keepFrom;
    if (keepFrom > m_words) keepFrom = m_words;
    if (keepFrom == 0) return ERROR_SUCCESS;
    std::memmove(m_buffer.get(), m_buffer.get() + keepFrom, (m_words - keepFrom) * 4);
    m_bitIndex -= keepFrom * 32;
    if (m_bitIndex >= m_bits) m_bitIndex %= 32;
    return ReadWords(m_words - keepFrom);
}

uint32_t CUnBitArrayBase::ReadBits(int count) {
    if (count <= 0 || !m_buffer) return 0;
    if (count > 32) count = 32;
    if (m_bitIndex + count >= m_bits) RefillBuffer();
    uint32_t word = m_bitIndex / 32;
    uint32_t offset = m_bitIndex % 32;
    uint32_t value = (m_buffer[word] << offset) >> (32 - count);
    if (offset + count > 32) value |= m_buffer[word + 1] >> (64 - offset - count);
    m_bitIndex += count;
    return value;
}

void CUnBitArrayBase::AlignToByte() {
    m_bitIndex = (m_bitIndex + 7) & ~7u;
}

void CUnBitArrayBase::DecodeArray(int32_t*, int) {}
uint32_t CUnBitArrayBase::DecodeWord(int) {
    return 0;
}
int32_t CUnBitArrayBase::DecodeResidual(CoderAdaptState*) {
    return 0;
}
void CUnBitArrayBase::ResetAdaptState(CoderAdaptState*) {}
void CUnBitArrayBase::StartRangeDecoder() {}
void CUnBitArrayBase::FinishRangeDecoder() {}

CUnBitArray::CUnBitArray(IVEQDecompress* owner, int version) {
    InitBuffer(owner, BUFFER_BYTES, version);
    m_refillThreshold = m_bits > RESIDUAL_LOOKAHEAD_BITS ? m_bits - RESIDUAL_LOOKAHEAD_BITS : 0;
}

CUnBitArray::~CUnBitArray() = default;

uint32_t CUnBitArray::DecodeWord(int kind) {
    return kind == 0 ? ReadBits(32) : 0;
}

void CUnBitArray::ResetAdaptState(CoderAdaptState* state) {
    state->param = CODER_START_PARAM;
    state->accumulator = CODER_START_ACCUMULATOR;
}

inline uint32_t CUnBitArray::TakeByte() {
    uint32_t byte = (m_buffer[m_bitIndex >> 5] >> (24 - (m_bitIndex & 31))) & 0xFF;
    m_bitIndex += 8;
    return byte;
}

// The code register sees the stream one bit late: each byte gives its top
// seven bits now and its lowest bit with the next byte.
inline void CUnBitArray::Normalize() {
    while (m_range <= RANGE_BOTTOM) {
        m_lastByte = (m_lastByte << 8) | TakeByte();
        m_code = (m_code << 8) | ((m_lastByte >> 1) & 0xFF);
        m_range <<= 8;
    }
}

// After normalisation the range exceeds 2^23, so the shifted range below
// stays at least 2^7 for every bit count up to 16: no division by zero.
inline uint32_t CUnBitArray::DecodeDirect(int bits) {
    Normalize();
    m_range >>= bits;
    uint32_t value = m_code / m_range;
    m_code -= value * m_range;
    return value;
}

void CUnBitArray::StartRangeDecoder() {
    if (!m_buffer) return;
    AlignToByte();
    if (m_bitIndex + 16 > m_bits) RefillBuffer();
    TakeByte();  // the encoder's initial carry byte
    m_lastByte = TakeByte();
    m_code = m_lastByte >> 1;
    m_range = 128;
    m_refillThreshold = m_bits - RESIDUAL_LOOKAHEAD_BITS;
}

int32_t CUnBitArray::DecodeResidual(CoderAdaptState* state) {
    if (m_bitIndex > m_refillThreshold) RefillBuffer();

    // The overflow symbol; a damaged stream may give v >= 65536, which the
    // bounded search turns into the escape symbol.
    Normalize();
    m_range >>= 16;
    uint32_t v = m_code / m_range;
    int symbol = 0;
    while (symbol < OVERFLOW_ESCAPE && OverflowCumulative[symbol + 1] <= v) ++symbol;
    m_code -= m_range * OverflowCumulative[symbol];
    m_range *= OverflowFrequencies[symbol];

    int32_t param = state->param;
    if (param < 0) param = 0;
    if (param > MAX_PARAM) param = MAX_PARAM;

    uint32_t bits;
    uint32_t overflow;
    if (symbol == OVERFLOW_ESCAPE) {
        bits = DecodeDirect(5);
        if (bits > MAX_DIRECT_BITS) bits = MAX_DIRECT_BITS;  // only a damaged stream
        overflow = 0;
    } else {
        bits = param != 0 ? static_cast<uint32_t>(param - 1) : 0;
        overflow = static_cast<uint32_t>(symbol);
    }

    uint32_t base;
    if (bits > 16) {
        uint32_t low = DecodeDirect(16);
        uint32_t high = DecodeDirect(static_cast<int>(bits - 16));
        base = (high << 16) | low;
    } else {
        base = DecodeDirect(static_cast<int>(bits));
    }
    uint32_t u = base + (overflow << bits);

    // The same adaptation as the encoder's, one step at most; param stays
    // inside the threshold table. Half of u + 1 is taken unsigned, as the
    // encoder does: for the largest value of the code, u = 2^31 - 1, a signed
    // division would lose the decoder its step with the encoder.
    uint32_t half = (u >> 1) + (u & 1);
    state->accumulator += half - ((state->accumulator + 16) >> 5);
    if (state->accumulator < ParamThresholds[param]) {
        --param;
    } else if (param < MAX_PARAM && state->accumulator >= ParamThresholds[param + 1]) {
        ++param;
    }
    state->param = param;

    int32_t folded = static_cast<int32_t>(u);
    return (u & 1) ? (folded >> 1) + 1 : -(folded >> 1);
}

void CUnBitArray::FinishRangeDecoder() {
    // The bytes the encoder flushed were already taken into the code register.
    while (m_range != 0 && m_range <= RANGE_BOTTOM) {
        m_bitIndex += 8;
        m_range <<= 8;
    }
    if (m_version <= LAST_VERSION_WITH_SHORT_FRAME_END && m_bitIndex >= 16) m_bitIndex -= 16;
}

void CUnBitArray::DecodeArray(int32_t* values, int count) {
    CoderAdaptState state;
    ResetAdaptState(&state);
    StartRangeDecoder();
    for (int i = 0; i < count; ++i) values[i] = DecodeResidual(&state);
    FinishRangeDecoder();
}
