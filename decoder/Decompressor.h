// The decompressor: hands out the PCM blocks of a compressed file (or of a
// block range of it) frame by frame, checks each frame's CRC and answers the
// decoding fields. Parsing the container is left to CVEQInfo.
#pragma once

#include <cstdint>
#include <memory>

#include "io/WaveFormat.h"
#include "lib/qor.h"

class CDecodePipeline;
class CFrameDecoder;

class CVEQDecompress : public IVEQDecompress {
public:
    // Takes the information reader over. startBlock and finishBlock delimit
    // the range handed out (finish exclusive); -1, -1 is the whole file.
    // errorCode receives 0, or -1 for a stream version too old to decode, or
    // 1002 for an audio format that no stream of this codec can carry or,
    // when the whole file is decoded, parts that do not fit together (a
    // stored WAV header that disagrees with the file header, frame data that
    // is not whole words or starts after the trailer).
    // threads above 1 decode frames ahead on that many threads when the
    // range spans more than one frame; the blocks and results handed out are
    // the same for every count.
    CVEQDecompress(int* errorCode, std::unique_ptr<CVEQInfo> info, int startBlock = -1,
                   int finishBlock = -1, int threads = 1);
    ~CVEQDecompress() override;

    CVEQDecompress(const CVEQDecompress&) = delete;
    CVEQDecompress& operator=(const CVEQDecompress&) = delete;

    int ReadBlocks(unsigned char* buffer, int blocks, int* blocksRetrieved) override;
    int SeekToBlock(int block) override;
    int QueryInfo(int field, intptr_t parameter1 = 0, intptr_t parameter2 = 0) override;

    CIO* GetFileIO() override;
    CMetaTag* GetTag() override;

    // Where the coded part of the last frame ended (in the coordinate of the
    // frame starts) once it decoded with a good CRC, whether or not the
    // trailer starts there; -1 before. Tells a tag editor where the audio
    // really ends when bytes behind it are not what the file claims.
    int64_t LastFrameCodedEnd() const { return m_lastFrameCodedEnd; }

    // For a whole-file decode on several threads, before the first block:
    // the workers write every frame's blocks with pwrite on `fd`, from
    // `firstByte` on, as they finish them, and ReadBlocks takes a null
    // buffer and only reports. False when the blocks are handed out as
    // usual (one thread, a range, one frame).
    bool WriteFramesTo(int fd, int64_t firstByte);
    // 0, or 1001 when the write of a frame handed out so far failed.
    int FrameWriteError() const { return m_frameWriteError; }

private:
    int CheckParts();
    // Whether the frame data ends where the trailer starts (1002 if not).
    int CheckTrailerStart();
    // For a pipe, before `frame` is decoded or sought: false when its end,
    // read at the last frame, was refused (StreamEndResult).
    bool ReachStreamFrame(int frame);
    // A pipe's end's verdict once it has arrived; 0 before, and for a file.
    int StreamEndResult();
    // Decodes and drops `skip` blocks from the current position.
    int SkipBlocks(int skip);
    // Whether `frame`, decoded with a good CRC to the stream position
    // codedEnd, ends where the next frame, or for the last frame the
    // trailer, starts. The last frame may also show that what reads as a tag
    // is the WAV trailer's end (m_tagIsTrailer).
    bool FrameEndFitsNext(int frame, int64_t codedEnd);
    int CopyTrailerWithoutTag(unsigned char* buffer, intptr_t capacity);
    int InitializeDecoder();
    // The pipeline for the range, or null when it is decoded on the calling
    // thread (one thread, one frame, or a seek table it cannot trust).
    std::unique_ptr<CDecodePipeline> NewPipeline();
    int FrameBlocksOf(int frame);
    int PositionAtFrame(int frame);
    int DecodeBlocks(unsigned char* output, int blocks);
    int DecodeBlocksAhead(unsigned char* output, int blocks);
    int CloseFrame();
    int RangeAverageKbps();
    int MillisecondsOf(int64_t blocks);

    int m_blockAlign = 0;
    int m_currentFrame = 0;
    int m_startBlock = 0;
    int m_finishBlock = 0;
    int m_currentBlock = 0;
    bool m_isRange = false;
    bool m_checksTrailer = false;
    int64_t m_trailerStart = 0;          // before the tag, if there is one
    int64_t m_taglessTrailerStart = -1;  // as if there were none; -1 without a tag
    bool m_tagIsTrailer = false;
    int64_t m_lastFrameCodedEnd = -1;
    bool m_initialized = false;
    bool m_positioned = false;     // a frame start has been sought once
    int m_threads = 1;
    bool m_framesWritten = false;  // by the pipeline's workers
    int m_frameWriteError = 0;
    WaveFormat m_format = {};
    int m_version = 0;
    int m_blocksPerFrame = 0;
    int m_frameCount = 0;
    std::unique_ptr<CVEQInfo> m_info;
    // Exactly one of the two decodes, chosen on first use.
    std::unique_ptr<CFrameDecoder> m_frame;
    std::unique_ptr<CDecodePipeline> m_pipeline;
};
