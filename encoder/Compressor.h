// The library's compression object: gathers interleaved PCM into a buffer of
// exactly one frame and hands every full frame, and at the end the rest, to
// the file writer, which owns the frame encoder and the file layout.
#pragma once

#include <memory>

#include "encoder/EncodePipeline.h"
#include "format/FileWriter.h"
#include "io/AtomicFileIO.h"
#include "io/MaybeOwned.h"
#include "lib/qor.h"

class CVEQCompress : public IVEQCompress {
public:
    // threads: frames coded at once (1 ... 256).
    explicit CVEQCompress(int threads = 1);
    ~CVEQCompress() override;

    CVEQCompress(const CVEQCompress&) = delete;
    CVEQCompress& operator=(const CVEQCompress&) = delete;

    int StartOnFile(const char* outputName, const WaveFormat* format, int maxAudioBytes, int level,
                    const unsigned char* wavHeader, int wavHeaderBytes) override;
    int StartOnIO(CIO* output, const WaveFormat* format, int maxAudioBytes, int level,
                  const unsigned char* wavHeader, int wavHeaderBytes) override;
    int Append(const unsigned char* pcm, int bytes) override;
    int GetFreeBufferBytes() override;
    unsigned char* GetWriteBuffer(int* freeBytes) override;
    int CommitWriteBuffer(int bytes, bool process) override;
    int PullFromSource(CInputSource* source, int mostBytes, int* bytesAdded) override;
    int UpdateWavHeader(const unsigned char* wavHeader, int wavHeaderBytes) override;
    int Complete(const unsigned char* trailer, int bytesToStore, int wavTrailerBytes) override;
    int Abort() override;

    // The file StartOnFile creates takes the modification time of this
    // input, and its mode when the file is new; null (the default): neither.
    // The name is read when StartOnFile runs.
    void KeepTimesAndModeOf(const char* inputName) { m_sourceName = inputName; }

private:
    // The file writer's format check, then 5000 for an unsupported level:
    // everything a start refuses before it touches the output.
    static int CheckStart(const WaveFormat* format, int level);
    int StartWriter(const WaveFormat* format, int maxAudioBytes, int level,
                    const unsigned char* wavHeader, int wavHeaderBytes);
    // Hands every full frame (with final: also the rest) to the file writer.
    int EncodeBufferedFrames(bool final);
    // One frame to the file writer, through the pipeline when threads code
    // it; `final`: no frame follows.
    int EncodeFrame(const unsigned char* pcm, int bytes, bool final);
    // Starts the writeback of a file of our own once `bytes` more have been
    // written to it.
    void StartWritebackEvery(int64_t bytes);

    std::unique_ptr<CVEQFileWriter> m_fileWriter;
    int m_readPosition = 0;
    int m_writePosition = 0;
    int m_bufferSize = 0;
    std::unique_ptr<unsigned char[]> m_buffer;
    bool m_bufferClaimed = false;
    CMaybeOwned<CIO> m_output;
    // m_output when StartOnFile created it: the finished file replaces the
    // target only when Complete succeeds, and is discarded otherwise.
    CAtomicFileIO* m_file = nullptr;
    const char* m_sourceName = nullptr;
    int64_t m_writtenBack = 0;  // of m_file, when its writeback last started
    WaveFormat m_format{};
    int m_threads = 1;
    // Threads for this file: never more than its declared frames; 1 codes
    // every frame on the caller's thread, as without a pipeline.
    int m_fileThreads = 1;
    int64_t m_frames = -1;  // in the input, when its length is declared
    int m_level = 0;
    // Started with the first frame; goes before the writer it writes to.
    std::unique_ptr<CEncodePipeline> m_pipeline;
};
