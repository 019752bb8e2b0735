// The Python module `qor`: whole files read into numpy arrays and written
// from them, file information, verification and a seekable decoder, in the
// manner of the usual sound-file modules: arrays of shape (frames, channels),
// the file's own integers by default, floats scaled to [-1, 1).
//
// Only the library's public face is used. Coding runs with the GIL released;
// between portions the GIL is taken back briefly so that Ctrl-C stops a long
// read or write.
#include <pybind11/eval.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lib/qor.h"
#include "python/Arguments.h"
#include "python/ByteBufferIO.h"
#include "python/FileInfo.h"
#include "python/PyDecoder.h"
#include "python/SampleArrays.h"

namespace qorpy {
namespace {

py::tuple Read(const py::object& name, const py::object& start, const py::object& stop,
               const py::object& dtype, const py::object& threads) {
    // Declared before the decoder, so it is destroyed after it: a decoder on a file object reads
    // from the buffer held here.
    const CompressedInput input = InputOf(name);
    const FilePath& path = input.path;
    const QorOptions options = OptionsOf(threads);
    AudioShape shape;
    std::unique_ptr<IVEQDecompress> decoder = OpenDecoder(input, options, &shape);
    // The dtype can be judged only once the file is open, since the native type depends on its
    // sample width.
    const SampleKind kind = KindOf(dtype, shape.bits);
    const int64_t first = FrameIndex(start, shape.frames, 0);
    // A stop before the start selects nothing: start 80 and stop 20 give last = 80, so an empty
    // array and not a negative count.
    const int64_t last = std::max(first, FrameIndex(stop, shape.frames, shape.frames));
    // A new decoder already stands at frame 0, and at the end there is nothing to decode, so both
    // cases skip the seek.
    if (first > 0 && first < shape.frames) {
        int result;
        {
            py::gil_scoped_release unlocked;
            result = decoder->SeekToBlock(int(first));
        }
        if (result != 0) Fail(result, path.shown);
    }
    py::array data = DecodeArray(decoder.get(), shape, last - first, kind, path.shown);
    return py::make_tuple(data, shape.sampleRate);
}

// Aborts the compressor, and so removes its unfinished output, unless the
// file was completed.
class CAbortUnlessComplete {
public:
    // Keeps a plain pointer, so the guard must be declared after the compressor's owner; it is
    // then destroyed first, while the compressor still exists.
    explicit CAbortUnlessComplete(IVEQCompress* compressor) : m_compressor(compressor) {}
    ~CAbortUnlessComplete() {
        // Runs on each way out of Write after the guard is made, including the exceptions that
        // Fail and CheckSignals throw.
        if (!m_complete) m_compressor->Abort();
    }
    void Completed() { m_complete = true; }

private:
    IVEQCompress* m_compressor;
    bool m_complete = false;
};

// The stored WAV header is the canonical 44-byte one of the PCM, so a file
// written here is the one the command line makes from that WAV file, and
// decodes to it.
void Write(const py::object& name, const py::array& data, const py::object& samplerate,
           int level, const py::object& bits, const py::object& threads) {
    // A file object gets the file at once when it is complete.
    const bool toObject = IsFileObject(name, "write");
    FilePath path;
    if (toObject) {
        path.shown = FileObjectName(name);
    } else {
        path = FilePathOf(name);
    }
    const py::dtype type = data.dtype();
    // BitsOfType would turn these types away as well; the check of its own gives a message that
    // says why floats are refused.
    if (type.kind() == 'f' || type.kind() == 'c') {
        Refuse("float data cannot be stored losslessly: write uint8 (8-bit), int16 (16-bit) or "
               "int32 (24-bit) samples");
    }
    const int typeBits = BitsOfType(type);
    if (typeBits == 0) {
        Refuse("samples must be uint8 (8-bit), int16 (16-bit) or int32 (24-bit), not " +
               type.attr("name").cast<std::string>());
    }
    // The argument can only confirm what the array type says: int32 stands for 24 bits, so bits=24
    // passes with it while bits=16 or bits=32 is refused.
    const int sampleBits = bits.is_none() ? typeBits : bits.cast<int>();
    if (sampleBits != typeBits) {
        Refuse("bits=" + std::to_string(sampleBits) + " does not go with " +
               type.attr("name").cast<std::string>() + " samples, which hold " + std::to_string(typeBits) +
               "-bit values");
    }
    if (data.ndim() != 1 && data.ndim() != 2) Refuse("data must have the shape (frames, channels)");
    const int64_t frames = data.shape(0);
    // A one-dimensional array is one channel.
    const int64_t channels = data.ndim() == 2 ? data.shape(1) : 1;
    // The upper bound is what the 16-bit channel field of a WAV header can hold.
    if (channels < 1 || channels > 65535) Refuse("data must have at least one channel");
    const int64_t rate = samplerate.cast<int64_t>();
    // The rate is handed on as an int, hence the upper bound.
    if (rate < 1 || rate > INT32_MAX) Refuse("samplerate must be a positive count of frames");
    const QorOptions options = OptionsOf(threads);

    // Counted in the bytes of the file, not of the array: a 24-bit stereo frame takes 2 * 3 = 6
    // bytes here but 8 in the int32 array.
    const int64_t blockAlign = channels * (sampleBits / 8);
    // The check below leaves room for the header as well, so the later int casts of this size lose
    // nothing.
    const int64_t dataBytes = frames * blockAlign;
    // The sizes of a WAV file and of the compressed file are 32-bit fields.
    if (dataBytes > INT32_MAX - CANONICAL_WAV_HEADER_BYTES)
        throw CQorFailure(ERROR_INPUT_FILE_TOO_LARGE,
                          path.shown + ": " + GetErrorText(ERROR_INPUT_FILE_TOO_LARGE));

    // The samples in the order of the file, little-endian as in the file.
    const py::array samples = py::module_::import("numpy").attr("ascontiguousarray")(
        data, NativeType(sampleBits));
    const size_t count = size_t(frames * channels);
    // Points into `samples`, which may be the caller's own array when that is already contiguous
    // and of the right type, so it is only read. C order puts the channels of a frame side by
    // side, as PCM has them.
    const unsigned char* raw = static_cast<const unsigned char*>(samples.data());

    // A value beyond 24 bits would be cut: refused before anything is written.
    if (sampleBits == 24) {
        size_t bad;
        {
            py::gil_scoped_release unlocked;
            bad = FirstBeyond24(raw, count);
        }
        // An index equal to the count means that every sample fits.
        if (bad != count) {
            const unsigned char* p = raw + 4 * bad;
            // Puts the sample together from its bytes: 00 00 80 00 is 8388608, one above the
            // largest 24-bit value.
            const int32_t value = int32_t(uint32_t(p[0] | p[1] << 8 | p[2] << 16) |
                                          uint32_t(p[3]) << 24);
            // The index counts single samples, so dividing by the channels gives the frame: sample
            // 5 of a stereo array is in frame 2.
            Refuse("24-bit samples lie in -8388608 ... 8388607; frame " +
                   std::to_string(bad / size_t(channels)) + " holds " + std::to_string(value));
        }
    }

    WaveFormat format{};
    FillWaveFormat(&format, int(rate), sampleBits, int(channels));
    unsigned char header[CANONICAL_WAV_HEADER_BYTES];
    FillRiffHeader(header, int(dataBytes), &format, 0);

    // The buffer and its IO are declared before the compressor that writes to them, so they
    // outlive it. With a named file they are not handed to it.
    Bytes compressed;
    CByteBufferIO memory(&compressed);
    int code = ERROR_UNDEFINED;
    std::unique_ptr<IVEQCompress> compressor(NewCompressor(&code, options));
    if (!compressor) Fail(code != ERROR_SUCCESS ? code : ERROR_UNDEFINED, path.shown);
    {
        py::gil_scoped_release unlocked;
        code = toObject ? compressor->StartOnIO(&memory, &format, int(dataBytes), level, header,
                                                CANONICAL_WAV_HEADER_BYTES)
                        : compressor->StartOnFile(path.bytes.c_str(), &format, int(dataBytes),
                                                  level, header, CANONICAL_WAV_HEADER_BYTES);
    }
    // The guard is made only below this check, so a start that failed is not followed by an Abort
    // from here.
    if (code != ERROR_SUCCESS) Fail(code, path.shown);
    CAbortUnlessComplete abort(compressor.get());

    // Whole blocks per portion; 8 and 16-bit samples go to the compressor as
    // they are.
    const size_t portionBlocks = PORTION_BLOCKS;
    std::vector<unsigned char> packed;
    // One full portion of 3-byte samples, reused in each round; 8 and 16-bit audio leaves it
    // empty.
    if (sampleBits == 24) packed.resize(portionBlocks * size_t(blockAlign));
    // An array with no frames skips the loop and goes straight to Complete.
    for (int64_t block = 0; block < frames;) {
        const size_t blocks = size_t(std::min<int64_t>(frames - block, int64_t(portionBlocks)));
        const size_t first = size_t(block) * size_t(channels);
        const size_t values = blocks * size_t(channels);
        {
            py::gil_scoped_release unlocked;
            // The offset uses the array's item size, which is 4 for 24-bit samples although the
            // file holds 3 bytes of each.
            const unsigned char* pcm = raw + first * size_t(samples.itemsize());
            if (sampleBits == 24) {
                Narrow24(pcm, values, packed.data());
                pcm = packed.data();
            }
            // The length is in file bytes, which fits both sources: the array itself for 8 and 16
            // bits, the narrowed copy for 24.
            code = compressor->Append(pcm, int(blocks * size_t(blockAlign)));
        }
        if (code != ERROR_SUCCESS) Fail(code, path.shown);
        block += int64_t(blocks);
        // Needs the GIL, so it stands outside the unlocked scope; if it throws, the guard aborts
        // the unfinished output.
        CheckSignals();
    }
    {
        py::gil_scoped_release unlocked;
        code = compressor->Complete(nullptr, 0, 0);
    }
    if (code != ERROR_SUCCESS) Fail(code, path.shown);
    // Comes after the code check, so a failed Complete still leads to an Abort, and before the
    // object's write, so an exception raised there does not abort a compressor that has finished.
    abort.Completed();
    if (toObject) {
        // The object's only write call, made after all coding has succeeded: a failure before this
        // point leaves the object without a single byte.
        name.attr("write")(py::bytes(reinterpret_cast<const char*>(compressed.data()),
                                     compressed.size()));
    }
}

void Verify(const py::object& name, const py::object& threads) {
    // RunVerify takes a file name, so a file object is refused at once and never read.
    if (IsFileObject(name, "read")) Refuse("verify checks a named file: give its name");
    const FilePath path = FilePathOf(name);
    const QorOptions options = OptionsOf(threads);
    int percent = 0, kill = 0, code;
    {
        py::gil_scoped_release unlocked;
        // Works on the C string of `path` and on locals alone, so it can run without the GIL.
        code = RunVerify(path.bytes.c_str(), &percent, nullptr, &kill, options);
    }
    if (code != ERROR_SUCCESS) Fail(code, path.shown);
}

// The names of a list of files, or of one file given alone.
std::vector<FilePath> FilePathsOf(const py::object& paths) {
    std::vector<FilePath> files;
    // Tested first because a str can itself be iterated: a single name would otherwise be taken
    // apart into one path per character.
    if (IsFileName(paths)) {
        files.push_back(FilePathOf(paths));
        return files;
    }
    for (const py::handle path : py::iter(paths)) {
        // The loop gives a borrowed handle; reinterpret_borrow takes a reference of its own for
        // the call.
        files.push_back(FilePathOf(py::reinterpret_borrow<py::object>(path)));
    }
    return files;
}

// Keeps the order of the files, so an index reported for the names also finds the FilePath whose
// shown text goes into a message.
std::vector<std::string> NamesOf(const std::vector<FilePath>& files) {
    std::vector<std::string> names;
    for (const FilePath& file : files) names.push_back(file.bytes);
    return names;
}

// The name of the file a multi-file operation failed on, for its message.
std::string FailedName(const std::vector<FilePath>& files, int failed) {
    // An index outside the list, such as the initial -1, means that no single file is to blame,
    // and the message then names the operation.
    return failed >= 0 && size_t(failed) < files.size() ? files[size_t(failed)].shown
                                                        : "ReplayGain";
}

void AddGain(const py::object& paths, bool album, const py::object& threads) {
    const std::vector<FilePath> files = FilePathsOf(paths);
    const QorOptions options = OptionsOf(threads);
    // Tested after the arguments are converted, so a wrong path or thread count is reported first,
    // even in a build without the measurement.
    if (!QorHasReplayGain()) {
        throw CQorFailure(ERROR_UNDEFINED, "built without ReplayGain (no libebur128)");
    }
    const std::vector<std::string> names = NamesOf(files);
    int failed = -1, code;
    {
        py::gil_scoped_release unlocked;
        // The flag is passed inverted: album=True gives false here.
        code = AddReplayGain(names, !album, options, nullptr, nullptr, &failed);
    }
    if (code != ERROR_SUCCESS) Fail(code, FailedName(files, failed));
}

void RemoveGain(const py::object& paths) {
    // All names are converted before the first file is touched, so a wrong entry late in the list
    // changes nothing.
    const std::vector<FilePath> files = FilePathsOf(paths);
    for (const FilePath& file : files) {
        int code;
        {
            py::gil_scoped_release unlocked;
            code = RemoveReplayGain(file.bytes.c_str());
        }
        // Stops at the first failure; the files before it have already been handled and stay that
        // way.
        if (code != ERROR_SUCCESS) Fail(code, file.shown);
    }
}

// The __reduce__ is there for pickling: super().__init__ leaves only the message in args, so the
// default way would call Error with one argument and fail. Returning the code and the message
// rebuilds the whole error.
const char* const kErrorClass = R"(
class Error(Exception):
    """A qor operation failed: .code is the library's error code, the
    message says what failed and why."""

