// The range encoder and residual coder: collects the stream in a word buffer
// and writes it to the output in large pieces.
#pragma once

#include <cstdint>
#include <memory>

#include "codec/CoderModel.h"
#include "io/IO.h"

class CBitArrayWriter {
public:
    explicit CBitArrayWriter(CIO* output);
    ~CBitArrayWriter();

    int WriteWord32(uint32_t value);
    int EncodeResidual(int32_t residual, CoderAdaptState* state);
    void StartRangeCoder();
    void FinishRangeCoder();
    void AlignToByte();
    static void ResetAdaptState(CoderAdaptState* state);
    int EmitToOutput(bool final);

    // Bits held in the buffer and not yet written.
    uint32_t GetBitPosition() const;

    // (private members are the implementer's)
};
