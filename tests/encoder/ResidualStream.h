// Test helpers for the encoder's output: turn the written words back into
// stream bytes, and a small independent range decoder that reads residuals
// from them, so encoder tests can check what was coded without the library's
// own decoder.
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

class ResidualReader {
public:
    ResidualReader(const std::vector<unsigned char>& stream, size_t start)
        : m_stream(stream), m_position(start) {}

    size_t Position() const { return m_position; }

    uint32_t Word32() {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) value = (value << 8) | Next();
        return value;
    }

    void Start() {
        ++m_position;  // the coder's initial pending byte carries nothing
        m_last = Next();
        m_code = m_last >> 1;
        m_range = 128;
    }

    // Leaves the position on the first byte after the closing bytes.
    void Finish() {
        while (m_range <= 0x800000u) {
            ++m_position;
            m_range <<= 8;
        }
    }

    uint32_t Symbol() {
        Normalize();
        m_range >>= 16;
        uint32_t v = m_code / m_range;
        uint32_t s = 0;
        while (s < OVERFLOW_ESCAPE && OverflowCumulative[s + 1] <= v) ++s;
        m_code -= m_range * OverflowCumulative[s];
        m_range *= OverflowFrequencies[s];
        return s;
    }

    uint32_t Direct(uint32_t bits) {
        Normalize();
        m_range >>= bits;
        uint32_t v = m_code / m_range;
        m_code -= v * m_range;
        return v;
    }

    // The folded value u; the state adapts as the decoder's does.
    uint32_t Folded(CoderAdaptState* state) {
        uint32_t s = Symbol();
        uint32_t k;
        uint32_t overflow;
        if (s == OVERFLOW_ESCAPE) {
            k = Direct(5);
            overflow = 0;
        } else {
            k = state->param > 0 ? static_cast<uint32_t>(state->param - 1) : 0;
            overflow = s;
        }
        uint32_t base;
        if (k > 16) {
            uint32_t low = Direct(16);
            base = (Direct(k - 16) << 16) | low;
        } else {
            base = Direct(k);
        }
        uint32_t u = base + (overflow << k);
        state->accumulator = state->accumulator + (u + 1) / 2 - ((state->accumulator + 16) >> 5);
        if (state->accumulator < ParamThresholds[state->param]) {
            --state->param;
        } else if (state->param < 31 && state->accumulator >= ParamThresholds[state->param + 1]) {
            ++state->param;
        }
        return u;
    }

    int32_t Residual(CoderAdaptState* state) {
        uint32_t u = Folded(state);
        return (u & 1) != 0 ? static_cast<int32_t>((u >> 1) + 1) : -static_cast<int32_t>(u >> 1);
    }

private:
    uint32_t Next() { return m_position < m_stream.size() ? m_stream[m_position++] : 0; }

    void Normalize() {
        while (m_range <= 0x800000u) {
            m_last = (m_last << 8) | Next();
            m_code = (m_code << 8) | ((m_last >> 1) & 0xFF);
            m_range <<= 8;
        }
    }

    const std::vector<unsigned char>& m_stream;
    size_t m_position;
    uint32_t m_code = 0;
    uint32_t m_range = 0;
    uint32_t m_last = 0;
};

}  // namespace qortest