    def __init__(self, code, message):
        super().__init__(message)
        self.code = code
        self.message = message

    def __reduce__(self):
        return (type(self), (self.code, self.message))
)";


}  // namespace
}  // namespace qorpy

PYBIND11_MODULE(qor, m) {
    using namespace qorpy;

    m.doc() =
        "Lossless audio files: read into numpy arrays of shape (frames, channels) and written "
        "from them, information, verification and a seekable decoder.";

    // A namespace of its own for the class source. The builtins supply Exception and super, and
    // __name__ becomes the class's __module__, so it shows as qor.Error and pickle can find it by
    // import.
    py::dict scope;
    scope["__builtins__"] = py::module_::import("builtins");
    scope["__name__"] = "qor";
    py::exec(kErrorClass, scope);
    m.attr("Error") = scope["Error"];
    // Handles CQorFailure alone; another exception leaves the lambda again, which is how pybind11
    // passes it to the next translator.
    py::register_exception_translator([](std::exception_ptr thrown) {
        try {
            if (thrown) std::rethrow_exception(thrown);
        } catch (const CQorFailure& failure) {
            // The translator is a plain function pointer and cannot capture the class, so the
            // class is looked up in the module at the time of the failure.
            py::object type = py::module_::import("qor").attr("Error");
            py::object error = type(failure.Code(), failure.what());
            PyErr_SetObject(type.ptr(), error.ptr());
        }
    });

    m.attr("__version__") = QorVersion();

    m.def("read", &Read, py::arg("path"), py::arg("start") = 0, py::arg("stop") = py::none(),
          py::arg("dtype") = py::none(), py::arg("threads") = py::none(),
          "read(path, start=0, stop=None, dtype=None, threads=None) -> (data, samplerate)\n\n"
          "data has the shape (frames, channels): the file's own integers (uint8, int16, or "
          "int32 holding 24-bit values), or with dtype 'float32' or 'float64' the values "
          "scaled to [-1, 1). start and stop select frames; negative ones count from the end. "
          "threads: frames decoded at once (default: QOR_THREADS, else the processors). path "
          "may also be a file object giving bytes: its rest is read into memory.");
    m.def("write", &Write, py::arg("path"), py::arg("data"), py::arg("samplerate"),
          py::arg("level") = int(COMPRESSION_LEVEL_NORMAL), py::arg("bits") = py::none(),
          py::arg("threads") = py::none(),
          "write(path, data, samplerate, level=2000, bits=None, threads=None)\n\n"
          "Compresses uint8 (8-bit), int16 (16-bit) or int32 (24-bit, bits=24) samples of "
          "shape (frames, channels) or (frames,). The file stores the canonical 44-byte WAV "
          "header, so it is the command line's file of that WAV and decodes to it. Float data "
          "is refused: the format is lossless. path may also be a file object: it gets the "
          "whole file when the file is complete.");
    m.def("info", &Info, py::arg("path"),
          "info(path) -> dict with the fields of qortag --json");
    m.def("verify", &Verify, py::arg("path"), py::arg("threads") = py::none(),
          "verify(path, threads=None): decodes and checks every frame; raises qor.Error when "
          "one fails");
    m.def("add_replay_gain", &AddGain, py::arg("paths"), py::arg("album") = true,
          py::arg("threads") = py::none(),
          "add_replay_gain(paths, album=True, threads=None)\n\n"
          "Measures the files (one album; threads: files measured at once) and, only when "
          "every one decoded, writes the ReplayGain 2.0 fields qortag --add-replay-gain "
          "writes; the album fields too unless album is False. A silent file gets none. "
          "Raises qor.Error when a file fails (a measurement that fails changes no file) or "
          "when the library was built without libebur128.");
    m.def("remove_replay_gain", &RemoveGain, py::arg("paths"),
          "remove_replay_gain(paths): removes the ReplayGain fields from each file in turn; "
          "raises qor.Error at the first that fails");

    // Has no bound constructor, so Python gets one only from Decoder.blocks. It is its own
    // iterator and cannot be restarted by a second loop.
    py::class_<CPyBlocks>(m, "_Blocks")
        .def("__iter__", [](py::object self) { return self; })
        .def("__next__", &CPyBlocks::Next);

    // The length is that of the whole file, wherever the position stands. Leaving a with block
    // closes the decoder and returns None, so an exception raised inside the block goes on to the
    // caller.
    py::class_<CPyDecoder>(m, "Decoder",
                           "Decoder(path, threads=None): a compressed file opened for reading "
                           "by frames; a context manager.")
        .def(py::init<const py::object&, const py::object&>(), py::arg("path"),
             py::arg("threads") = py::none())
        .def_property_readonly("samplerate", &CPyDecoder::SampleRate)
        .def_property_readonly("channels", &CPyDecoder::Channels)
        .def_property_readonly("bits", &CPyDecoder::Bits)
        .def_property_readonly("frames", &CPyDecoder::Frames)
        .def_property_readonly("closed", &CPyDecoder::Closed)
        .def("__len__", &CPyDecoder::Frames)
        .def("tell", &CPyDecoder::Tell)
        .def("read", &CPyDecoder::Read, py::arg("n") = -1, py::arg("dtype") = py::none(),
             "read(n=-1, dtype=None): the next n frames (all that are left for n < 0)")
        .def("seek", &CPyDecoder::Seek, py::arg("frame"), py::arg("whence") = 0,
             "seek(frame, whence=0) -> the new position")
        .def(
            "blocks",
            [](py::object self, int64_t blocksize, py::object dtype) {
                // A negative size would make Read return all the rest as one block, and 0 would
                // end the iteration before the first frame.
                if (blocksize < 1) Refuse("blocksize must be at least 1");
                return CPyBlocks(std::move(self), blocksize, std::move(dtype));
            },
            py::arg("blocksize"), py::arg("dtype") = py::none(),
            "blocks(blocksize, dtype=None): iterates over the rest of the file, blocksize "
            "frames at a time")
        .def("close", &CPyDecoder::Close)
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__", [](CPyDecoder& self, py::args) { self.Close(); });
}
