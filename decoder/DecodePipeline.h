// The decode frame pipeline: the reader fetches each frame's bytes, workers
// decode frames ahead on frame decoders of their own, and the frames come
// back strictly in order, each checked to start where the one before it
// really ended, so that every thread count hands out the same blocks.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "io/WaveFormat.h"

class CWorkerPool;
class IFrameReader;

// One frame as the decoder on a single thread would have produced it.
struct DecodedFrame {
    std::vector<unsigned char> pcm;  // every block of the frame
    int blocks = 0;
    // The block whose hand-out reports the frame's damage: the block that
    // failed to decode, or the last one when the CRC does not match. -1 for
    // a good frame.
    int reportBlock = -1;
    // Once decoded to its end with a matching CRC, the frame is not damaged
    // and `end` is the stream position after it.
    bool damaged = true;
    int64_t end = 0;
    // With the frames written by the workers: 0, or 1001 when this frame's
    // write failed.
    int writeError = 0;
};

class CDecodePipeline {
public:
    // Where a frame's bytes lie in the input: its recorded start, the end of
    // its bytes (the next frame's start, or the end of the frame data), and
    // its block count.
    struct FrameSpan {
        int64_t start;
        int64_t end;
        int blocks;
    };

    // Frames [0, frames.size()) may be asked for; frame 0's start anchors the
    // stream's word grid. threads workers, at least one. Throws the int 1 for
    // a level the predictors do not support.
    CDecodePipeline(std::unique_ptr<IFrameReader> reader, std::vector<FrameSpan> frames,
                    const WaveFormat& format, int version, int level, int threads);
    // Stops the workers within a slice of blocks and waits for them.
    ~CDecodePipeline();

    CDecodePipeline(const CDecodePipeline&) = delete;
    CDecodePipeline& operator=(const CDecodePipeline&) = delete;

    // Drops the frames decoded ahead: decoding goes on from `frame`,
    // positioned at its recorded start.
    void Restart(int frame);
    // Before the first Fetch: each worker writes every frame it decodes with
    // pwrite on `fd`, frame i at firstByte + i * frameBytes, so that the
    // driving thread never copies or writes audio. A frame decoded again is
    // written again at the same place, and the last decoding is the one
    // handed out.
    void WriteFramesTo(int fd, int64_t firstByte, int64_t frameBytes);
    // Waits for `frame`: the one fetched last, the one after it, or the
    // frame of the last restart. The frame stays valid until the next call
    // asks for another one. 0, or the reader's error.
    int Fetch(int frame, const DecodedFrame** decoded);

private:
    struct Slot;

    void Drop();
    void ReadAhead();
    // Reads the bytes of `frame` from `start` and queues its decoding; wide
    // reads as far as any damaged frame could run.
    void Submit(Slot& slot, int frame, int64_t start, bool wide);
    void Decode(Slot& slot);
    void WaitFor(Slot& slot);
    Slot* SlotOf(int frame);

    std::unique_ptr<IFrameReader> m_reader;
    std::vector<FrameSpan> m_frames;
    int m_blockAlign = 0;
    int m_channels = 0;
    // Where the workers write the frames; -1 for nowhere.
    int m_outputFd = -1;
    int64_t m_outputFirstByte = 0;
    int64_t m_outputFrameBytes = 0;

    std::mutex m_mutex;
    std::condition_variable m_done;
    std::vector<std::unique_ptr<Slot>> m_slots;

    // The driving thread's own state.
    int m_restartFrame = 0;
    int m_nextRead = 0;
    int m_current = -1;  // the frame fetched last, -1 after a restart
    Slot* m_currentSlot = nullptr;

    // Declared last: destroyed first, once every job has finished.
    std::unique_ptr<CWorkerPool> m_pool;
};
