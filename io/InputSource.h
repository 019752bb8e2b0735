// The abstract audio source that the compressor pulls whole blocks from,
// and the WAV source's factory.
#pragma once

#include "../lib/Export.h"
#include "WaveFormat.h"

class QOR_API CInputSource {
public:
    virtual ~CInputSource() = default;
    virtual int GetSamples(unsigned char* buffer, int blocks, int* blocksRetrieved) = 0;
    virtual int GetHeaderBytes(unsigned char* buffer) = 0;
    virtual int GetTrailerBytes(unsigned char* buffer) = 0;
    // Called once the audio has been read, when a read delivers no block.
    // 0, or the code for audio that ended wrongly. A source reading a pipe
    // learns its sizes only here: it reads the trailer now and stores its
    // byte count, and when the header's sizes were placeholders it sets them
    // to the true ones (headerUpdated; GetHeaderBytes gives them then). A
    // source that knew its sizes from the start leaves both untouched.
    virtual int EndAudio(int* trailerBytes, bool* headerUpdated) {
        (void)trailerBytes;
        (void)headerUpdated;
        return 0;
    }
};

// A new CWAVInputSource on the name (total blocks -1: not known until the
// audio ends) (null with 5000 for a null or empty
// name). A source is returned even when its error code is not 0; the caller
// checks the code and releases the object.
QOR_API CInputSource* NewInputSource(const char* name, WaveFormat* format, int* totalBlocks,
                                     int* headerBytes, int* trailerBytes, int* errorCode);
