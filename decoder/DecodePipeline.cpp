// The decode pipeline: slots of frames in flight (the reader fills a free
// slot, a worker decodes it, the driving thread hands it out), the check of
// every frame's start against where its predecessor ended, and the redo of a
// frame whose decoding ran past the bytes it was given.
#include "decoder/DecodePipeline.h"

#include <algorithm>
#include <atomic>
#include <climits>

#include "codec/WorkerPool.h"
#include "decoder/FrameDecoder.h"
#include "decoder/FrameReader.h"
#include "io/ByteSpanIO.h"
#include "io/StdLibFileIO.h"
#include "lib/ErrorCodes.h"

namespace {

// Blocks a worker decodes between two looks at its stop flag.
const int WORKER_SLICE_BLOCKS = 8192;
// Frames read ahead beyond the ones being decoded: one being handed out,
// one read and waiting for a worker, and one per two workers, since frames
// differ in cost and the oldest is handed out only when done.
const int EXTRA_SLOTS = 2;
// The most stream bytes one residual can take: four normalisations of at
// most three bytes each.
const int64_t MOST_BYTES_PER_RESIDUAL = 12;
// The CRC and flags words, the range decoder's first bytes and the word lane.
const int64_t FRAME_OVERHEAD_BYTES = 16;
// The stream is stored in 32-bit words, counted from frame 0.
const int64_t WORD_BYTES = 4;

}  // namespace

struct CDecodePipeline::Slot {
    enum State { FREE, QUEUED, DONE };

    // Written by the driving thread while the slot is not queued, read by
    // the worker that decodes it.
    int frame = -1;
    int64_t start = 0;   // where decoding starts
    bool wide = false;   // read as far as a damaged frame could run
    bool atEnd = false;  // the input ends with the bytes read
    // Also set by the worker, under the mutex, when the frame's buffer
    // cannot be had.
    int readError = 0;
    CByteSpanIO bytes;
    std::unique_ptr<CFrameDecoder> decoder;

    // Written by the worker, read by the driving thread once done.
    DecodedFrame decoded;
    bool starved = false;  // used bytes beyond those read

    std::atomic<bool> stop{false};
    State state = FREE;  // guarded by the pipeline's mutex
};

CDecodePipeline::CDecodePipeline(std::unique_ptr<IFrameReader> reader,
                                 std::vector<FrameSpan> frames, const WaveFormat& format,
                                 int version, int level, int threads)
    : m_reader(std::move(reader)),
      m_frames(std::move(frames)),
      m_blockAlign(format.blockAlign),
      m_channels(format.channels) {
    const int workers = std::max(1, threads);
    const int slots = std::min<int64_t>(workers + workers / 2 + EXTRA_SLOTS,
                                        std::max<size_t>(1, m_frames.size()));
    for (int i = 0; i < slots; ++i) {
        auto slot = std::make_unique<Slot>();
        slot->decoder = std::make_unique<CFrameDecoder>(&slot->bytes, format, version, level);
        m_slots.push_back(std::move(slot));
    }
    m_pool = std::make_unique<CWorkerPool>(workers);
}

CDecodePipeline::~CDecodePipeline() {
    Drop();
}

void CDecodePipeline::Drop() {
    for (auto& slot : m_slots) slot->stop = true;
    std::unique_lock<std::mutex> lock(m_mutex);
    m_done.wait(lock, [this] {
        return std::none_of(m_slots.begin(), m_slots.end(), [](const std::unique_ptr<Slot>& slot) {
            return slot->state == Slot::QUEUED;
        });
    });
    for (auto& slot : m_slots) {
        slot->state = Slot::FREE;
        slot->frame = -1;
        slot->stop = false;
    }
    m_current = -1;
    m_currentSlot = nullptr;
}

void CDecodePipeline::WriteFramesTo(int fd, int64_t firstByte, int64_t frameBytes) {
    m_outputFd = fd;
    m_outputFirstByte = firstByte;
    m_outputFrameBytes = frameBytes;
}

void CDecodePipeline::Restart(int frame) {
    Drop();
    m_restartFrame = frame;
    m_nextRead = frame;
}

CDecodePipeline::Slot* CDecodePipeline::SlotOf(int frame) {
    for (auto& slot : m_slots)
        if (slot->frame == frame) return slot.get();
    return nullptr;
}

void CDecodePipeline::ReadAhead() {
    const int frameCount = static_cast<int>(m_frames.size());
    for (auto& slot : m_slots) {
        if (m_nextRead >= frameCount) return;
        if (slot->frame != -1) continue;
        Submit(*slot, m_nextRead, m_frames[m_nextRead].start, false);
        ++m_nextRead;
    }
}

