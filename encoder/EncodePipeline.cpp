// CEncodePipeline: a ring of frame slots. The caller's thread fills a free
// slot and submits it; a worker codes it into the slot's memory output; the
// caller's thread hands finished slots to the file writer in ring order.
#include "encoder/EncodePipeline.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "encoder/FrameEncoder.h"
#include "format/FileWriter.h"
#include "io/MemoryOutput.h"
#include "lib/ErrorCodes.h"

// A slot belongs to the caller's thread while it is free or done, and to one
// worker from its submission until `done` is set under the mutex.
struct CEncodePipeline::Slot {
    std::unique_ptr<unsigned char[]> pcm;
    int bytes = 0;
    CMemoryOutput output;  // the frame's stream bytes
    uint32_t streamBytes = 0;
    int32_t peakLevel = 0;
    int result = ERROR_SUCCESS;
    bool done = true;  // guarded by the pipeline's mutex: no worker holds the slot
};

// A frame encoder, used by one worker at a time. There are as many as
// workers, not slots, so that frames can wait in slots without holding a
// coder's arrays.
struct CEncodePipeline::Coder {
    std::unique_ptr<CVEQFrameEncoder> encoder;
};

CEncodePipeline::CEncodePipeline(CVEQFileWriter* writer, const WaveFormat& format, int level,
                                 int threads, int64_t frames)
    : m_writer(writer),
      m_blockAlign(format.blockAlign),
      m_frameBytes(writer->FrameCapacityBytes()),
      m_format(format),
      m_level(level) {
    const int workers = threads < 1 ? 1 : threads;
    // Slots beyond the workers let them run ahead of a slow oldest frame,
    // which is written only after it: frames differ threefold in cost.
    const int slots = workers + workers / 2 + 1;
    for (int i = 0; i < slots; ++i) {
        std::unique_ptr<Slot> slot(new Slot);
        slot->pcm.reset(new unsigned char[static_cast<size_t>(m_frameBytes)]);
        m_slots.push_back(std::move(slot));
    }
    for (int i = 0; i < workers; ++i) {
        m_coders.push_back(std::unique_ptr<Coder>(new Coder));
        m_freeCoders.push_back(m_coders.back().get());
    }
    // The caller's thread reads each frame into a slot's buffer, whose first
    // touch costs more than the read; the workers, idle until the first
    // frames arrive, touch the buffers the input will fill.
    const size_t touched =
        static_cast<size_t>(frames < 0 ? slots : std::min<int64_t>(slots, frames));
    for (size_t i = 0; i < touched; ++i) m_slots[i]->done = false;
    m_pool.reset(new CWorkerPool(workers));
    for (size_t i = 0; i < touched; ++i) {
        Slot* slot = m_slots[i].get();
        try {
            m_pool->Submit([this, slot] { Touch(slot); });
        } catch (...) {
            std::lock_guard<std::mutex> lock(m_mutex);
            slot->done = true;
        }
    }
}

CEncodePipeline::~CEncodePipeline() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_cancelled = true;
    }
    m_pool.reset();
}

void CEncodePipeline::Touch(Slot* slot) {
    std::memset(slot->pcm.get(), 0, static_cast<size_t>(m_frameBytes));
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        slot->done = true;
    }
    m_frameDone.notify_all();
}

void CEncodePipeline::Encode(Slot* slot) {
    Coder* coder = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // No more jobs run at once than there are workers, and so coders.
        if (!m_cancelled) {
            coder = m_freeCoders.back();
            m_freeCoders.pop_back();
        }
    }
    int result = ERROR_USER_STOPPED_PROCESSING;
    if (coder) {
        try {
            // Every frame starts on a fresh word stream: the encoder's bit
            // writer stands at bit 0 after the closing flush of the last one.
            std::vector<unsigned char>& bytes = slot->output.Bytes();
            bytes.clear();
            // Built by the first worker to use the coder, so that the
            // encoders' allocations run in parallel.
            if (!coder->encoder) {
                coder->encoder.reset(new CVEQFrameEncoder(&slot->output, &m_format,
                                                          m_frameBytes / m_blockAlign, m_level));
                // The file writer forms the file's words once it knows
                // where the frame starts among them.
                coder->encoder->GetBitArray()->WriteInStreamOrder();
            }
            CBitArrayWriter* bits = coder->encoder->GetBitArray();
            bits->SetOutput(&slot->output);
            result = coder->encoder->CompressFrame(slot->pcm.get(), slot->bytes);
            if (result == ERROR_SUCCESS) {
                const uint64_t total = bytes.size() + bits->GetBitPosition() / 8;
                result = bits->EmitToOutput(true);
                slot->streamBytes = static_cast<uint32_t>(total);
                slot->peakLevel = coder->encoder->GetPeakLevel();
            }
        } catch (...) {
            result = CodeOfCurrentException();
        }
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (coder) m_freeCoders.push_back(coder);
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
        result = m_writer->WriteCodedFrame(slot->output.Bytes().data(), slot->streamBytes,
                                           slot->bytes / m_blockAlign, slot->peakLevel);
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
    if (m_slots.empty()) return ERROR_UNDEFINED;  // the buffers were released
    if (!pcm || bytes < 0 || bytes > m_frameBytes) return ERROR_BAD_PARAMETER;
    bool written = true;
    while (written && m_error == ERROR_SUCCESS) m_error = WriteOldest(false, &written);
    if (m_error == ERROR_SUCCESS && m_inFlight == m_slots.size())
        m_error = WriteOldest(true, &written);
    if (m_error == ERROR_SUCCESS)
        WaitUntilFree(m_slots[(m_oldest + m_inFlight) % m_slots.size()].get());
    return m_error;
}

void CEncodePipeline::WaitUntilFree(Slot* slot) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_frameDone.wait(lock, [slot] { return slot->done; });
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

void CEncodePipeline::ReleaseBuffers() {
    if (m_inFlight != 0) return;
    for (std::unique_ptr<Slot>& slot : m_slots) WaitUntilFree(slot.get());
    // Freeing the touched pages of every slot and coder is milliseconds of
    // kernel work: one worker does it while the caller closes the file
    // (several at once would hold each other up).
    struct Memory {
        std::vector<std::unique_ptr<Slot>> slots;
        std::vector<std::unique_ptr<Coder>> coders;
    };
    std::shared_ptr<Memory> memory(new Memory);
    memory->slots.swap(m_slots);
    memory->coders.swap(m_coders);
    m_freeCoders.clear();
    try {
        m_pool->Submit([memory]() mutable { memory.reset(); });
    } catch (...) {
    }
}
