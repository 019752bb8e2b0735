// Reading the compressed stream: the word buffer and its refills, raw bits,
// and the range decoder that inverts the residual coder of the encoder.
// Which frame to read and what the residuals mean is the decompressor's.
#include "decoder/UnBitArray.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "codec/SignLmsFilter.h"
#include "format/FileLayout.h"
#include "io/IO.h"
#include "lib/ErrorCodes.h"

namespace {

// Below this the range is renormalised by whole bytes.
const uint32_t RANGE_BOTTOM = 0x800000u;
// Room left at the end of the buffer for the bytes of one residual (at most
// five normalisations of three bytes each).
const uint32_t RESIDUAL_LOOKAHEAD_BITS = 512;
// The most bits one residual moves the position by: four normalisations of
// three bytes (the symbol, the escape's bit count, two runs of direct bits).
const uint32_t MAX_RESIDUAL_BITS = 96;
const int MAX_PARAM = 31;
// The symbols below this many are told apart by compares alone.
const uint32_t COMPARED_SYMBOLS = 8;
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

// Keeps a value in a general register. Gathered into vector lanes by the
// compiler, the symbol compares below would cost more in shuffles than the
// division they replace.
inline uint32_t InRegister(uint32_t value) {
#if defined(__GNUC__)
    __asm__("" : "+r"(value));
#endif
    return value;
}

// One symbol's compare: where bound <= code, the symbol counts one more and
// its interval becomes [bound, next). On x86 one compare serves the two
// moves and the count, which the compiler makes again for each.
inline void StepIfReached(uint32_t code, uint32_t bound, uint32_t next, uint32_t& symbol,
                          uint32_t& low, uint32_t& high) {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    // The carry is code < bound: adding 1 less the carry counts a reached bound.
    __asm__("cmpl %[bound], %[code]\n\t"
            "cmovael %[bound], %[low]\n\t"
            "cmovael %[next], %[high]\n\t"
            "sbbl $-1, %[symbol]"
            : [symbol] "+r"(symbol), [low] "+r"(low), [high] "+r"(high)
            : [code] "r"(code), [bound] "r"(bound), [next] "r"(next)
            : "cc");
#else
    const bool reached = bound <= code;
    symbol += static_cast<uint32_t>(reached);
    low = reached ? bound : low;
    high = reached ? next : high;
#endif
}

// The state with its parameter inside the threshold table.
inline CoderAdaptState Clamped(CoderAdaptState state) {
    if (state.param < 0) state.param = 0;
    if (state.param > MAX_PARAM) state.param = MAX_PARAM;
    return state;
}

}  // namespace

#if defined(__GNUC__)
#define ALWAYS_INLINE inline __attribute__((always_inline))
#define NOINLINE __attribute__((noinline))
#else
#define ALWAYS_INLINE inline
#define NOINLINE
#endif

CUnBitArrayBase::~CUnBitArrayBase() = default;

uint32_t CUnBitArrayBase::GetBitIndex() const {
    return m_bitIndex;
}

int64_t CUnBitArrayBase::GetStreamPosition() const {
    return m_bufferStart + m_bitIndex / 8;
}

int CUnBitArrayBase::InitBuffer(CIO* stream, int bytes, int version) {
    if (stream == nullptr || bytes < MIN_BUFFER_BYTES) return ERROR_BAD_PARAMETER;
    uint32_t words = static_cast<uint32_t>(bytes) / 4;
    std::unique_ptr<uint32_t[]> buffer(new (std::nothrow) uint32_t[words]());
    if (!buffer) return ERROR_INSUFFICIENT_MEMORY;
    m_buffer = std::move(buffer);
    m_words = words;
    m_bytes = words * 4;
    m_bits = words * 32;
    m_version = version;
    m_stream = stream;
    m_bitIndex = 0;
    m_bufferStart = 0;
    return ERROR_SUCCESS;
}

