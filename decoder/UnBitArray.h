// The stream reader and range decoder: a buffer of stream words refilled
// from the file, raw bit reads, frame positioning and residual decoding.
#pragma once

#include <cstdint>
#include <memory>

#include "codec/CoderModel.h"

class IVEQDecompress;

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
    virtual int InitBuffer(IVEQDecompress* owner, int bytes, int version);
    virtual uint32_t ReadBits(int count);

    uint32_t GetBitIndex() const;

    // (protected and private members are the implementer's)
};

class CUnBitArray : public CUnBitArrayBase {
public:
    CUnBitArray(IVEQDecompress* owner, int version);  // 16384-byte buffer
    ~CUnBitArray() override;
    // overrides DecodeArray, DecodeWord, DecodeResidual, ResetAdaptState,
    // StartRangeDecoder, FinishRangeDecoder
};
