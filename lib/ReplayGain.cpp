// ReplayGain: every file decoded on a worker of its own and measured with
// libebur128, the album from all their states together, and the fields
// written only once every file has been measured.
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "codec/WorkerPool.h"
#include "lib/DecodeOperations.h"
#include "lib/qor.h"

#ifdef QOR_HAVE_EBUR128
#include <ebur128.h>
#endif

namespace {

// These five names are shared by GainEdits, which sets the fields, and RemoveReplayGain, which
// lists them again; a field added to one must be added to the other or removal leaves it behind.
const char* const kTrackGain = "REPLAYGAIN_TRACK_GAIN";
const char* const kTrackPeak = "REPLAYGAIN_TRACK_PEAK";
const char* const kAlbumGain = "REPLAYGAIN_ALBUM_GAIN";
const char* const kAlbumPeak = "REPLAYGAIN_ALBUM_PEAK";
const char* const kReference = "REPLAYGAIN_REFERENCE_LOUDNESS";
// Gains are this level minus the measured loudness, so a track at -23.00 LUFS gets "+5.00 dB" and
// one at -10.50 gets "-7.50 dB".
const double kReferenceLufs = -18.0;

std::string Format(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// The fields for one file: none for silence.
std::vector<QorTagEdit> GainEdits(const QorLoudness& track, const QorLoudness* album) {
    std::vector<QorTagEdit> edits;
    // Silence has no finite loudness to subtract, so a silent track gets no album fields either,
    // even when the album itself is not silent.
    if (track.silent) return edits;
    edits.push_back({QOR_TAG_SET, kTrackGain, Format("%+.2f dB", kReferenceLufs - track.lufs)});
    edits.push_back({QOR_TAG_SET, kTrackPeak, Format("%.6f", track.peak)});
    if (album && !album->silent) {
        edits.push_back({QOR_TAG_SET, kAlbumGain, Format("%+.2f dB", kReferenceLufs - album->lufs)});
        edits.push_back({QOR_TAG_SET, kAlbumPeak, Format("%.6f", album->peak)});
    }
    edits.push_back({QOR_TAG_SET, kReference, Format("%.2f LUFS", kReferenceLufs)});
    return edits;
}

#ifdef QOR_HAVE_EBUR128

// ebur128_destroy wants the address of the pointer, which it sets to null; the by-value parameter
// supplies one.
struct StateDeleter {
    void operator()(ebur128_state* state) const { ebur128_destroy(&state); }
};
typedef std::unique_ptr<ebur128_state, StateDeleter> State;

// One file's measurement, filled by its worker.
struct Measurement {
    // Kept after the file is measured, because the album's loudness is computed from the states
    // and not from the track results.
    State state;
    QorLoudness loudness;
    int code = ERROR_UNDEFINED;
};

// Scales one little-endian sample to -1.0 up to just below 1.0. 8-bit samples are unsigned around
// 128, so 0 gives -1.0; wider ones are signed. For 24 bits the shift up and back extends the sign:
// FF FF FF becomes 0xFFFFFF00, then -1. Any depth other than 8 or 16 is read as three bytes, so
// Measure must reject the rest first.
double SampleAt(const unsigned char* p, int bits) {
    if (bits == 8) return (int(p[0]) - 128) / 128.0;
    if (bits == 16) return int16_t(uint16_t(p[0] | (p[1] << 8))) / 32768.0;
    const uint32_t word = uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16);
    const int32_t value = int32_t(word << 8) >> 8;
    return value / 8388608.0;
}

int Measure(const std::string& file, Measurement* out) {
    int error = 0;
    QorOptions one;
    std::unique_ptr<IVEQDecompress> decoder(NewDecompressor(file.c_str(), &error, one));
    // The factory returns null with error still 0 for a stream version below the oldest it
    // decodes, so that case needs a code of its own here.
    if (!decoder || error != 0) return error != 0 ? error : ERROR_INVALID_INPUT_FILE;
    const int channels = decoder->QueryInfo(InfoChannels);
    const int bits = decoder->QueryInfo(InfoBitsPerSample);
    const int rate = decoder->QueryInfo(InfoSampleRate);
    const int blockAlign = decoder->QueryInfo(InfoBlockAlign);
    // The block size must match exactly, since the loop below finds sample i at i *
    // bytesPerSample; two channels of 24 bits need 6 bytes per block.
    if (channels < 1 || rate < 1 || (bits != 8 && bits != 16 && bits != 24) ||
        blockAlign != channels * bits / 8) {
        return ERROR_INVALID_INPUT_FILE;
    }
    // The two mode flags are what the loudness and sample peak queries after the loop depend on.
    out->state.reset(ebur128_init(static_cast<unsigned>(channels), static_cast<unsigned long>(rate),
                                  EBUR128_MODE_I | EBUR128_MODE_SAMPLE_PEAK));
    if (!out->state) return ERROR_INSUFFICIENT_MEMORY;
    std::vector<unsigned char> pcm(static_cast<size_t>(blockAlign) * DECODE_JOB_BLOCKS_PER_PASS);
    std::vector<double> samples(static_cast<size_t>(channels) * DECODE_JOB_BLOCKS_PER_PASS);
    const int bytesPerSample = bits / 8;
    for (int left = decoder->QueryInfo(InfoBlockCount); left > 0;) {
        int got = 0;
        // With full reads, 20000 blocks are taken as 9216, 9216 and 1568.
        const int asked = left < DECODE_JOB_BLOCKS_PER_PASS ? left : DECODE_JOB_BLOCKS_PER_PASS;
        const int read = decoder->ReadBlocks(pcm.data(), asked, &got);
        if (read != 0) return read;
        // A read that succeeds but yields nothing would leave the count unchanged and loop
        // forever.
        if (got <= 0) return ERROR_INVALID_CHECKSUM;
        const size_t count = static_cast<size_t>(got) * static_cast<size_t>(channels);
        for (size_t i = 0; i < count; ++i) samples[i] = SampleAt(&pcm[i * bytesPerSample], bits);
        // The library counts frames, one sample for each channel, so it is given the blocks read
        // and not the sample count.
        if (ebur128_add_frames_double(out->state.get(), samples.data(), static_cast<size_t>(got)) !=
            EBUR128_SUCCESS) {
            return ERROR_INSUFFICIENT_MEMORY;
        }
        left -= got;
    }
    double lufs = 0;
    if (ebur128_loudness_global(out->state.get(), &lufs) != EBUR128_SUCCESS) return ERROR_UNDEFINED;
    // libebur128 reports minus infinity when nothing passes its gate, which covers silence and a
    // file with zero blocks. The flag carries that, and a plain 0 is stored as the loudness.
    out->loudness.silent = !std::isfinite(lufs);
    out->loudness.lufs = out->loudness.silent ? 0 : lufs;
    out->loudness.peak = 0;
    for (int channel = 0; channel < channels; ++channel) {
        double peak = 0;
        if (ebur128_sample_peak(out->state.get(), static_cast<unsigned>(channel), &peak) !=
            EBUR128_SUCCESS) {
            return ERROR_UNDEFINED;
        }
        if (peak > out->loudness.peak) out->loudness.peak = peak;
    }
    return ERROR_SUCCESS;
}

// The results are stored after all files have succeeded, in the order of the input. The failed
// index is set just for a file's own error, not for a bad thread count or a failed album
// computation.
int MeasureAll(const std::vector<std::string>& files, const QorOptions& options,
               std::vector<QorLoudness>* tracks, QorLoudness* album, int* failed) {
    if (!IsValidThreadCount(options.threads)) return ERROR_BAD_PARAMETER;
    // Sized once and declared outside the pool's scope: the jobs hold pointers to its elements, so
    // it must neither grow nor end before they do.
    std::vector<Measurement> measured(files.size());
    {
        // Three files with eight threads allowed get three workers.
        const size_t workers = files.size() < size_t(options.threads) ? files.size()
                                                                       : size_t(options.threads);
        CWorkerPool pool(static_cast<int>(workers));
        for (size_t i = 0; i < files.size(); ++i) {
            Measurement* slot = &measured[i];
            const std::string* file = &files[i];
            pool.Submit([slot, file] {
                try {
                    // Each job writes to its own slot alone, so the results need no lock.
                    slot->code = Measure(*file, slot);
                } catch (...) {
                    slot->code = CodeOfCurrentException();
                }
            });
        }
        // The pool's end runs every job and joins its workers.
    }
    std::vector<ebur128_state*> states;
    QorLoudness together;
    // Going by index makes the reported failure the earliest in the list, whichever worker
    // finished first.
    for (size_t i = 0; i < measured.size(); ++i) {
        if (measured[i].code != 0) {
            if (failed) *failed = static_cast<int>(i);
            return measured[i].code;
        }
        states.push_back(measured[i].state.get());
        if (measured[i].loudness.peak > together.peak) together.peak = measured[i].loudness.peak;
    }
    double lufs = 0;
    // The album is gated over the blocks of all files together, so it is not an average of the
    // track values.
    if (!states.empty() &&
        ebur128_loudness_global_multiple(states.data(), states.size(), &lufs) != EBUR128_SUCCESS) {
        return ERROR_UNDEFINED;
    }
    together.silent = states.empty() || !std::isfinite(lufs);
    together.lufs = together.silent ? 0 : lufs;
    if (tracks) {
        tracks->clear();
        for (const Measurement& m : measured) tracks->push_back(m.loudness);
    }
    if (album) *album = together;
    return ERROR_SUCCESS;
}

#else

// Same signature as the measuring version, so the callers below compile unchanged without
// libebur128.
int MeasureAll(const std::vector<std::string>&, const QorOptions&, std::vector<QorLoudness>*,
               QorLoudness*, int*) {
    return ERROR_UNDEFINED;
}

#endif

}  // namespace

