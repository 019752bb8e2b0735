// Decoding for the Python module: the compressed input (a named file, or a
// file object read into memory), decoding into arrays, and the seekable
// decoder object with its iteration by blocks.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <memory>
#include <string>

#include "lib/qor.h"
#include "python/Arguments.h"
#include "python/ByteBufferIO.h"
#include "python/SampleArrays.h"

namespace qorpy {

// Where a compressed file is read from: a named file, or the rest of a file
// object, read into memory at once.
struct CompressedInput {
    FilePath path;  // the name, or only the text of a file object's
    std::unique_ptr<Bytes> bytes;
    std::unique_ptr<CByteBufferIO> io;
};

CompressedInput InputOf(const py::object& file);

// The audio of a compressed file as the decoder hands it out.
struct AudioShape {
    int sampleRate = 0;
    int channels = 0;
    int bits = 0;
    int blockAlign = 0;
    int64_t frames = 0;
};

// The decoder of the input (which must outlive it), or qor.Error.
std::unique_ptr<IVEQDecompress> OpenDecoder(const CompressedInput& input,
                                            const QorOptions& options, AudioShape* shape);

// Decodes the next `frames` blocks into a new array of shape
// (frames, channels), with the GIL released; `path` names the file in a
// failure.
py::array DecodeArray(IVEQDecompress* decoder, const AudioShape& shape, int64_t frames,
                      SampleKind kind, const std::string& path);

// Python's index rules for a start or stop frame: negative counts from the
// end, and the result lies in 0 ... frames. None gives `otherwise`.
int64_t FrameIndex(const py::object& index, int64_t frames, int64_t otherwise);

// The seekable decoder: a context manager over one open compressed file.
class CPyDecoder {
public:
    CPyDecoder(const py::object& file, const py::object& threads);

    int SampleRate() const { return m_shape.sampleRate; }
    int Channels() const { return m_shape.channels; }
    int Bits() const { return m_shape.bits; }
    int64_t Frames() const { return m_shape.frames; }
    bool Closed() const { return !m_decoder; }
    int64_t Tell() const { return m_position; }

    // n < 0: all that is left; the array is shorter at the end of the file.
    py::array Read(int64_t n, const py::object& dtype);
    // whence 0 from the start, 1 from the position, 2 from the end; returns
    // the new position.
    int64_t Seek(int64_t frame, int whence);
    void Close() { m_decoder.reset(); }

private:
    void RefuseClosed() const;

    CompressedInput m_input;  // outlives the decoder that reads it
    std::string m_path;
    std::unique_ptr<IVEQDecompress> m_decoder;
    AudioShape m_shape;
    int64_t m_position = 0;
};

// Iteration by blocks of a fixed size; the last one may be shorter.
class CPyBlocks {
public:
    CPyBlocks(py::object decoder, int64_t blocksize, py::object dtype);
    py::array Next();

private:
    py::object m_decoder;
    int64_t m_blocksize;
    py::object m_dtype;
};

}  // namespace qorpy
