// The range decoder against a plain byte-at-a-time reference of the same
// code, on streams no encoder writes: damaged frames must decode to the same
// values and adaptive states, since the frame CRC is all that reports them.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "codec/CoderModel.h"
#include "decoder/UnBitArray.h"
#include "support/OldStreamEncoder.h"
#include "support/ReferenceRangeDecoder.h"

using qortest::Bytes;
using qortest::CMemoryIO;
using qortest::CReferenceRangeDecoder;
using qortest::StreamToFileBytes;

namespace {

const int CURRENT_VERSION = 3960;
const size_t STREAM_BYTES = 5 * 16384;
// The reference stops this far before the stream's end, where the decoder's
// buffer would hold bytes from past the end of the file.
const size_t END_MARGIN = 1024;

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
            CReferenceRangeDecoder reference(stream);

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