bool QorHasReplayGain() {
#ifdef QOR_HAVE_EBUR128
    return true;
#else
    return false;
#endif
}

int MeasureLoudness(const std::vector<std::string>& files, const QorOptions& options,
                    std::vector<QorLoudness>* tracks, QorLoudness* album, int* failed) {
    try {
        return MeasureAll(files, options, tracks, album, failed);
    } catch (...) {
        return CodeOfCurrentException();
    }
}

// Writes file by file and stops at the first error; files before the failed index keep their new
// fields. It uses no libebur128 call, so it works in either build.
int WriteReplayGain(const std::vector<std::string>& files, const std::vector<QorLoudness>& tracks,
                    const QorLoudness& album, bool trackOnly, int* failed) {
    try {
        if (tracks.size() != files.size()) return ERROR_BAD_PARAMETER;
        for (size_t i = 0; i < files.size(); ++i) {
            const std::vector<QorTagEdit> edits = GainEdits(tracks[i], trackOnly ? nullptr : &album);
            // A silent file is not opened for editing, and fields it already has stay.
            if (edits.empty()) continue;
            const int code = EditFileTag(files[i].c_str(), false, edits, nullptr);
            if (code != 0) {
                if (failed) *failed = static_cast<int>(i);
                return code;
            }
        }
        return ERROR_SUCCESS;
    } catch (...) {
        return CodeOfCurrentException();
    }
}

int AddReplayGain(const std::vector<std::string>& files, bool trackOnly, const QorOptions& options,
                  std::vector<QorLoudness>* tracks, QorLoudness* album, int* failed) {
    try {
        std::vector<QorLoudness> measured;
        QorLoudness together;
        const int code = MeasureAll(files, options, &measured, &together, failed);
        if (code != 0) return code;
        // Handed out before writing, so the caller has the measurements even if a tag edit then
        // fails.
        if (tracks) *tracks = measured;
        if (album) *album = together;
        return WriteReplayGain(files, measured, together, trackOnly, failed);
    } catch (...) {
        return CodeOfCurrentException();
    }
}

int RemoveReplayGain(const char* name) {
    try {
        std::vector<QorTagEdit> edits;
        for (const char* field : {kTrackGain, kTrackPeak, kAlbumGain, kAlbumPeak, kReference}) {
            edits.push_back({QOR_TAG_REMOVE, field, ""});
        }
        return EditFileTag(name, false, edits, nullptr);
    } catch (...) {
        return CodeOfCurrentException();
    }
}
