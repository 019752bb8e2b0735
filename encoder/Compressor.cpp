// The compressor: PCM arrives in any portions (copied in, written in place or
// pulled from a source) into one frame-sized buffer; each full frame goes to
// the file writer at once, the short rest only when the file is completed.
#include "encoder/Compressor.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "codec/FilterStages.h"
#include "io/InputSource.h"

namespace {

// Bytes written between two starts of their writeback, so that the closing
// sync of a file finds little left to write.
const int64_t WRITEBACK_BYTES = 8 << 20;

}  // namespace

CVEQCompress::CVEQCompress(int threads) : m_fileWriter(new CVEQFileWriter), m_threads(threads) {}

CVEQCompress::~CVEQCompress() {
    m_pipeline.reset();
    m_buffer.reset();
    // The writer borrows the output, so it goes before the output does.
    m_fileWriter.reset();
    m_output.Reset();
}

int CVEQCompress::CheckStart(const WaveFormat* format, int level) {
    const int formatCode = CVEQFileWriter::CheckFormat(format);
    if (formatCode) return formatCode;
    // The level picks the filter stages: a level without any has no encoder.
    return IsSupportedLevel(level) ? ERROR_SUCCESS : ERROR_BAD_PARAMETER;
}

int CVEQCompress::StartOnFile(const char* outputName, const WaveFormat* format, int maxAudioBytes,
                              int level, const unsigned char* wavHeader, int wavHeaderBytes) {
    if (!outputName) return ERROR_INVALID_OUTPUT_FILE;
    // What the format and level already refuse is refused before the output
    // exists, so that no file is left behind (and no existing one touched).
    const int refused = CheckStart(format, level);
    if (refused) return refused;
    m_file = nullptr;
    m_output.Reset();
    // The writer seeks back to the header at the end, so standard output
    // that cannot be sought goes through a temporary file.
    std::unique_ptr<CAtomicFileIO> file(new (std::nothrow) CAtomicFileIO(CAtomicFileIO::SEEKABLE));
    if (!file) return ERROR_INSUFFICIENT_MEMORY;
    file->TakeTimesAndModeFrom(m_sourceName);
    if (file->Create(outputName) != 0) return ERROR_INVALID_OUTPUT_FILE;
    m_file = file.get();
    m_output.Assign(file.release(), true);
    return StartWriter(format, maxAudioBytes, level, wavHeader, wavHeaderBytes);
}

int CVEQCompress::StartOnIO(CIO* output, const WaveFormat* format, int maxAudioBytes, int level,
                            const unsigned char* wavHeader, int wavHeaderBytes) {
    const int refused = CheckStart(format, level);
    if (refused) return refused;
    m_file = nullptr;
    m_output.Assign(output, false);
    return StartWriter(format, maxAudioBytes, level, wavHeader, wavHeaderBytes);
}

int CVEQCompress::StartWriter(const WaveFormat* format, int maxAudioBytes, int level,
                              const unsigned char* wavHeader, int wavHeaderBytes) {
    m_pipeline.reset();
    m_buffer.reset();
    m_bufferSize = 0;
    m_readPosition = 0;
    m_writePosition = 0;
    m_bufferClaimed = false;
    m_writtenBack = 0;

    // Nothing the writer or the encoder it builds throws may leave the
    // interface.
    int result = ERROR_UNDEFINED;
    try {
        result = m_fileWriter->Begin(m_output.get(), format, maxAudioBytes, level, wavHeader,
                                     wavHeaderBytes);
    } catch (...) {
        result = CodeOfCurrentException();
    }
    if (result) return result;

    int size = m_fileWriter->FrameCapacityBytes();
    m_buffer.reset(new (std::nothrow) unsigned char[size]);
    if (!m_buffer) return ERROR_INSUFFICIENT_MEMORY;
    m_bufferSize = size;
    m_format = *format;
    m_level = level;
    m_fileThreads = m_threads;
    m_frames = -1;
    if (maxAudioBytes >= 0) {
        const int64_t blocksPerFrame = size / format->blockAlign;
        const int64_t blocks = maxAudioBytes / format->blockAlign;
        const int64_t frames = (blocks + blocksPerFrame - 1) / blocksPerFrame;
        m_frames = frames;
        if (frames < m_fileThreads) m_fileThreads = frames < 1 ? 1 : static_cast<int>(frames);
    }
    return ERROR_SUCCESS;
}

int CVEQCompress::GetFreeBufferBytes() {
    return m_bufferSize - m_writePosition;
}

unsigned char* CVEQCompress::GetWriteBuffer(int* freeBytes) {
    if (!m_buffer || m_bufferClaimed) return nullptr;
    m_bufferClaimed = true;
    if (freeBytes) *freeBytes = GetFreeBufferBytes();
    return m_buffer.get() + m_writePosition;
}

int CVEQCompress::CommitWriteBuffer(int bytes, bool process) {
    if (!m_bufferClaimed) return ERROR_UNDEFINED;
    m_bufferClaimed = false;
    // More than the claim offered would put the write position past the buffer.
    if (bytes < 0 || bytes > GetFreeBufferBytes()) return ERROR_BAD_PARAMETER;
    m_writePosition += bytes;
    return process ? EncodeBufferedFrames(false) : ERROR_SUCCESS;
}

