// ReplayGain against an independent measurement: the test decodes each file
// with qor, measures it with libebur128 itself and formats the fields on its
// own. Sines of known level in every width and layout, silence, a two-file
// album, a failing album, and the thread count, which changes nothing.
#ifdef QOR_HAVE_EBUR128

#include <ebur128.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "lib/qor.h"
#include "support/TestSupport.h"

using namespace qortest;

namespace {

// Handed through MakePcm as the untyped context of SineSample. bits has to equal the width given
// to MakePcm, since the sample is scaled by it.
struct Sine {
    double amplitude;  // of full scale
    double hertz;
    int bits;
};

int64_t SineSample(int block, int channel, void* context) {
    const Sine* sine = static_cast<const Sine*>(context);
    // The largest positive value of each width, so even amplitude 1 cannot overflow. At 16 bits an
    // amplitude of 0.25 peaks at about 8192.
    const double full = sine->bits == 8 ? 127 : sine->bits == 16 ? 32767 : 8388607;
    // The rate is fixed at 44100, so hertz is true for a file of that rate. The 0.3 radian shift
    // makes the channels differ sample by sample while their level stays the same.
    const double phase = 2 * M_PI * sine->hertz * block / 44100.0 + channel * 0.3;
    return static_cast<int64_t>(std::lround(full * sine->amplitude * std::sin(phase)));
}

std::string Compressed(const TempDir& dir, const std::string& name, int channels, int bits,
                       const Bytes& pcm) {
    WavSpec spec;
    spec.channels = channels;
    spec.bits = bits;
    spec.pcm = pcm;
    const std::string wav = dir.File(name + ".wav");
    const std::string veq = dir.File(name + ".veq");
    WriteFile(wav, MakeWav(spec));
    int percent = 0;
    int kill = 0;
    // EXPECT rather than ASSERT, because gtest's fatal assertions return without a value and so do
    // not compile in a function that returns one.
    EXPECT_EQ(0, RunCompress(wav.c_str(), veq.c_str(), 2000, &percent, nullptr, &kill));
    return veq;
}

struct StateDeleter {
    // ebur128_destroy takes the address of the pointer and sets it to null. Here that is the
    // parameter's own copy, which is enough because unique_ptr drops its pointer afterwards.
    void operator()(ebur128_state* state) const { ebur128_destroy(&state); }
};
typedef std::unique_ptr<ebur128_state, StateDeleter> State;

// The file decoded with qor's decompressor and fed to libebur128 here.
State Independent(const std::string& file, double* peak) {
    int error = 0;
    std::unique_ptr<IVEQDecompress> decoder(NewDecompressor(file.c_str(), &error));
    EXPECT_EQ(0, error);
    const int channels = decoder->QueryInfo(InfoChannels);
    const int bits = decoder->QueryInfo(InfoBitsPerSample);
    State state(ebur128_init(channels, decoder->QueryInfo(InfoSampleRate),
                             EBUR128_MODE_I | EBUR128_MODE_SAMPLE_PEAK));
    const int blocks = decoder->QueryInfo(InfoBlockCount);
    // Room for the whole file, since one ReadBlocks call fetches all of it. The cast comes first
    // so that the product is computed in size_t.
    Bytes pcm(static_cast<size_t>(blocks) * decoder->QueryInfo(InfoBlockAlign));
    int got = 0;
    EXPECT_EQ(0, decoder->ReadBlocks(pcm.data(), blocks, &got));
    std::vector<double> samples;
    for (size_t at = 0; at < pcm.size(); at += bits / 8) {
        // 8-bit WAV samples are unsigned with 128 as silence; the wider ones are little-endian and
        // signed. Joining the bytes yields a non-negative number, so the sign is restored next:
        // 0xFFFF becomes -1 through int16_t, and 0xFFFFFF becomes -1 by taking off 0x1000000.
        int32_t v = bits == 8 ? int32_t(pcm[at]) - 128
                              : int32_t(pcm[at] | (pcm[at + 1] << 8) | (bits == 24 ? pcm[at + 2] << 16 : 0));
        if (bits == 16) v = int16_t(v);
        if (bits == 24 && (v & 0x800000)) v -= 0x1000000;
        // Divides by 128, 32768 or 8388608. The scale matters to the last bit, because the tests
        // compare loudness and peak for exact equality with what the library reports.
        samples.push_back(v / double(1 << (bits - 1)));
    }
    // The count is in frames, one sample for each channel, not in single samples.
    ebur128_add_frames_double(state.get(), samples.data(), static_cast<size_t>(blocks));
    *peak = 0;
    // The file's peak is that of its loudest channel.
    for (int c = 0; c < channels; ++c) {
        double p = 0;
        ebur128_sample_peak(state.get(), c, &p);
        *peak = std::max(*peak, p);
    }
    return state;
}

std::string Gain(double lufs) {
    char text[32];
    // Measured against -18 LUFS with the sign always written: -12.04 LUFS gives "-5.96 dB", and
    // -20 LUFS gives "+2.00 dB".
    std::snprintf(text, sizeof text, "%+.2f dB", -18.0 - lufs);
    return text;
}

std::string Peak(double peak) {
    char text[32];
    // A linear fraction of full scale, not decibels: 0.25 becomes "0.250000".
    std::snprintf(text, sizeof text, "%.6f", peak);
    return text;
}

// The file's fields as name -> text.
std::vector<std::pair<std::string, std::string>> TextFields(const std::string& file) {
    QorFileTag tag;
    EXPECT_EQ(0, ReadFileTag(file.c_str(), &tag));
    std::vector<std::pair<std::string, std::string>> fields;
    for (const QorTagField& field : tag.fields) {
        std::vector<std::string> texts;
        EXPECT_TRUE(TagFieldTexts(field, &texts));
        // Keeps the first text of each field, in file order, so comparing the result also checks
        // the order in which the fields were written.
        fields.emplace_back(field.name, texts.empty() ? "" : texts[0]);
    }
    return fields;
}

TEST(ReplayGain, ASineOfKnownLevelInEveryWidthAndLayout) {
    TempDir dir;
    for (int bits : {8, 16, 24}) {
        for (int channels : {1, 2}) {
            SCOPED_TRACE(std::to_string(bits) + " bits, " + std::to_string(channels) + " channels");
            // At 997 Hz the frequency weighting and the constant offset of the loudness formula
            // cancel out, which is what makes the simple 20 log10(A) below hold.
            Sine sine{0.25, 997, bits};
            // The name is reused, so from the second round on compression writes over the tagged
            // file of the round before. The 66150 blocks last 1.5 s, well beyond the 400 ms
            // windows of an integrated measurement.
            const std::string file = Compressed(dir, "sine", channels, bits,
                                                MakePcm(channels, bits, 66150, SineSample, &sine));
            const Bytes before = ReadFile(file);
            std::vector<QorLoudness> tracks;
            QorLoudness album;
            // With a single file the album is the track, so the album fields expected below repeat
            // the track's numbers.
            ASSERT_EQ(0, AddReplayGain({file}, false, QorOptions(), &tracks, &album, nullptr));

            double peak = 0;
            State state = Independent(file, &peak);
            double lufs = 0;
            // Should be near -12.04 for two channels and -15.05 for one. Comparing with theory
            // catches an error that the library and this test's own measurement might share.
            ebur128_loudness_global(state.get(), &lufs);
            // A sine of amplitude A in every channel: 20 log10(A) LUFS for
            // two channels, 3 dB less for one.
            EXPECT_NEAR(20 * std::log10(0.25) - (channels == 1 ? 3.01 : 0), lufs, 0.1);
            EXPECT_EQ(lufs, tracks[0].lufs);
            const std::vector<std::pair<std::string, std::string>> expected = {
                {"REPLAYGAIN_TRACK_GAIN", Gain(lufs)},
                {"REPLAYGAIN_TRACK_PEAK", Peak(peak)},
                {"REPLAYGAIN_ALBUM_GAIN", Gain(lufs)},
                {"REPLAYGAIN_ALBUM_PEAK", Peak(peak)},
                {"REPLAYGAIN_REFERENCE_LOUDNESS", "-18.00 LUFS"}};
            EXPECT_EQ(expected, TextFields(file));
            // Only a tag was added behind the audio.
            const Bytes after = ReadFile(file);
            // Has to be fatal: std::equal below reads before.size() bytes from after and would run
            // past the end of a shorter file.
            ASSERT_GT(after.size(), before.size());
            EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin()));
        }
    }
}

