// The encode frame pipeline: frames are coded on worker threads, each in a
// slot with its own PCM and byte buffers by a frame encoder the worker takes
// for it, and placed into the file by the file writer strictly in frame
// order, on the caller's thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "codec/WorkerPool.h"
#include "io/WaveFormat.h"

class CVEQFileWriter;

class CEncodePipeline {
public:
    // `writer` has begun its file (so the level is valid) and outlives the
    // pipeline. threads >= 1; the pipeline holds about 1.5 frames per thread
    // besides the caller's buffer. `frames`: how many the input has, or -1
    // when it is not known. Throws std::bad_alloc.
    CEncodePipeline(CVEQFileWriter* writer, const WaveFormat& format, int level, int threads,
                    int64_t frames);
    // Frames not yet started are dropped; the ones being coded are waited for.
    ~CEncodePipeline();

    CEncodePipeline(const CEncodePipeline&) = delete;
    CEncodePipeline& operator=(const CEncodePipeline&) = delete;

    // Copies one frame of PCM (at most a full frame, whole blocks) and starts
    // coding it. Frames that are done are written first; when every slot is
    // busy this waits for the oldest. Returns the first error in frame order;
    // after an error every call returns it again.
    int Submit(const unsigned char* pcm, int bytes);
    // As Submit, but the frame is coded in `frame` itself (a buffer of a full
    // frame), which is exchanged for a free one of the same size: the PCM is
    // never copied.
    int SubmitBuffer(std::unique_ptr<unsigned char[]>* frame, int bytes);
    // Waits for every frame submitted and writes it.
    int Finish();
    // After Finish: the workers free the frames' and coders' memory while
    // the caller goes on; the destructor waits for them. Nothing can be
    // submitted afterwards.
    void ReleaseBuffers();

private:
    struct Slot;
    struct Coder;

    void Encode(Slot* slot);
    // Touches a slot's frame buffer on a worker before its first use.
    void Touch(Slot* slot);
    void WaitUntilFree(Slot* slot);
    // Checks a frame of `bytes` may be submitted, writing what is done and,
    // with every slot busy, waiting for the oldest.
    int MakeRoom(const unsigned char* pcm, int bytes);
    // Queues the coding of the free slot that holds the next frame.
    int Start(Slot* slot, int bytes);
    // Writes the oldest frame in flight; without `wait` only when it is done.
    // *written tells whether it was.
    int WriteOldest(bool wait, bool* written);

    CVEQFileWriter* m_writer;  // borrowed
    int m_blockAlign;
    int m_frameBytes;
    const WaveFormat m_format;  // read by the workers
    const int m_level;
    std::vector<std::unique_ptr<Slot>> m_slots;
    std::vector<std::unique_ptr<Coder>> m_coders;
    std::vector<Coder*> m_freeCoders;  // guarded by m_mutex
    size_t m_oldest = 0;               // slot of the oldest frame in flight
    size_t m_inFlight = 0;             // frames submitted and not yet written
    int m_error = 0;

    std::mutex m_mutex;
    std::condition_variable m_frameDone;
    bool m_cancelled = false;  // guarded by m_mutex
    // Declared last so that it is joined before anything its jobs touch goes.
    std::unique_ptr<CWorkerPool> m_pool;
};
