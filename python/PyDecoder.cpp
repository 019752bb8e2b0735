/*
 * Turns a path or a Python file object into an open decoder, and its output into numpy arrays.
 * InputOf settles the source, OpenDecoder opens it and fills the AudioShape, and DecodeArray then
 * works in portions, holding the GIL only between them. CPyDecoder adds a frame position that Read
 * and Seek advance together with the library's decoder. CPyBlocks calls Read on that same object,
 * so iteration, reads and seeks share one position.
 */
#include "python/PyDecoder.h"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

namespace qorpy {

CompressedInput InputOf(const py::object& file) {
    CompressedInput input;
    if (!IsFileObject(file, "read")) {
        input.path = FilePathOf(file);
        return input;
    }
    input.path.shown = FileObjectName(file);
    const py::object data = file.attr("read")();
    // A file object opened in text mode gives str and is refused here.
    if (!py::isinstance<py::bytes>(data)) Refuse(input.path.shown + ": a file object must give bytes");
    // The view borrows the storage of `data`, which stays alive until the copy below is made.
    const std::string_view view(PyBytes_AS_STRING(data.ptr()), size_t(PyBytes_GET_SIZE(data.ptr())));
    if (view.size() > size_t(INT32_MAX)) Fail(ERROR_INPUT_FILE_TOO_LARGE, input.path.shown);
    input.bytes.reset(new Bytes(view.begin(), view.end()));
    // The IO keeps a pointer to the heap buffer, not to `input`, so the pointer stays right when
    // the struct is moved to the caller.
    input.io.reset(new CByteBufferIO(input.bytes.get()));
    return input;
}


namespace {

AudioShape ShapeOf(IVEQDecompress* decoder) {
    AudioShape shape;
    shape.sampleRate = decoder->QueryInfo(InfoSampleRate);
    shape.channels = decoder->QueryInfo(InfoChannels);
    shape.bits = decoder->QueryInfo(InfoBitsPerSample);
    shape.blockAlign = decoder->QueryInfo(InfoBlockAlign);
    shape.frames = decoder->QueryInfo(DecodeTotalBlocks);
    return shape;
}

}  // namespace

std::unique_ptr<IVEQDecompress> OpenDecoder(const CompressedInput& input,
                                            const QorOptions& options, AudioShape* shape) {
    const FilePath& path = input.path;
    int code = ERROR_UNDEFINED;
    std::unique_ptr<IVEQDecompress> decoder;
    {
        py::gil_scoped_release unlocked;
        decoder.reset(input.io ? NewDecompressorOnIO(input.io.get(), &code, options)
                               : NewDecompressor(path.bytes.c_str(), &code, options));
    }
    // A null decoder with code 0 is a format version too old to decode.
    if (!decoder || code != ERROR_SUCCESS) {
        decoder.reset();
        // A null decoder with code 0 is reported as ERROR_UNDEFINED, so the exception never
        // carries the success code.
        Fail(code != ERROR_SUCCESS ? code : ERROR_UNDEFINED, path.shown);
    }
    *shape = ShapeOf(decoder.get());
    return decoder;
}

// Decodes the next `frames` blocks into a new array of shape
// (frames, channels).
py::array DecodeArray(IVEQDecompress* decoder, const AudioShape& shape, int64_t frames,
                      SampleKind kind, const std::string& path) {
    const py::dtype type = kind == SampleKind::Float32   ? py::dtype::of<float>()
                           : kind == SampleKind::Float64 ? py::dtype::of<double>()
                                                         : NativeType(shape.bits);
    // With no frames the array has the shape (0, channels) and the loop below does not run.
    py::array array(type, std::vector<py::ssize_t>{py::ssize_t(frames), shape.channels});
    unsigned char* out = static_cast<unsigned char*>(array.mutable_data());
    const size_t itemBytes = size_t(type.itemsize());
    // 8 and 16-bit PCM is the array's own layout: the decoder writes it in
    // place.
    const bool inPlace = kind == SampleKind::Native && shape.bits != 24;
    std::vector<unsigned char> pcm;
    // The side buffer holds one portion at most and is reused; floats and 24-bit samples pass
    // through it because their array items differ in size or form from the PCM.
    if (!inPlace) pcm.resize(size_t(std::min<int64_t>(frames, PORTION_BLOCKS)) * shape.blockAlign);

    int64_t done = 0;
    while (done < frames) {
        const int wanted = int(std::min<int64_t>(frames - done, PORTION_BLOCKS));
        int got = 0, result = 0;
        {
            py::gil_scoped_release unlocked;
            // The target moves by array bytes, not PCM bytes: after 1000 stereo frames of 24-bit
            // audio it is 1000 * 2 * 4 = 8000 bytes in.
            unsigned char* target = out + size_t(done) * shape.channels * itemBytes;
            result = decoder->ReadBlocks(inPlace ? target : pcm.data(), wanted, &got);
            if (result == 0 && got > 0 && !inPlace) {
                const size_t count = size_t(got) * shape.channels;
                if (kind == SampleKind::Float32) {
                    ConvertSamples(pcm.data(), count, shape.bits, reinterpret_cast<float*>(target));
                } else if (kind == SampleKind::Float64) {
                    ConvertSamples(pcm.data(), count, shape.bits, reinterpret_cast<double*>(target));
                } else {
                    Widen24(pcm.data(), count, target);
                }
            }
        }
        // As the command line does: a frame that does not decode or check.
        if (result != 0 || got <= 0) Fail(ERROR_INVALID_CHECKSUM, path);
        // The decoder may give fewer blocks than wanted; the next round asks for the rest.
        done += got;
        CheckSignals();
    }
    return array;
}

// Python's index rules for a start or stop frame: negative counts from the
// end, and the result lies in 0 ... frames.
int64_t FrameIndex(const py::object& index, int64_t frames, int64_t otherwise) {
    if (index.is_none()) return otherwise;
    int64_t at = index.cast<int64_t>();
    // With 100 frames, -1 becomes 99, -200 becomes -100 and is then raised to 0, and 500 is cut to
    // 100.
    if (at < 0) at += frames;
    return std::max<int64_t>(0, std::min<int64_t>(at, frames));
}


CPyDecoder::CPyDecoder(const py::object& file, const py::object& threads)
    : m_input(InputOf(file)), m_path(m_input.path.shown) {
    // Opened in the body, not in the initializer list: m_shape is declared after m_decoder, so its
    // own initialization would wipe a shape filled in earlier.
    m_decoder = OpenDecoder(m_input, OptionsOf(threads), &m_shape);
}

py::array CPyDecoder::Read(int64_t n, const py::object& dtype) {
    RefuseClosed();
    const SampleKind kind = KindOf(dtype, m_shape.bits);
    const int64_t left = m_shape.frames - m_position;
    // At position 8 of 10 frames, n = 5 gives 2 frames, and at the end any n gives an empty array.
    const int64_t frames = n < 0 ? left : std::min(n, left);
    py::array data = DecodeArray(m_decoder.get(), m_shape, frames, kind, m_path);
    m_position += frames;
    return data;
}

int64_t CPyDecoder::Seek(int64_t frame, int whence) {
    RefuseClosed();
    if (whence < 0 || whence > 2) Refuse("whence must be 0, 1 or 2");
    // With 1000 frames and the position at 400, seek(-100, 1) goes to 300 and seek(-100, 2) to
    // 900.
    const int64_t base = whence == 0 ? 0 : whence == 1 ? m_position : m_shape.frames;
    const int64_t target = base + frame;
    if (target < 0 || target > m_shape.frames) {
        Refuse("frame " + std::to_string(target) + " lies outside 0 ... " +
               std::to_string(m_shape.frames));
    }
    // At the end there is nothing to decode; the next seek repositions.
    if (target < m_shape.frames) {
        int result;
        {
            py::gil_scoped_release unlocked;
            result = m_decoder->SeekToBlock(int(target));
        }
        if (result != 0) Fail(result, m_path);
    }
    // Set only after the decoder has moved, so a refused or failed seek leaves the reported
    // position as it was.
    m_position = target;
    return m_position;
}

void CPyDecoder::RefuseClosed() const {
    if (!m_decoder) Refuse("the decoder of " + m_path + " is closed");
}

// Holding the Python object keeps the decoder alive while the iterator is in use.
CPyBlocks::CPyBlocks(py::object decoder, int64_t blocksize, py::object dtype)
    : m_decoder(std::move(decoder)), m_blocksize(blocksize), m_dtype(std::move(dtype)) {}

py::array CPyBlocks::Next() {
    py::array block = m_decoder.cast<CPyDecoder&>().Read(m_blocksize, m_dtype);
    // The block size is at least 1, checked where the iterator is made, so an empty block can only
    // mean the end.
    if (block.shape(0) == 0) throw py::stop_iteration();
    return block;
}

}  // namespace qorpy
