// CWAVInputSource: the audio source over a RIFF/WAVE file. Walks the chunks
// once at construction, then hands out whole PCM blocks in file order and,
// on request, the bytes before and after the audio.
#pragma once

#include "io/IO.h"
#include "io/InputSource.h"
#include "io/MaybeOwned.h"
#include "io/WaveFormat.h"

class CWAVInputSource : public CInputSource {
public:
    // Opens the name itself (so "-" reads standard input) and owns the file.
    CWAVInputSource(const char* name, WaveFormat* format, int* totalBlocks, int* headerBytes,
                    int* trailerBytes, int* errorCode);
    // Reads a file the caller has opened and keeps owning.
    CWAVInputSource(CIO* io, WaveFormat* format, int* totalBlocks, int* headerBytes,
                    int* trailerBytes, int* errorCode);
    ~CWAVInputSource() override = default;

    CWAVInputSource(const CWAVInputSource&) = delete;
    CWAVInputSource& operator=(const CWAVInputSource&) = delete;

    int GetSamples(unsigned char* buffer, int blocks, int* blocksRetrieved) override;
    int GetHeaderBytes(unsigned char* buffer) override;
    int GetTrailerBytes(unsigned char* buffer) override;

private:
    int Analyze();
    int FindChunk(const char* id, unsigned* chunkBytes);
    int CopyRegion(unsigned char* buffer, int bytes, int distance, int origin);
    void Report(int result, WaveFormat* format, int* totalBlocks, int* headerBytes,
                int* trailerBytes, int* errorCode);

    CMaybeOwned<CIO> m_io;
    WaveFormat m_format{};
    int m_headerBytes = 0;
    int m_dataBytes = 0;
    int m_trailerBytes = 0;
    int m_fileBytes = 0;
    int m_valid = 0;
};
