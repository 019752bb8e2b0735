/*
 * Builds the dict that describes one named compressed file. The decoder supplies the audio's shape
 * and sizes, and a separate read by path supplies the tag; both must succeed before the dict is
 * started. The helpers above Info turn levels, tag kinds, text and durations into Python-friendly
 * values, and need the GIL wherever they make Python objects.
 */
#include "python/FileInfo.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "python/PyDecoder.h"

namespace qorpy {

namespace {

const char* LevelName(int level) {
    const char* name = QorLevelName(level);
    // An empty string stands in for null, which pybind11 would turn into None, so levelName is a
    // str for every level.
    return name ? name : "";
}

const char* TagKindName(QorTagKind kind) {
    return kind == QOR_TAG_OWN ? "own" : kind == QOR_TAG_ID3V1 ? "id3v1" : "none";
}

// UTF-8 as it is; anything else is taken as Latin-1 (ID3v1 texts often are).
py::str TextOf(const std::string& bytes) {
    PyObject* text = PyUnicode_DecodeUTF8(bytes.data(), py::ssize_t(bytes.size()), nullptr);
    if (!text) {
        // The failed decode left a UnicodeDecodeError set, which must be cleared before more
        // Python calls. Latin-1 maps every byte to a character, so a lone E9 byte becomes "é" and
        // no content is refused.
        PyErr_Clear();
        text = PyUnicode_DecodeLatin1(bytes.data(), py::ssize_t(bytes.size()), nullptr);
        if (!text) throw py::error_already_set();
    }
    // The decode returned a new reference; stealing it hands that one to the py::str without a
    // second count, which would leak.
    return py::reinterpret_steal<py::str>(text);
}

// A text field lists its values, read as the library reads them; a binary
// field its size.
py::list FieldsOf(const std::vector<QorTagField>& fields) {
    py::list list;
    for (const QorTagField& field : fields) {
        py::dict item;
        item["name"] = TextOf(field.name);
        std::vector<std::string> texts;
        // Each item has either "values" or "binaryBytes", never both, so callers tell text from
        // binary by the key present.
        if (TagFieldTexts(field, &texts)) {
            py::list values;
            for (const std::string& text : texts) values.append(TextOf(text));
            item["values"] = values;
        } else {
            item["binaryBytes"] = field.value.size();
        }
        list.append(item);
    }
    return list;
}

std::string Clock(int64_t blocks, int sampleRate) {
    // Fractions of a millisecond are dropped. 10000000 blocks at 44100 Hz give 226757 ms, shown as
    // 0:03:46.757; hours are not wrapped into days. A rate of 0 gives 0 instead of a division by
    // zero.
    const int64_t ms = sampleRate > 0 ? blocks * 1000 / sampleRate : 0;
    char text[48];
    std::snprintf(text, sizeof text, "%lld:%02d:%02d.%03d", static_cast<long long>(ms / 3600000),
                  int(ms / 60000 % 60), int(ms / 1000 % 60), int(ms % 1000));
    return text;
}


}  // namespace

py::dict Info(const py::object& name) {
    // The tag is read by path further down, so an object with only a read method can't be served.
    if (IsFileObject(name, "read")) Refuse("info reads the tag of a named file: give its name");
    const CompressedInput input = InputOf(name);
    const FilePath& path = input.path;
    AudioShape shape;
    QorOptions options;
    std::unique_ptr<IVEQDecompress> decoder = OpenDecoder(input, options, &shape);
    QorFileTag tag;
    int code;
    {
        // Other Python threads may run during the file read. Only C++ data is touched in this
        // scope, and the lock is back before the code is checked.
        py::gil_scoped_release unlocked;
        code = ReadFileTag(path.bytes.c_str(), &tag);
    }
    if (code != ERROR_SUCCESS) Fail(code, path.shown);
    auto query = [&decoder](int field) { return decoder->QueryInfo(field); };
    const int level = query(InfoLevel);
    const int64_t blocks = query(InfoBlockCount);
    const int64_t fileBytes = query(InfoFileBytes);
    const int64_t wavBytes = query(InfoWavTotalBytes);
    const int64_t trailerBytes = query(InfoWavTrailerBytes);
    const double ratio = wavBytes > 0 ? double(fileBytes) / double(wavBytes) : 0.0;
    char ratioText[32];
    // Rounds to six decimals by way of text: 1/3 becomes 0.333333. Both snprintf and strtod use
    // the C locale's decimal sign, so they agree on it.
    std::snprintf(ratioText, sizeof ratioText, "%.6f", ratio);

    py::dict info;
    // The name as a str even when bytes or a path object was given. Unlike the text used in
    // messages, it keeps undecodable bytes as surrogates, so Python can open the file by it again.
    info["file"] = py::module_::import("os").attr("fsdecode")(name);
    info["version"] = query(InfoVersion);
    info["level"] = level;
    info["levelName"] = LevelName(level);
    info["sampleRate"] = shape.sampleRate;
    info["bitsPerSample"] = shape.bits;
    info["channels"] = shape.channels;
    info["blocks"] = blocks;
    info["lengthMs"] = shape.sampleRate > 0 ? blocks * 1000 / shape.sampleRate : 0;
    info["length"] = Clock(blocks, shape.sampleRate);
    info["frames"] = query(InfoFrameCount);
    info["fileBytes"] = fileBytes;
    info["wavBytes"] = wavBytes;
    info["ratio"] = std::strtod(ratioText, nullptr);
    info["peakLevel"] = query(InfoPeakLevel);
    info["wavHeaderStored"] = (query(InfoFormatFlags) & QOR_FORMAT_SYNTH_WAV_HEADER) == 0;
    info["wavHeaderBytes"] = query(InfoWavHeaderBytes);
    info["wavTrailerStored"] = trailerBytes > 0;
    info["wavTrailerBytes"] = trailerBytes;
    info["tag"] = TagKindName(tag.kind);
    info["tagBytes"] = tag.bytes;
    info["fields"] = FieldsOf(tag.fields);
    info["trailerEndsLikeTag"] = tag.trailerEndsLikeTag;
    info["hiddenOwnTagBytes"] = tag.hiddenOwnTagBytes;
    info["hiddenFields"] = FieldsOf(tag.hiddenOwnFields);
    return info;
}

}  // namespace qorpy