int CVEQCompress::Append(const unsigned char* pcm, int bytes) {
    if (!m_buffer) return ERROR_INSUFFICIENT_MEMORY;
    if (bytes > 0 && !pcm) return ERROR_BAD_PARAMETER;
    int taken = 0;
    while (taken < bytes) {
        int freeBytes = 0;
        unsigned char* target = GetWriteBuffer(&freeBytes);
        if (!target) return ERROR_UNDEFINED;
        if (freeBytes <= 0) {
            m_bufferClaimed = false;
            return ERROR_UNDEFINED;
        }
        int portion = std::min(bytes - taken, freeBytes);
        std::memcpy(target, pcm + taken, static_cast<size_t>(portion));
        int result = CommitWriteBuffer(portion, true);
        if (result) return result;
        taken += portion;
    }
    return ERROR_SUCCESS;
}

int CVEQCompress::PullFromSource(CInputSource* source, int mostBytes, int* bytesAdded) {
    if (!source) return ERROR_BAD_PARAMETER;
    if (bytesAdded) *bytesAdded = 0;
    int freeBytes = 0;
    unsigned char* target = GetWriteBuffer(&freeBytes);
    if (!target) return ERROR_INSUFFICIENT_MEMORY;
    if (freeBytes <= 0) {
        m_bufferClaimed = false;
        return ERROR_INSUFFICIENT_MEMORY;
    }

    int count = 0;
    int needed = m_bufferSize - (m_writePosition - m_readPosition);
    if (needed > 0) {
        int wanted = freeBytes;
        if (mostBytes > 0 && mostBytes < wanted) wanted = mostBytes;
        if (needed < wanted) wanted = needed;
        wanted -= wanted % m_format.blockAlign;  // whole blocks only
        int blocksWanted = wanted / m_format.blockAlign;
        int blocksRead = 0;
        // A source reporting more than it was asked for would have written past the claim.
        if (source->GetSamples(target, blocksWanted, &blocksRead) != 0 || blocksRead < 0 ||
            blocksRead > blocksWanted) {
            m_bufferClaimed = false;
            return ERROR_IO_READ;
        }
        count = blocksRead * m_format.blockAlign;
        if (bytesAdded) *bytesAdded = count;
    }
    return CommitWriteBuffer(count, true);
}

int CVEQCompress::EncodeBufferedFrames(bool final) {
    if (!m_buffer) return ERROR_UNDEFINED;
    int frameBytes = m_fileWriter->FrameCapacityBytes();
    int threshold = final ? 0 : frameBytes;
    try {
        while (m_writePosition - m_readPosition >= threshold) {
            int n = std::min(frameBytes, m_writePosition - m_readPosition);
            if (n == 0) break;
            int result = EncodeFrame(m_buffer.get() + m_readPosition, n, final);
            if (result) return result;
            m_readPosition += n;
            StartWritebackEvery(WRITEBACK_BYTES);
        }
    } catch (...) {
        return CodeOfCurrentException();
    }
    if (m_readPosition > 0) {
        std::memmove(m_buffer.get(), m_buffer.get() + m_readPosition,
                     static_cast<size_t>(m_writePosition - m_readPosition));
        m_writePosition -= m_readPosition;
        m_readPosition = 0;
    }
    return ERROR_SUCCESS;
}

void CVEQCompress::StartWritebackEvery(int64_t bytes) {
    if (!m_file) return;
    const int64_t written = m_file->Tell();
    if (written < 0 || written - m_writtenBack < bytes) return;
    m_file->StartWriteback();
    m_writtenBack = written;
}

int CVEQCompress::EncodeFrame(const unsigned char* pcm, int bytes, bool final) {
    // A stream of undeclared length that ends within its first frame has
    // one frame: no thread is started for it.
    if (m_fileThreads <= 1 || (final && !m_pipeline)) return m_fileWriter->WriteFrame(pcm, bytes);
    if (!m_pipeline)
        m_pipeline.reset(
            new CEncodePipeline(m_fileWriter.get(), m_format, m_level, m_fileThreads, m_frames));
    // The whole buffer is one frame: it goes to a slot as it is, and a free
    // slot's buffer takes its place.
    if (pcm == m_buffer.get() && bytes == m_writePosition)
        return m_pipeline->SubmitBuffer(&m_buffer, bytes);
    return m_pipeline->Submit(pcm, bytes);
}

int CVEQCompress::UpdateWavHeader(const unsigned char* wavHeader, int wavHeaderBytes) {
    return m_fileWriter->UpdateWavHeader(wavHeader, wavHeaderBytes);
}

int CVEQCompress::Complete(const unsigned char* trailer, int bytesToStore, int wavTrailerBytes) {
    int result = EncodeBufferedFrames(true);
    if (result) return result;
    if (m_pipeline) {
        result = m_pipeline->Finish();
        if (result) return result;
        // The last frames' writeback and the freeing of the pipeline's
        // memory both run while the header is rewritten and the file synced.
        if (m_file) m_file->StartWriteback();
        m_pipeline->ReleaseBuffers();
    }
    try {
        result = m_fileWriter->End(trailer, bytesToStore, wavTrailerBytes);
    } catch (...) {
        result = CodeOfCurrentException();
    }
    if (result || !m_file) {
        m_pipeline.reset();
        return result;
    }
    // Only a finished file takes the target's place.
    result = m_file->Commit();
    m_file = nullptr;
    m_pipeline.reset();
    return result;
}

int CVEQCompress::Abort() {
    // Stops the workers: nothing is left running once the caller gives up.
    m_pipeline.reset();
    // An unfinished file of our own is removed; the target keeps its bytes.
    if (m_file) m_file->Delete();
    m_file = nullptr;
    return ERROR_SUCCESS;
}