int CUnBitArrayBase::ReadWords(uint32_t firstWord) {
    unsigned char* bytes = reinterpret_cast<unsigned char*>(m_buffer.get() + firstWord);
    const unsigned wanted = (m_words - firstWord) * 4;
    unsigned bytesRead = 0;
    const int result = m_stream->Read(bytes, wanted, &bytesRead);
    if (result != 0 || bytesRead > wanted) bytesRead = 0;
    // Past the end of the stream the decoder reads zeros, never what the
    // buffer held before: a damaged frame that runs off the end decodes the
    // same whichever frames were read before it, and its CRC reports it.
    std::memset(bytes + bytesRead, 0, wanted - bytesRead);
    WordsFromLittleEndian(m_buffer.get() + firstWord, (bytesRead + 3) / 4);
    return result != 0 ? ERROR_IO_READ : ERROR_SUCCESS;
}

int CUnBitArrayBase::SeekToBit(int filePosition, uint32_t bitIndex) {
    if (!m_buffer) return ERROR_BAD_PARAMETER;
    // The position must lie in the buffer that is about to be loaded.
    m_bitIndex = bitIndex < m_bits ? bitIndex : m_bits - 32;
    if (filePosition != -1 && m_stream->Seek(filePosition, SEEK_FROM_START) != 0)
        return ERROR_IO_READ;
    m_bufferStart = m_stream->Tell();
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
    m_bufferStart += keepFrom * 4;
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

CUnBitArray::CUnBitArray(CIO* stream, int version) {
    // A decoder without its buffer could only fail later for no clear reason.
    if (InitBuffer(stream, BUFFER_BYTES, version) == ERROR_INSUFFICIENT_MEMORY)
        throw std::bad_alloc();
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
// seven bits now and its lowest bit with the next byte, so a normalisation
// by k bytes shifts in the 8k stream bits that start one bit before the read
// position. Whole bytes are taken until the range exceeds RANGE_BOTTOM; a
// range of at least 1 needs three at most. The count is computed rather than
// looped for, since its branch would be mispredicted about once a value. A
// range of at most 2^23 has range - 1 below 2^23, with at least 9 leading
// zeros; at most 2^15, at least 17; at most 2^7, at least 25. So the shift
// is the count of leading zeros of range - 1, less one, in whole bytes: five
// instructions, where a compare per byte took ten.
inline void CUnBitArray::Normalize(const uint32_t* buffer, uint32_t& bitIndex, uint32_t& code,
                                   uint32_t& range) {
    const uint32_t shift =
        (static_cast<uint32_t>(__builtin_clz((range - 1) | 1)) - 1) & 24u;  // | 1: never clz(0)
    const uint32_t from = bitIndex - 1;
    // The two words from the one holding that bit on, the first on top.
    uint64_t pair;
    std::memcpy(&pair, buffer + (from >> 5), sizeof pair);
#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    pair = (pair << 32) | (pair >> 32);
#endif
    const uint64_t window = static_cast<uint32_t>((pair << (from & 31)) >> 32);
    code = static_cast<uint32_t>((((static_cast<uint64_t>(code) << 32) | window) << shift) >> 32);
    range <<= shift;
    bitIndex += shift;
}

// After normalisation the range exceeds 2^23, so the shifted range below
// stays at least 2^7 for every bit count up to 16: no division by zero.
inline uint32_t CUnBitArray::DecodeDirect(const uint32_t* buffer, uint32_t& bitIndex,
                                          uint32_t& code, uint32_t& range, int bits) {
    Normalize(buffer, bitIndex, code, range);
    range >>= bits;
    uint32_t value = code / range;
    code -= value * range;
    return value;
}

void CUnBitArray::StartRangeDecoder() {
    if (!m_buffer) return;
    AlignToByte();
    if (m_bitIndex + 16 > m_bits) RefillBuffer();
    TakeByte();  // the encoder's initial carry byte
    m_code = TakeByte() >> 1;
    m_range = 128;
    m_refillThreshold = m_bits - RESIDUAL_LOOKAHEAD_BITS;
}

// The symbol of the overflow model whose interval holds code / scale: the
// largest s up to the escape with OverflowCumulative[s] <= code / scale.
inline uint32_t CUnBitArray::OverflowSymbol(uint32_t code, uint32_t scale, uint32_t& low,
                                            uint32_t& high) {
    // C <= code / scale exactly when scale * C <= code, and scale * C stays
    // within 2^31 since the scale is at most 2^15. The products are ready
    // before the code register is, so the common symbols cost compares only,
    // not a division; the symbol's interval is picked from the same products,
    // sooner than a table lookup and a multiply after the symbol would give it.
    uint32_t symbol = 0;
    low = 0;
    high = InRegister(scale * OverflowCumulative[1]);
    for (uint32_t s = 1; s <= COMPARED_SYMBOLS; ++s) {
        const uint32_t bound = InRegister(scale * OverflowCumulative[s]);
        const uint32_t next = InRegister(scale * OverflowCumulative[s + 1]);
        StepIfReached(code, bound, next, symbol, low, high);
    }
    // The rarer symbols are walked; a damaged stream whose code / scale
    // reaches past the model's total ends on the escape.
    if (__builtin_expect(symbol == COMPARED_SYMBOLS, 0)) {
        while (symbol < OVERFLOW_ESCAPE && scale * OverflowCumulative[symbol + 1] <= code) ++symbol;
        low = scale * OverflowCumulative[symbol];
        high = scale * OverflowCumulative[symbol + 1];
    }
    return symbol;
}

// The escape symbol, or more than 16 direct bits: u, the value's code, from
// the registers after the symbol. Out of line, and taking and giving the
// registers by value, so that the loops' registers never need an address.
NOINLINE CUnBitArray::Uncommon CUnBitArray::DecodeUncommon(const uint32_t* buffer, Registers r,
                                                           uint32_t symbol, uint32_t bits) {
    uint32_t overflow = symbol;
    if (symbol == OVERFLOW_ESCAPE) {
        bits = DecodeDirect(buffer, r.bitIndex, r.code, r.range, 5);
        if (bits > MAX_DIRECT_BITS) bits = MAX_DIRECT_BITS;  // only a damaged stream
        overflow = 0;
    }
    uint32_t base;
    if (bits > 16) {
        uint32_t low = DecodeDirect(buffer, r.bitIndex, r.code, r.range, 16);
        uint32_t high = DecodeDirect(buffer, r.bitIndex, r.code, r.range, static_cast<int>(bits - 16));
        base = (high << 16) | low;
    } else {
        base = DecodeDirect(buffer, r.bitIndex, r.code, r.range, static_cast<int>(bits));
    }
    return Uncommon{r, base + (overflow << bits)};
}

// Inlined into each loop, so that the registers never need an address.
ALWAYS_INLINE int32_t CUnBitArray::Decode(const uint32_t* buffer, Registers& r,
                                          CoderAdaptState& state) {
    uint32_t bitIndex = r.bitIndex;
    uint32_t code = r.code;
    uint32_t range = r.range;

    // The overflow symbol; in a damaged stream code / range may reach 65536
    // or more, which gives the escape symbol.
    Normalize(buffer, bitIndex, code, range);
    range >>= 16;
    uint32_t low;
    uint32_t high;
    const uint32_t symbol = OverflowSymbol(code, range, low, high);
    code -= low;
    range = high - low;

    // Within 0 ... MAX_PARAM: clamped as the state was loaded, and kept there
    // by the adaptation.
    const int32_t param = state.param;

    // The common values take one run of direct bits, below 17 by the
    // parameter; the rest leave the loop's straight line.
    const uint32_t bits = static_cast<uint32_t>(param) - static_cast<uint32_t>(param != 0);
    uint32_t u;
    if (__builtin_expect(symbol != OVERFLOW_ESCAPE && bits <= 16, 1)) {
        u = DecodeDirect(buffer, bitIndex, code, range, static_cast<int>(bits)) + (symbol << bits);
    } else {
        const Uncommon uncommon =
            DecodeUncommon(buffer, Registers{bitIndex, code, range}, symbol, bits);
        bitIndex = uncommon.r.bitIndex;
        code = uncommon.r.code;
        range = uncommon.r.range;
        u = uncommon.u;
    }
    // Held apart: gathered into a vector register, the registers would put a
    // round trip through it on the code's chain.
    r.bitIndex = InRegister(bitIndex);
    r.code = InRegister(code);
    r.range = InRegister(range);

    // The same adaptation as the encoder's, one step at most; param stays
    // inside the threshold table. Half of u + 1 is taken unsigned, as the
    // encoder does: for the largest value of the code, u = 2^31 - 1, a signed
    // division would lose the decoder its step with the encoder.
    const uint32_t half = static_cast<uint32_t>((uint64_t{u} + 1) >> 1);
    uint32_t accumulator = state.accumulator;
    accumulator += half - ((accumulator + 16) >> 5);
    state.accumulator = accumulator;
    state.param = NextCoderParam(param, accumulator);

    // Odd codes are the positive values, even ones zero and the negative.
    const int32_t magnitude = static_cast<int32_t>(u) >> 1;
    return (u & 1) ? magnitude + 1 : -magnitude;
}

// The number of values that can be decoded from here before the buffer
// must be refilled, at least 2 (a block's pair). One test for both rare
// cases: the buffer's end is near, or the range decoder was never started
// and there is no bit before the position.
inline int CUnBitArray::Room(Registers& r) {
    if (__builtin_expect(r.bitIndex - 8 > m_refillThreshold - MAX_RESIDUAL_BITS - 8, 0)) {
        Store(r);
        RefillBuffer();
        if (m_bitIndex < 8) m_bitIndex = 8;
        r = Load();
    }
    return 1 + static_cast<int>((m_refillThreshold - r.bitIndex) / MAX_RESIDUAL_BITS);
}

int32_t CUnBitArray::DecodeResidual(CoderAdaptState* state) {
    int32_t value;
    DecodeResiduals(state, &value, 1);
    return value;
}

// The registers and coder states live in locals for the whole slice, so
// that the compiler keeps them out of memory.
void CUnBitArray::DecodeResiduals(CoderAdaptState* state, int32_t* values, int count,
                                  CSignLmsFilter* stage) {
    Registers r = Load();
    CoderAdaptState s = Clamped(*state);
    // The buffer is checked once for as many values as it holds for certain.
    for (int i = 0; i < count;) {
        const int end = i + std::min(count - i, Room(r));
        const uint32_t* buffer = m_buffer.get();
        if (stage) {
            for (; i < end; ++i) values[i] = stage->Synthesize(Decode(buffer, r, s));
        } else {
            for (; i < end; ++i) values[i] = Decode(buffer, r, s);
        }
    }
    Store(r);
    *state = s;
}

void CUnBitArray::DecodeResidualPairs(CoderAdaptState* firstState, CoderAdaptState* secondState,
                                      int32_t* first, int32_t* second, int count,
                                      CSignLmsFilter* firstStage, CSignLmsFilter* secondStage) {
    Registers r = Load();
    CoderAdaptState s1 = Clamped(*firstState);
    CoderAdaptState s2 = Clamped(*secondState);
    for (int i = 0; i < count;) {
        const int end = i + std::min(count - i, Room(r) / 2);
        const uint32_t* buffer = m_buffer.get();
        if (firstStage && secondStage) {
            for (; i < end; ++i) {
                first[i] = firstStage->Synthesize(Decode(buffer, r, s1));
                second[i] = secondStage->Synthesize(Decode(buffer, r, s2));
            }
        } else {
            for (; i < end; ++i) {
                first[i] = Decode(buffer, r, s1);
                second[i] = Decode(buffer, r, s2);
            }
        }
    }
    Store(r);
    *firstState = s1;
    *secondState = s2;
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