TEST(ReplayGain, ATwoFileAlbumAtEveryThreadCountAndSilence) {
    TempDir dir;
    Sine loud{0.5, 440, 16};
    Sine quiet{0.05, 1500, 16};
    const std::string a = Compressed(dir, "a", 2, 16, MakePcm(2, 16, 44100, SineSample, &loud));
    const std::string b = Compressed(dir, "b", 2, 16, MakePcm(2, 16, 88200, SineSample, &quiet));
    const std::string silent = Compressed(dir, "s", 2, 16, Bytes(4 * 30000, 0));
    // Kept so that each round can start from files without a tag, and to compare with at the end.
    const Bytes untagged[] = {ReadFile(a), ReadFile(b), ReadFile(silent)};

    double peakA = 0;
    double peakB = 0;
    State stateA = Independent(a, &peakA);
    State stateB = Independent(b, &peakB);
    ebur128_state* both[] = {stateA.get(), stateB.get()};
    double albumLufs = 0;
    // The blocks of both files are gated together, so this is not the mean of the two loudness
    // values. The silent file can be left out: silence lies below the absolute gate and adds
    // nothing.
    ebur128_loudness_global_multiple(both, 2, &albumLufs);

    std::vector<Bytes> first;
    for (int threads : {1, 2, 3}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        WriteFile(a, untagged[0]);
        WriteFile(b, untagged[1]);
        QorOptions options;
        options.threads = threads;
        std::vector<QorLoudness> tracks;
        QorLoudness album;
        // The silent file stands in the middle, so finding it at tracks[1] shows that results keep
        // the order of the arguments whatever the thread count.
        ASSERT_EQ(0, AddReplayGain({a, silent, b}, false, options, &tracks, &album, nullptr));
        ASSERT_EQ(3u, tracks.size());
        EXPECT_TRUE(tracks[1].silent);
        EXPECT_EQ(albumLufs, album.lufs);
        EXPECT_EQ(std::max(peakA, peakB), album.peak);
        for (const std::string& file : {a, b}) {
            const auto fields = TextFields(file);
            ASSERT_EQ(5u, fields.size());
            // Fields 2 and 3 are the album gain and peak; they follow the two track fields and
            // come before the reference loudness.
            EXPECT_EQ(Gain(albumLufs), fields[2].second);
            EXPECT_EQ(Peak(std::max(peakA, peakB)), fields[3].second);
        }
        // Silence gets no gain: the file stays as it was.
        EXPECT_TRUE(ReadFile(silent) == untagged[2]);
        const std::vector<Bytes> now = {ReadFile(a), ReadFile(b)};
        // The single-thread round sets the reference; the rounds with two and three threads must
        // then match it byte for byte.
        if (first.empty()) first = now;
        EXPECT_TRUE(now == first);
    }

    // Track only: no album fields; removal takes the five away again.
    WriteFile(a, untagged[0]);
    // The three results are passed as null, which the call accepts. What remains is track gain,
    // track peak and reference loudness.
    ASSERT_EQ(0, AddReplayGain({a}, true, QorOptions(), nullptr, nullptr, nullptr));
    EXPECT_EQ(3u, TextFields(a).size());
    ASSERT_EQ(0, RemoveReplayGain(a.c_str()));
    // Exact equality also rules out an empty tag left behind by the removal.
    EXPECT_TRUE(ReadFile(a) == untagged[0]);
}