void CDecodePipeline::Submit(Slot& slot, int frame, int64_t start, bool wide) {
    const FrameSpan& span = m_frames[frame];
    slot.frame = frame;
    slot.start = start;
    slot.wide = wide;
    const int64_t lane = ((start - m_frames[0].start) % 4 + 4) % 4;
    const int64_t from = start - lane;
    int64_t to = std::max(start, span.end);
    if (wide) {
        const int64_t residuals = static_cast<int64_t>(span.blocks) * m_channels;
        to = start + FRAME_OVERHEAD_BYTES + residuals * MOST_BYTES_PER_RESIDUAL;
    }
    // Whole words of the stream's grid: a word holds its stream bytes in
    // reverse, so the last bytes of a frame lie in the file after its end.
    const int64_t words = (to - from + WORD_BYTES - 1) / WORD_BYTES;
    const int64_t count = std::min<int64_t>(words * WORD_BYTES, INT_MAX - from);
    slot.readError = 0;
    slot.decoded.blocks = span.blocks;
    if (slot.readError == 0 && (from < 0 || count < 0)) slot.readError = ERROR_IO_READ;
    if (slot.readError == 0)
        slot.readError = m_reader->Read(from, static_cast<int>(count), &slot.bytes.Bytes());
    slot.bytes.Reset(static_cast<int>(from));
    slot.atEnd = static_cast<int64_t>(slot.bytes.Bytes().size()) < count;

    std::lock_guard<std::mutex> lock(m_mutex);
    if (slot.readError != 0) {
        slot.state = Slot::DONE;
        return;
    }
    slot.state = Slot::QUEUED;
    try {
        m_pool->Submit([this, &slot] { Decode(slot); });
    } catch (...) {
        // A job that was never queued must not leave the slot waited on.
        slot.readError = ERROR_INSUFFICIENT_MEMORY;
        slot.state = Slot::DONE;
    }
}

void CDecodePipeline::Decode(Slot& slot) {
    CFrameDecoder& decoder = *slot.decoder;
    DecodedFrame& decoded = slot.decoded;
    // A frame that cannot even be positioned reports at its first block.
    decoded.reportBlock = 0;
    decoded.damaged = true;
    decoded.writeError = 0;
    slot.starved = false;
    bool whole = false;  // decoded to its end, not stopped on the way
    try {
        // Sized here, not by the reader: the first touch of a frame's
        // buffer costs more than its decoding's share of the reader's time.
        decoded.pcm.resize(static_cast<size_t>(decoded.blocks) * m_blockAlign);
    } catch (...) {
        std::lock_guard<std::mutex> lock(m_mutex);
        slot.readError = ERROR_INSUFFICIENT_MEMORY;
        slot.state = Slot::DONE;
        m_done.notify_all();
        return;
    }
    try {
        if (decoder.PositionAt(slot.start, m_frames[0].start) == 0) {
            decoder.Open(decoded.blocks);
            unsigned char* output = decoded.pcm.data();
            while (decoder.BlocksDone() < decoded.blocks && !slot.stop)
                decoder.Produce(output, WORKER_SLICE_BLOCKS);
            decoded.reportBlock = decoder.FailedBlock();
            whole = decoder.BlocksDone() == decoded.blocks;
            // Every byte the frame used lies before this position; if some
            // lie past the bytes read, the frame may differ from what the
            // whole input gives, and is decoded again from a wide read.
            const int64_t used = decoder.StreamPosition();
            slot.starved = !slot.atEnd && used > slot.bytes.End();
            if (decoder.BlocksDone() == decoded.blocks && decoder.Close() != 0)
                decoded.reportBlock = decoded.blocks - 1;
            decoded.damaged = decoder.Damaged();
            decoded.end = decoder.StreamPosition();
        } else {
            whole = !slot.stop;
        }
    } catch (...) {
        // Nothing is expected to throw here, but a slot must always end done.
        decoded.reportBlock = 0;
        decoded.damaged = true;
    }
    // The blocks as they are handed out, damaged ones included: a frame that
    // is damaged fails the output anyway unless it is kept as it came out.
    if (m_outputFd >= 0 && whole)
        decoded.writeError = CStdLibFileIO::WriteAt(
            m_outputFd, decoded.pcm.data(), decoded.pcm.size(),
            m_outputFirstByte + static_cast<int64_t>(slot.frame) * m_outputFrameBytes);
    // Notified under the lock: once the driving thread sees the slot done it
    // may destroy the pipeline.
    std::lock_guard<std::mutex> lock(m_mutex);
    slot.state = Slot::DONE;
    m_done.notify_all();
}

void CDecodePipeline::WaitFor(Slot& slot) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_done.wait(lock, [&slot] { return slot.state == Slot::DONE; });
}

int CDecodePipeline::Fetch(int frame, const DecodedFrame** decoded) {
    *decoded = nullptr;
    if (frame < 0 || frame >= static_cast<int>(m_frames.size())) return ERROR_BAD_PARAMETER;
    if (m_currentSlot && frame == m_current) {
        *decoded = &m_currentSlot->decoded;
        return 0;
    }
    const bool follows = m_currentSlot && frame == m_current + 1;
    if (!follows && !(m_current == -1 && frame == m_restartFrame)) Restart(frame);

    // Where a decoder on one thread would start this frame: after a good
    // frame the stream simply continues, after damage (or a restart) the
    // frame's recorded start counts.
    const int64_t expected = follows && !m_currentSlot->decoded.damaged ? m_currentSlot->decoded.end
                                                                        : m_frames[frame].start;
    if (m_currentSlot) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_currentSlot->state = Slot::FREE;
        m_currentSlot->frame = -1;
    }
    m_currentSlot = nullptr;
    ReadAhead();

    Slot* slot = SlotOf(frame);
    if (!slot) return ERROR_UNDEFINED;
    WaitFor(*slot);
    while (slot->readError == 0) {
        if (slot->start != expected) {
            Submit(*slot, frame, expected, false);
        } else if (slot->starved && !slot->wide) {
            Submit(*slot, frame, expected, true);
        } else {
            break;
        }
        WaitFor(*slot);
    }
    if (slot->readError != 0) {
        const int error = slot->readError;
        Restart(frame);
        return error;
    }
    m_current = frame;
    m_currentSlot = slot;
    *decoded = &slot->decoded;
    return 0;
}
