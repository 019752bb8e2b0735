// The byte-at-a-time reference of the range decoder, the tests' independent
// oracle for what a stream codes: one byte at a time, one loop per
// normalisation, one step per symbol. Encoder tests read back what was
// written with it; decoder tests compare the library's decoder with it on
// streams no encoder writes, so it follows the decoder's clamps for damaged
// input (a parameter outside 0 ... 31, an escape wider than 31 bits).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "codec/CoderModel.h"

namespace qortest {

// Words are stored little-endian with the first stream byte in the top
// bits, so every group of four file bytes holds four stream bytes reversed.
inline std::vector<unsigned char> StreamFromFile(const std::vector<unsigned char>& file) {
    std::vector<unsigned char> stream(file.size());
    for (size_t i = 0; i < file.size(); ++i) stream[i] = file[(i & ~size_t(3)) + 3 - (i & 3)];
    return stream;
}

class CReferenceRangeDecoder {
public:
    // Bytes past the end of the stream read as zeros.
    explicit CReferenceRangeDecoder(const std::vector<unsigned char>& stream, size_t start = 0)
        : m_stream(stream), m_position(start) {}

    size_t Position() const { return m_position; }
    void SkipWord() { m_position += 4; }

    uint32_t Word32() {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) value = (value << 8) | Take();
        return value;
    }

    void Start() {
        Take();  // the coder's initial pending byte carries nothing
        m_lastByte = Take();
        m_code = m_lastByte >> 1;
        m_range = 128;
    }

    // Leaves the position on the first byte after the closing bytes; the
    // decoders of versions up to 3950 step back over two of them.
    void Finish(int version = 3960) {
        while (m_range != 0 && m_range <= 0x800000u) {
            m_position += 1;
            m_range <<= 8;
        }
        if (version <= 3950) m_position -= 2;
    }

    uint32_t Symbol() {
        Normalize();
        m_range >>= 16;
        uint32_t v = m_code / m_range;
        uint32_t symbol = 0;
        while (symbol < OVERFLOW_ESCAPE && OverflowCumulative[symbol + 1] <= v) ++symbol;
        m_code -= m_range * OverflowCumulative[symbol];
        m_range *= OverflowFrequencies[symbol];
        return symbol;
    }

    uint32_t Direct(int bits) {
        Normalize();
        m_range >>= bits;
        uint32_t value = m_code / m_range;
        m_code -= value * m_range;
        return value;
    }

    // One residual; the state adapts as the decoder's does.
    int32_t Residual(CoderAdaptState* state) {
        const uint32_t symbol = Symbol();
        int32_t param = state->param < 0 ? 0 : (state->param > 31 ? 31 : state->param);
        uint32_t bits = param != 0 ? static_cast<uint32_t>(param - 1) : 0;
        uint32_t overflow = symbol;
        if (symbol == OVERFLOW_ESCAPE) {
            bits = Direct(5);
            if (bits > 31) bits = 31;
            overflow = 0;
        }
        uint32_t base;
        if (bits > 16) {
            uint32_t low = Direct(16);
            base = (Direct(static_cast<int>(bits - 16)) << 16) | low;
        } else {
            base = Direct(static_cast<int>(bits));
        }
        uint32_t u = base + (overflow << bits);

        state->accumulator += (u >> 1) + (u & 1) - ((state->accumulator + 16) >> 5);
        if (state->accumulator < ParamThresholds[param]) {
            --param;
        } else if (param < 31 && state->accumulator >= ParamThresholds[param + 1]) {
            ++param;
        }
        state->param = param;
        int32_t folded = static_cast<int32_t>(u);
        return (u & 1) ? (folded >> 1) + 1 : -(folded >> 1);
    }

private:
    uint32_t Take() {
        uint32_t byte = m_position < m_stream.size() ? m_stream[m_position] : 0;
        ++m_position;
        return byte;
    }

    void Normalize() {
        while (m_range <= 0x800000u) {
            m_lastByte = (m_lastByte << 8) | Take();
            m_code = (m_code << 8) | ((m_lastByte >> 1) & 0xFF);
            m_range <<= 8;
        }
    }

    const std::vector<unsigned char>& m_stream;
    size_t m_position;
    uint32_t m_code = 0;
    uint32_t m_range = 0;
    uint32_t m_lastByte = 0;
};

}  // namespace qortest
