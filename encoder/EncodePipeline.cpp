// CEncodePipeline: a ring of frame slots. The caller's thread fills a free
// slot and submits it; a worker codes it into the slot's memory output; the
// caller's thread hands finished slots to the file writer in ring order.
#include "encoder/EncodePipeline.h"

#include <cstring>
#include <utility>

#include "encoder/FrameEncoder.h"
#include "format/FileWriter.h"
#include "io/MemoryOutput.h"
#include "lib/ErrorCodes.h"

// A slot belongs to the caller's thread while it is free or done, and to one
// worker from its submission until `done` is set under the mutex. Its frame
// encoder is built by the first worker that codes into it.
struct CEncodePipeline::Slot {
    std::unique_ptr<unsigned char[]> pcm;
    int bytes = 0;
    CMemoryOutput output;
    std::unique_ptr<CVEQFrameEncoder> encoder;
    uint32_t streamBytes = 0;
    int result = ERROR_SUCCESS;
    bool done = false;  // guarded by the pipeline's mutex
};

CEncodePipeline::CEncodePipeline(CVEQFileWriter* writer, const WaveFormat& format, int level,
                                 int threads)
    : m_writer(writer),
      m_blockAlign(format.blockAlign),
      m_frameBytes(writer->FrameCapacityBytes()),
      m_format(format),
      m_level(level) {
    const int workers = threads < 1 ? 1 : threads;
    // One slot more than workers, so that a worker finds the next frame ready
    // while the caller's thread waits for the oldest.
    for (int i = 0; i <= workers; ++i) {
        std::unique_ptr<Slot> slot(new Slot);
        slot->pcm.reset(new unsigned char[static_cast<size_t>(m_frameBytes)]);
        m_slots.push_back(std::move(slot));
    }
    m_pool.reset(new CWorkerPool(workers));
}

CEncodePipeline::~CEncodePipeline() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_cancelled = true;
    }
    m_pool.reset();
}

void CEncodePipeline::Encode(Slot* slot) {
    bool cancelled;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        cancelled = m_cancelled;
    }
    int result = ERROR_USER_STOPPED_PROCESSING;
    if (!cancelled) {
        try {
            // Every frame starts on a fresh word stream: the encoder's bit
            // writer stands at bit 0 after the closing flush of the last one.
            slot->output.Bytes().clear();
            // Built by the first worker to use the slot, so that the encoders'
            // allocations run in parallel and the first frame starts at once.
            if (!slot->encoder) {
                slot->encoder.reset(new CVEQFrameEncoder(&slot->output, &m_format,
                                                         m_frameBytes / m_blockAlign, m_level));
                // The file writer forms the file's words once it knows
                // where the frame starts among them.
                slot->encoder->GetBitArray()->WriteInStreamOrder();
            }
            CBitArrayWriter* bits = slot->encoder->GetBitArray();
            result = slot->encoder->CompressFrame(slot->pcm.get(), slot->bytes);
            if (result == ERROR_SUCCESS) {
                const uint64_t total = slot->output.Bytes().size() + bits->GetBitPosition() / 8;
                result = bits->EmitToOutput(true);
                slot->streamBytes = static_cast<uint32_t>(total);
            }
        } catch (...) {
            result = CodeOfCurrentException();
        }
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        slot->result = result;
        slot->done = true;
    }
    m_frameDone.notify_all();
}

int CEncodePipeline::WriteOldest(bool wait, bool* written) {
    *written = false;
    if (m_inFlight == 0) return ERROR_SUCCESS;
    Slot* slot = m_slots[m_oldest].get();
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (wait) {
            m_frameDone.wait(lock, [slot] { return slot->done; });
        } else if (!slot->done) {
            return ERROR_SUCCESS;
        }
    }
    int result = slot->result;
    if (result == ERROR_SUCCESS) {
        result =
            m_writer->WriteCodedFrame(slot->output.Bytes().data(), slot->streamBytes,
                                      slot->bytes / m_blockAlign, slot->encoder->GetPeakLevel());
    }
    m_oldest = (m_oldest + 1) % m_slots.size();
    --m_inFlight;
    *written = true;
    return result;
}

int CEncodePipeline::Submit(const unsigned char* pcm, int bytes) {
    const int refused = MakeRoom(pcm, bytes);
    if (refused != ERROR_SUCCESS) return refused;

    Slot* slot = m_slots[(m_oldest + m_inFlight) % m_slots.size()].get();
    std::memcpy(slot->pcm.get(), pcm, static_cast<size_t>(bytes));
    return Start(slot, bytes);
}

int CEncodePipeline::SubmitBuffer(std::unique_ptr<unsigned char[]>* frame, int bytes) {
    const int refused = MakeRoom(frame && *frame ? frame->get() : nullptr, bytes);
    if (refused != ERROR_SUCCESS) return refused;
    Slot* slot = m_slots[(m_oldest + m_inFlight) % m_slots.size()].get();
    slot->pcm.swap(*frame);
    return Start(slot, bytes);
}

int CEncodePipeline::MakeRoom(const unsigned char* pcm, int bytes) {
    if (m_error != ERROR_SUCCESS) return m_error;
    if (!pcm || bytes < 0 || bytes > m_frameBytes) return ERROR_BAD_PARAMETER;
    bool written = true;
    while (written && m_error == ERROR_SUCCESS) m_error = WriteOldest(false, &written);
    if (m_error == ERROR_SUCCESS && m_inFlight == m_slots.size())
        m_error = WriteOldest(true, &written);
    return m_error;
}

int CEncodePipeline::Start(Slot* slot, int bytes) {
    slot->bytes = bytes;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        slot->done = false;
    }
    try {
        m_pool->Submit([this, slot] { Encode(slot); });
    } catch (...) {
        m_error = ERROR_INSUFFICIENT_MEMORY;
        return m_error;
    }
    ++m_inFlight;
    return ERROR_SUCCESS;
}

int CEncodePipeline::Finish() {
    bool written = true;
    while (m_inFlight > 0 && m_error == ERROR_SUCCESS) m_error = WriteOldest(true, &written);
    return m_error;
}
