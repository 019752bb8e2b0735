// The range decoder against a plain byte-at-a-time reference of the same
// code, on streams no encoder writes: damaged frames must decode to the same
// values and adaptive states, since the frame CRC is all that reports them.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "codec/CoderModel.h"
#include "decoder/UnBitArray.h"
#include "support/OldStreamEncoder.h"

using qortest::Bytes;
using qortest::CMemoryIO;
using qortest::StreamToFileBytes;

namespace {

const int CURRENT_VERSION = 3960;
const size_t STREAM_BYTES = 5 * 16384;
// The reference stops this far before the stream's end, where the decoder's
// buffer would hold bytes from past the end of the file.
const size_t END_MARGIN = 1024;

// One byte at a time, one loop per normalisation, one step per symbol.
class ReferenceDecoder {
public:
    explicit ReferenceDecoder(const Bytes& stream) : m_stream(stream) {}

    size_t Position() const { return m_position; }
    void SkipWord() { m_position += 4; }

    void Start() {
        Take();
        m_lastByte = Take();
        m_code = m_lastByte >> 1;
        m_range = 128;
    }

    int32_t Residual(CoderAdaptState* state) {
        Normalize();
        m_range >>= 16;
        uint32_t v = m_code / m_range;
        int symbol = 0;
        while (symbol < OVERFLOW_ESCAPE && OverflowCumulative[symbol + 1] <= v) ++symbol;
        m_code -= m_range * OverflowCumulative[symbol];
        m_range *= OverflowFrequencies[symbol];

        int32_t param = state->param < 0 ? 0 : (state->param > 31 ? 31 : state->param);
        uint32_t bits = param != 0 ? static_cast<uint32_t>(param - 1) : 0;
        uint32_t overflow = static_cast<uint32_t>(symbol);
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

    void Finish(int version) {
        while (m_range != 0 && m_range <= 0x800000u) {
            m_position += 1;
            m_range <<= 8;
        }
        if (version <= 3950) m_position -= 2;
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

    uint32_t Direct(int bits) {
        Normalize();
        m_range >>= bits;
        uint32_t value = m_code / m_range;
        m_code -= value * m_range;
        return value;
    }

    const Bytes& m_stream;
    size_t m_position = 0;
    uint32_t m_code = 0;
    uint32_t m_range = 0;
    uint32_t m_lastByte = 0;
};

// Frames read the way the decompressor reads them (a word, then the range
// coded part) from start states a damaged stream can lead to, until the
// stream is nearly used up; every value and state must match the reference.
TEST(RangeDecoderReferenceTest, DamagedStreamsDecodeAsTheReferenceDoes) {
    struct Garbage {
        const char* name;
        int fill;  // -1: random bytes, -2: random bytes, mostly small
    };
    struct Start {
        int32_t param;
        uint32_t accumulator;
    };
    const Start STARTS[] = {{CODER_START_PARAM, CODER_START_ACCUMULATOR},
                            {0, 0},
                            {1, 40},
                            {17, 2000000},
                            {31, 0xFFFFFF00u},
                            {-4, 100},
                            {45, 100}};
    std::mt19937 random(5);
    for (Garbage g : {Garbage{"random", -1}, Garbage{"small", -2}, Garbage{"ones", 0xFF},
                      Garbage{"zeros", 0x00}, Garbage{"alternate", 0x55}}) {
        for (int version : {3950, CURRENT_VERSION}) {
            SCOPED_TRACE(std::string(g.name) + " " + std::to_string(version));
            Bytes stream(STREAM_BYTES);
            for (auto& b : stream) {
                if (g.fill == -1)
                    b = static_cast<unsigned char>(random());
                else if (g.fill == -2)
                    b = static_cast<unsigned char>(random() % 3 ? random() & 7 : random());
                else
                    b = static_cast<unsigned char>(g.fill);
            }
            CMemoryIO file(StreamToFileBytes(stream));
            CUnBitArray bits(&file, version);
            ASSERT_EQ(0, bits.SeekToBit(0, 0));
            ReferenceDecoder reference(stream);

            int decoded = 0;
            for (int frame = 0; reference.Position() + END_MARGIN < stream.size(); ++frame) {
                bits.DecodeWord(0);
                reference.SkipWord();
                const Start& start = STARTS[frame % (sizeof STARTS / sizeof STARTS[0])];
                CoderAdaptState state = {start.param, start.accumulator};
                CoderAdaptState expected = state;
                bits.StartRangeDecoder();
                reference.Start();
                for (int i = 0; i < 3000 && reference.Position() + END_MARGIN < stream.size();
                     ++i, ++decoded) {
                    const int32_t value = reference.Residual(&expected);
                    ASSERT_EQ(value, bits.DecodeResidual(&state))
                        << "frame " << frame << " value " << i;
                    ASSERT_EQ(expected.param, state.param) << "frame " << frame << " value " << i;
                    ASSERT_EQ(expected.accumulator, state.accumulator);
                }
                bits.FinishRangeDecoder();
                reference.Finish(version);
            }
            EXPECT_GT(decoded, 5000);
        }
    }
}

}  // namespace
