// The abstract audio source that the compressor pulls whole blocks from,
// and the WAV source's factory.
#pragma once

#include "io/WaveFormat.h"

class CInputSource {
public:
    virtual ~CInputSource() = default;
    virtual int GetSamples(unsigned char* buffer, int blocks, int* blocksRetrieved) = 0;
    virtual int GetHeaderBytes(unsigned char* buffer) = 0;
    virtual int GetTrailerBytes(unsigned char* buffer) = 0;
};

// A new CWAVInputSource on the name (null with 5000 for a null or empty
// name). A source is returned even when its error code is not 0; the caller
// checks the code and releases the object.
CInputSource* NewInputSource(const char* name, WaveFormat* format, int* totalBlocks,
                             int* headerBytes, int* trailerBytes, int* errorCode);
