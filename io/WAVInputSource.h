// CWAVInputSource: the audio source over a RIFF/WAVE file or pipe. Walks the
// chunks once at construction, then hands out whole PCM blocks in order and,
// on request, the bytes before and after the audio.
#pragma once

#include <cstdint>
#include <vector>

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
    int EndAudio(int* trailerBytes, bool* headerUpdated) override;

private:
    int Analyze();
    int AnalyzeStreamSizes(unsigned dataBytes);
    int EndStreamAudio(bool* headerUpdated);
    // Reads header bytes, keeping them when the input is a pipe.
    int ReadHeader(unsigned char* buffer, unsigned bytes);
    int SkipHeader(unsigned bytes);
    // Walks to the chunk `id`; afterOddChunk: the walk starts right after a
    // chunk of odd size, where a pad byte may stand.
    int FindChunk(const char* id, unsigned* chunkBytes, bool afterOddChunk);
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
    int64_t m_audioBytesRead = 0;
    // A pipe: the header and trailer bytes are kept as they were read; the
    // data size is -1 until the audio has ended when it was a placeholder
    // (0, 0x7FFFF000, 0x7FFFFFFF or bit 31 set), else the size the stream must reach.
    bool m_stream = false;
    bool m_streamEnded = false;
    int m_partialBlockBytes = 0;
    std::vector<unsigned char> m_header;
    std::vector<unsigned char> m_trailer;
};
