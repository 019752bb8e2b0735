// Writes one compressed file: header, placeholders, stored WAV header and a
// zeroed seek table first, then the frames through the frame encoder, then the
// trailer and a rewrite of the header with the final values.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "io/IO.h"
#include "io/SizeLimitIO.h"
#include "io/WaveFormat.h"

class CVEQFrameEncoder;

// The largest compressed file the reader opens: sizes are signed 32-bit.
constexpr int64_t VEQ_MAX_FILE_BYTES = INT32_MAX;

class CVEQFileWriter {
public:
    // maxFileBytes: the size the output may reach, header, trailer and all.
    explicit CVEQFileWriter(int64_t maxFileBytes = VEQ_MAX_FILE_BYTES);
    ~CVEQFileWriter();

    CVEQFileWriter(const CVEQFileWriter&) = delete;
    CVEQFileWriter& operator=(const CVEQFileWriter&) = delete;

    // 0, or the code Begin refuses the format with (1007 for the channel
    // count, 1005 for the bit depth, 5000 for a block align that disagrees),
    // so that callers can refuse before they create anything.
    static int CheckFormat(const WaveFormat* format);
    // The output must stand at offset 0. maxAudioBytes < 0: size not declared
    // (room for the largest file is reserved). wavHeaderBytes -1: no stored
    // header, the reader synthesises one. Any write that would make the file
    // larger than maxFileBytes fails with 1004, here and in every later step.
    int Begin(CIO* output, const WaveFormat* format, int maxAudioBytes, int level,
              const unsigned char* wavHeader, int wavHeaderBytes);
    // PCM bytes of one full frame (0 before Begin).
    int FrameCapacityBytes() const;
    // Exactly FrameCapacityBytes() but for the last frame of the file.
    int WriteFrame(const unsigned char* pcm, int bytes);
    // Places a frame another frame encoder has coded (its stream bytes from
    // the CRC word on) as WriteFrame would have coded it here; `peakLevel` is
    // at least the frame's peak.
    int WriteCodedFrame(const unsigned char* stream, uint32_t streamBytes, int blocks,
                        int32_t peakLevel);
    // A stored WAV header of the length given to Begin, to be written over
    // the first one by End (5000 for another length or none stored).
    int UpdateWavHeader(const unsigned char* wavHeader, int wavHeaderBytes);
    // Writes `bytesToWrite` from `trailer` after the frames; the header counts
    // only the first `wavTrailerBytes` of them as the WAV trailer.
    int End(const unsigned char* trailer, int bytesToWrite, int wavTrailerBytes);

private:
    int WriteHeader(CIO* output, const WaveFormat* format, int reservedFrames, int level,
                    const unsigned char* wavHeader, int wavHeaderBytes);
    int RewriteHeader(const unsigned char* trailer, int bytesToWrite, int wavTrailerBytes);
    int SetSeekEntry(int index, uint32_t value);
    // Checks a frame of `blocks` may follow and records where it starts.
    int StartFrame(int blocks);
    // The frame encoder that WriteFrame codes with, built on first use: a
    // file whose frames are all coded elsewhere never needs one.
    int MakeFrameEncoder();
    // Frames coded elsewhere, while no frame encoder is built: the stream
    // bytes after them go into whole words of the file, one write a frame,
    // and the last 0 to 3 bytes wait for the next frame or the end.
    int WriteStreamBytes(const unsigned char* stream, uint32_t streamBytes);
    int WriteLastWord();

    std::unique_ptr<uint32_t[]> m_seekTable;
    int m_seekEntryCount = 0;
    int64_t m_maxFileBytes;
    std::unique_ptr<CSizeLimitIO> m_limitedOutput;  // in front of the borrowed output
    CIO* m_output = nullptr;                        // the limited output
    std::unique_ptr<CVEQFrameEncoder> m_frameEncoder;
    bool m_begun = false;
    unsigned char m_partialWord[4] = {};  // stream bytes of the unfinished word
    uint32_t m_partialBytes = 0;
    std::vector<unsigned char> m_words;  // a coded frame as the file holds it
    WaveFormat m_format{};
    int m_level = 0;
    int m_blocksPerFrame = 0;
    int m_framesWritten = 0;
    int m_lastFrameBlocks = 0;
    int32_t m_codedPeakLevel = 0;  // of the frames coded elsewhere
    int m_wavHeaderBytes = 0;
    std::vector<unsigned char> m_updatedWavHeader;
};
