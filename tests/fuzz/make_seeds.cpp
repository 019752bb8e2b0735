// Writes the seed inputs of every fuzz target into <folder>/<target>/seed-*:
// small WAV files, compressed files of every level, layout, header kind and
// older stream version, tags, link files and round-trip choices, all made
// here from generated signals. Run it again after a change to the formats.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "format/FileLayout.h"
#include "format/MetaTag.h"
#include "io/WaveFormat.h"
#include "lib/qor.h"
#include "support/MemoryIO.h"
#include "support/OldStreamEncoder.h"
#include "support/TagTailWriter.h"
#include "support/TestSupport.h"

using qortest::Bytes;

namespace {

std::string g_folder;

void Put(const char* target, const std::string& name, const Bytes& bytes) {
    const std::string folder = g_folder + "/" + target;
    std::filesystem::create_directories(folder);
    qortest::WriteFile(folder + "/seed-" + name, bytes);
}

// The whole decoder's seeds serve its threaded twin too.
void PutDecoder(const std::string& name, const Bytes& bytes) {
    Put("decoder_fuzz", name, bytes);
    Put("threaded_decode_fuzz", name, bytes);
}

qortest::WavSpec Spec(int channels, int bits, int blocks, uint32_t seed) {
    qortest::WavSpec spec;
    spec.channels = channels;
    spec.bits = bits;
    spec.pcm = qortest::NoisePcm(channels, bits, blocks, seed, bits == 8 ? 60 : 3000);
    qortest::AppendText(&spec.trailer, "end");
    return spec;
}

// headerKind: 1 the WAV's own header, -1 synthesized, 0 none stored.
Bytes Compress(const qortest::WavSpec& spec, int level, int headerKind = 1) {
    WaveFormat format;
    FillWaveFormat(&format, spec.sampleRate, spec.bits, spec.channels);
    const Bytes header = qortest::WavHeaderOf(spec);
    qortest::CMemoryIO out;
    int error = -1;
    std::unique_ptr<IVEQCompress> compressor(NewCompressor(&error));
    compressor->StartOnIO(&out, &format, static_cast<int>(spec.pcm.size()), level,
                          headerKind == 1 ? header.data() : nullptr,
                          headerKind == 1 ? static_cast<int>(header.size()) : headerKind);
    compressor->Append(spec.pcm.data(), static_cast<int>(spec.pcm.size()));
    compressor->Complete(spec.trailer.data(), static_cast<int>(spec.trailer.size()),
                         static_cast<int>(spec.trailer.size()));
    return out.bytes();
}

Bytes Tagged(const Bytes& file, bool id3v1) {
    qortest::CMemoryIO io(file);
    CTagTailWriter tag(&io, true);
    tag.SetField("Title", "seed");
    tag.SetField("Artist", "generated");
    tag.SetField("Track", "7");
    tag.Save(id3v1);
    return io.bytes();
}

Bytes LinkText(const char* image, const char* extra) {
    Bytes text;
    qortest::AppendText(&text, "[Ormalt's Audio Image Link File]\nImage File=");
    qortest::AppendText(&text, image);
    qortest::AppendText(&text, extra);
    return text;
}

// The round-trip target's choices: layout, level and header kind in the
// first byte, the sample rate in the next two, the trailer length in the
// fourth; then the trailer and the PCM.
Bytes RoundTrip(int channels, int bits, int level, int headerKind, int blocks, uint32_t seed) {
    const int choice =
        (channels - 1) | ((bits / 8 - 1) << 1) | ((level / 1000 - 1) << 3) | (headerKind << 6);
    Bytes out = {static_cast<unsigned char>(choice), 0x18, 0x9C, 3, 'e', 'n', 'd'};
    const Bytes pcm = qortest::NoisePcm(channels, bits, blocks, seed, bits == 8 ? 60 : 3000);
    out.insert(out.end(), pcm.begin(), pcm.end());
    return out;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s corpus-folder\n", argv[0]);
        return 2;
    }
    g_folder = argv[1];

