// The range encoder and residual coder: collects the stream in a word buffer
// and writes it to the output in large pieces. Frame layout, alignment at
// frame starts and the final flush are the callers' business.
#pragma once

#include <cstdint>
#include <memory>

#include "codec/CoderModel.h"
#include "io/IO.h"

class CBitArrayWriter {
public:
    explicit CBitArrayWriter(CIO* output);
    ~CBitArrayWriter();

    CBitArrayWriter(const CBitArrayWriter&) = delete;
    CBitArrayWriter& operator=(const CBitArrayWriter&) = delete;

    int WriteWord32(uint32_t value);
    // Places bytes of a stream coded elsewhere (a frame from another writer,
    // in stream order) at the current position, which must be byte-aligned.
    int WriteBytes(const unsigned char* bytes, uint32_t count);
    int EncodeResidual(int32_t residual, CoderAdaptState* state);
    // EncodeResidual of each residual of one channel in order ...
    int EncodeResiduals(const int32_t* residuals, int count, CoderAdaptState* state);
    // ... or of a stereo slice: first[i] before second[i] in every block.
    int EncodeResidualPairs(const int32_t* first, const int32_t* second, int count,
                            CoderAdaptState* firstState, CoderAdaptState* secondState);
    void StartRangeCoder();
    void FinishRangeCoder();
    void AlignToByte();
    static void ResetAdaptState(CoderAdaptState* state);
    int EmitToOutput(bool final);
    // From now on the output takes the stream bytes in their own order, not
    // as the file's words: for a frame whose place among the file's words
    // is not known yet.
    void WriteInStreamOrder() { m_streamOrder = true; }
    // Where the bytes go from the next write on: between frames only, for a
    // writer that codes one frame after another into outputs of their own.
    void SetOutput(CIO* output) { m_output = output; }

    // Bits held in the buffer and not yet written.
    uint32_t GetBitPosition() const;

    enum : uint32_t {
        BUFFER_WORDS = 4096,
        BUFFER_BITS = BUFFER_WORDS * 32,
        // Above this a residual empties the buffer first; one residual
        // normally emits far fewer than the 16 bytes left.
        RESIDUAL_FLUSH_BITS = 130944,
        // The coder renormalises while its range is at most this.
        NORMALIZE_RANGE = 0x800000,
    };

private:
    friend struct BitArrayWriterTestAccess;

    // The coder's registers, held in locals while residuals are coded: the
    // position as a pointer to the next byte (residuals start byte-aligned),
    // and the pending byte with a flag above it while deferred bytes follow
    // it (their number stays in the member).
    struct Registers {
        uint32_t low;
        uint32_t range;
        unsigned char* next;
        uint32_t pending;
    };
    enum : uint32_t { DEFERRED_FLAG = 0x100 };
    Registers Load() const;
    void Store(const Registers& r);

    void Normalize() {
        if (m_range <= NORMALIZE_RANGE) NormalizeSlow();
    }
    void NormalizeSlow();
    void Normalize(Registers& r);
    void NormalizeCarefully(Registers& r);
    void EncodeSymbol(Registers& r, uint32_t symbol);
    void EncodeDirect(Registers& r, uint32_t value, uint32_t bits);
    void Code(Registers& r, int32_t residual, CoderAdaptState& state);
    bool MakeRoomBetweenResiduals(Registers& r);
    void EmitByte(uint32_t byte);
    void EmitRun(uint32_t byte, uint32_t count);
    bool MakeRoom();
    int WriteWords(uint32_t count);

    std::unique_ptr<uint32_t[]> m_words;
    unsigned char* m_bytes;  // the stream bytes in m_words, in order
    CIO* m_output;
    uint32_t m_bitPosition;
    uint32_t m_low;
    uint32_t m_range;
    uint32_t m_pendingCount;
    uint8_t m_pendingByte;
    // A write that failed while bytes were being emitted inside a coding
    // step; every later operation that can report an error returns it.
    int m_deferredError;
    bool m_streamOrder = false;
};
