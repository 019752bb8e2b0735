// Where the decode pipeline gets the compressed bytes of its frames: the one
// piece of decoding that touches the input. A seekable file and a stream read
// front to back differ only in the reader.
#pragma once

#include <cstdint>
#include <vector>

class IFrameReader {
public:
    virtual ~IFrameReader() = default;

    // Replaces `bytes` with the input's bytes [from, from + count); fewer
    // only where the input ends. Called from one thread, the one that drives
    // the pipeline, mostly with rising positions. 0, ERROR_IO_READ or
    // ERROR_INSUFFICIENT_MEMORY.
    virtual int Read(int64_t from, int count, std::vector<unsigned char>* bytes) = 0;
};
