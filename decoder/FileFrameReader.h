// The frame reader of a seekable input: each span is read from its position,
// wherever the input stood before.
#pragma once

#include "decoder/FrameReader.h"

class CIO;

class CFileFrameReader : public IFrameReader {
public:
    // The input is borrowed and outlives the reader.
    explicit CFileFrameReader(CIO* input) : m_input(input) {}

    int Read(int64_t from, int count, std::vector<unsigned char>* bytes) override;

private:
    CIO* m_input;
};