    // WAV files as the input source meets them.
    struct WavSeed {
        const char* name;
        qortest::WavSpec spec;
    };
    WavSeed wavs[] = {
        {"stereo16", Spec(2, 16, 40, 1)},         {"mono8-odd", Spec(1, 8, 41, 2)},
        {"stereo24", Spec(2, 24, 20, 3)},         {"list-chunk", Spec(1, 16, 30, 4)},
        {"padded-odd-chunk", Spec(2, 16, 10, 5)}, {"streaming-size", Spec(1, 16, 25, 6)},
        {"extensible", Spec(2, 24, 12, 7)}};
    qortest::AppendText(&wavs[3].spec.chunksAfterFmt, "LIST");
    qortest::AppendLE32(&wavs[3].spec.chunksAfterFmt, 4);
    qortest::AppendText(&wavs[3].spec.chunksAfterFmt, "INFO");
    wavs[4].spec.chunksBeforeFmt = {'b', 'e', 'x', 't', 3, 0, 0, 0, 'a', 'b', 'c', 0};
    wavs[5].spec.dataSizeField = 0xFFFFFFFF;
    wavs[5].spec.trailer.clear();
    wavs[6].spec.formatTag = WAVE_FORMAT_EXTENSIBLE;
    wavs[6].spec.fmtExtra = qortest::Extension(24, 3);
    for (const WavSeed& w : wavs) Put("wav_input_fuzz", w.name, qortest::MakeWav(w.spec));

    // Compressed files: every level, every layout, every header kind, tags
    // and an ID3v2 prefix, and two frames of silence.
    const qortest::WavSpec stereo = Spec(2, 16, 300, 8);
    for (int level = 1000; level <= 6000; level += 1000) {
        const Bytes file = Compress(stereo, level);
        PutDecoder("level" + std::to_string(level), file);
        if (level == 2000) Put("info_fuzz", "stereo16", file);
    }
    struct VeqSeed {
        const char* name;
        Bytes file;
    } veqs[] = {
        {"mono8-odd", Compress(Spec(1, 8, 301, 9), 1000)},
        {"stereo24", Compress(Spec(2, 24, 200, 10), 3000)},
        {"extensible", Compress(wavs[6].spec, 2000)},
        {"synthesized-header", Compress(stereo, 2000, -1)},
        {"no-header", Compress(Spec(1, 16, 100, 11), 1000, 0)},
        {"id3v1", Tagged(Compress(stereo, 1000), true)},
        {"own-tag", Tagged(Compress(stereo, 1000), false)},
    };
    for (const VeqSeed& v : veqs) {
        PutDecoder(v.name, v.file);
        Put("info_fuzz", v.name, v.file);
    }
    Bytes prefixed = {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 6, 'p', 'a', 'd', 0, 0, 0, 0, 0};
    const Bytes small = Compress(Spec(1, 16, 50, 12), 2000);
    prefixed.insert(prefixed.end(), small.begin(), small.end());
    Put("info_fuzz", "id3v2-prefix", prefixed);
    PutDecoder("id3v2-prefix", prefixed);
    qortest::WavSpec silence = Spec(1, 16, BLOCKS_PER_FRAME + 3, 13);
    std::fill(silence.pcm.begin(), silence.pcm.end(), 0);
    PutDecoder("two-silent-frames", Compress(silence, 1000));

    // Tags: the ends of files as the tag reader meets them.
    Put("tag_fuzz", "own-tag", Tagged(Compress(Spec(1, 8, 20, 14), 1000), false));
    Put("tag_fuzz", "id3v1", Tagged(Compress(Spec(1, 8, 20, 15), 1000), true));
    Put("tag_fuzz", "bare-own-tag", Tagged({}, false));
    Put("tag_fuzz", "bare-id3v1", Tagged({}, true));
    // An edit cut off in place: the first part of a tag after the audio.
    Bytes torn = Tagged(Compress(Spec(2, 16, 40, 16), 2000), false);
    torn.resize(torn.size() - 13);
    Put("tag_fuzz", "torn-tail", torn);

    // Link files, with the keys in order, out of order, and with a tag.
    Put("link_fuzz", "range", LinkText("image.veq", "\nStart Block=1000\nFinish Block=5000\n"));
    Put("link_fuzz", "folder",
        LinkText("../music/image.veq", "\r\nFinish Block=7\r\nStart Block=3\r\n"));
    Put("link_fuzz", "tagged",
        Tagged(LinkText("a.veq", "\nStart Block=0\nFinish Block=9\n"), false));

    // Round trips of every layout, each level and header kind.
    int seed = 0;
    for (int channels : {1, 2}) {
        for (int bits : {8, 16, 24}) {
            const int level = 1000 * (1 + seed % 6);
            const std::string name = std::to_string(channels) + "x" + std::to_string(bits) +
                                     "-level" + std::to_string(level);
            Put("roundtrip_fuzz", name, RoundTrip(channels, bits, level, seed % 3, 64, seed));
            ++seed;
        }
    }
    return 0;
}
