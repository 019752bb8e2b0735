// Test-only writers of older frame bit streams, which the library decodes but
// no longer writes: the single-input predictor of versions 3930 ... 3949 and
// frames that end 16 bits early (up to 3950).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "codec/FilterStages.h"
#include "codec/SignLmsFilter.h"
#include "codec/SlidingWindow.h"
#include "lib/qor.h"
#include "support/MemoryIO.h"
#include "support/TestSupport.h"

namespace qortest {

// Frames of versions 3930 ... 3949 hold this many blocks.
const int OLD_BLOCKS_PER_FRAME = 73728;

// Stream bytes stored as the file holds them: little-endian 32-bit words,
// so every group of four bytes reversed, the last group padded with zeros.
inline Bytes StreamToFileBytes(const Bytes& stream) {
    Bytes file((stream.size() + 3) / 4 * 4, 0);
    for (size_t i = 0; i < stream.size(); ++i) file[i / 4 * 4 + 3 - i % 4] = stream[i];
    return file;
}

// The compression side of the older single-input predictor (>> 9, zero
// differences adapting as positive), inverting its decompression predictor.
class COldPredictorCompress {
public:
    explicit COldPredictorCompress(int level);  // throws the int 1 for a bad level
    int32_t ToResidual(int32_t a);
    void Restart();

private:
    FilterStages m_stages;
    CSlidingWindow<int32_t> m_history;
    int32_t m_a[4];
    int32_t m_lastA;
    int m_steps;
};

// Writes frames of one stream version, 3930 ... 3960: the CRC word, the
// flags word when bit 31 of the CRC word announces it, and the residuals of
// the channels the flags leave, in the version's channel order.
class COldStreamEncoder {
public:
    COldStreamEncoder(int version, int level);
    ~COldStreamEncoder();

    // y is null for mono; blocks may be 0.
    void AddFrame(uint32_t crcWord, uint32_t flags, const int32_t* x, const int32_t* y, int blocks);

    // The stream in stream order, and the offset of each frame in it.
    const Bytes& Stream() const { return m_stream; }
    const std::vector<uint32_t>& FrameStarts() const { return m_frameStarts; }

private:
    int m_version;
    int m_level;
    Bytes m_stream;
    std::vector<uint32_t> m_frameStarts;
};

}  // namespace qortest