TEST(ReplayGain, AFileThatDoesNotDecodeChangesNoFile) {
    TempDir dir;
    Sine sine{0.3, 500, 16};
    const std::string good = Compressed(dir, "good", 2, 16, MakePcm(2, 16, 30000, SineSample, &sine));
    const std::string bad = Compressed(dir, "bad", 2, 16, MakePcm(2, 16, 30000, SineSample, &sine));
    Bytes damaged = ReadFile(bad);
    // One flipped bit, with the size unchanged, has to be enough to make decoding fail.
    damaged[damaged.size() / 2] ^= 0x40;
    WriteFile(bad, damaged);
    const Bytes before = ReadFile(good);
    int failed = -1;
    // The good file comes first, so a version that tagged each file as soon as it was measured
    // would already have changed it. failed receives the position of the bad file in the list.
    EXPECT_NE(0, AddReplayGain({good, bad}, false, QorOptions(), nullptr, nullptr, &failed));
    EXPECT_EQ(1, failed);
    EXPECT_TRUE(ReadFile(good) == before);
    EXPECT_TRUE(ReadFile(bad) == damaged);
    EXPECT_NE(0, AddReplayGain({dir.File("missing.veq")}, false, QorOptions(), nullptr, nullptr,
                               &failed));
    // failed still held 1 from the call before, so 0 shows that it was set again.
    EXPECT_EQ(0, failed);
}

}  // namespace

#endif
