// The stream reader and range decoder: a buffer of stream words refilled
// from a CIO (the file, or one frame's bytes held in memory), raw bit reads,
// frame positioning and residual decoding.
#pragma once

#include <cstdint>
#include <memory>

#include "codec/CoderModel.h"

class CIO;
class CSignLmsFilter;

class CUnBitArrayBase {
public:
    virtual ~CUnBitArrayBase();

    virtual int RefillBuffer();
    // filePosition -1: read a whole buffer from the current position.
    virtual int SeekToBit(int filePosition, uint32_t bitIndex);
    virtual void DecodeArray(int32_t* values, int count);
    virtual uint32_t DecodeWord(int kind);
    virtual void AlignToByte();
    virtual int32_t DecodeResidual(CoderAdaptState* state);
    virtual void ResetAdaptState(CoderAdaptState* state);
    virtual void StartRangeDecoder();
    virtual void FinishRangeDecoder();
    virtual int InitBuffer(CIO* stream, int bytes, int version);
    virtual uint32_t ReadBits(int count);

    uint32_t GetBitIndex() const;
    // The stream byte at the read position: where the next frame starts once
    // a frame is finished. Every byte the decoder has used lies before it.
    int64_t GetStreamPosition() const;

protected:
    // The smallest buffer that still holds one word behind the read position
    // and the look-ahead of a residual.
    enum : int { MIN_BUFFER_BYTES = 256 };

    // Loads words from the stream into [firstWord, m_words); 0 or
    // ERROR_IO_READ. What the stream cannot deliver reads as zeros.
    int ReadWords(uint32_t firstWord);

    uint32_t m_words = 0;
    uint32_t m_bytes = 0;
    uint32_t m_bits = 0;
    int m_version = 0;
    CIO* m_stream = nullptr;
    uint32_t m_bitIndex = 0;
    int64_t m_bufferStart = 0;  // stream position of the buffer's first byte
    std::unique_ptr<uint32_t[]> m_buffer;
};

class CUnBitArray final : public CUnBitArrayBase {
public:
    CUnBitArray(CIO* stream, int version);  // 16384-byte buffer
    ~CUnBitArray() override;
    // overrides DecodeArray, DecodeWord, DecodeResidual, ResetAdaptState,
    // StartRangeDecoder, FinishRangeDecoder
    void DecodeArray(int32_t* values, int count) override;
    uint32_t DecodeWord(int kind) override;
    int32_t DecodeResidual(CoderAdaptState* state) override;
    // DecodeResidual `count` times into values ...
    void DecodeResiduals(CoderAdaptState* state, int32_t* values, int count,
                         CSignLmsFilter* stage = nullptr);
    // ... or for a stereo slice, first[i] before second[i] in every block.
    // Given a stage (both or neither), each residual goes through its
    // Synthesize as soon as it is decoded: the two dependency chains then
    // overlap, where one after the other each would wait on its own.
    void DecodeResidualPairs(CoderAdaptState* firstState, CoderAdaptState* secondState,
                             int32_t* first, int32_t* second, int count,
                             CSignLmsFilter* firstStage = nullptr,
                             CSignLmsFilter* secondStage = nullptr);
    void ResetAdaptState(CoderAdaptState* state) override;
    void StartRangeDecoder() override;
    void FinishRangeDecoder() override;

private:
    enum : int { BUFFER_BYTES = 16384 };

    // The decoder's registers, held in locals while residuals are decoded.
    struct Registers {
        uint32_t bitIndex;
        uint32_t code;
        uint32_t range;
    };
    Registers Load() const { return Registers{m_bitIndex, m_code, m_range}; }
    void Store(const Registers& r) {
        m_bitIndex = r.bitIndex;
        m_code = r.code;
        m_range = r.range;
    }
    int Room(Registers& r);
    int32_t Decode(const uint32_t* buffer, Registers& r, CoderAdaptState& state);

    uint32_t TakeByte();
    // The range decoder's steps work on its registers held in the caller's
    // locals.
    static void Normalize(const uint32_t* buffer, uint32_t& bitIndex, uint32_t& code,
                          uint32_t& range);
    // Decodes `bits` (0 ... 16) direct bits.
    static uint32_t DecodeDirect(const uint32_t* buffer, uint32_t& bitIndex, uint32_t& code,
                                 uint32_t& range, int bits);
    static uint32_t OverflowSymbol(uint32_t code, uint32_t scale, uint32_t& low, uint32_t& high);
    struct Uncommon {
        Registers r;
        uint32_t u;  // the value's code
    };
    static Uncommon DecodeUncommon(const uint32_t* buffer, Registers r, uint32_t symbol,
                                   uint32_t bits);

    uint32_t m_code = 0;
    uint32_t m_range = 0x80000000u;
    uint32_t m_refillThreshold = 0;
};
