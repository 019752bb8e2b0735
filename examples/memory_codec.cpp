// Uses the installed qor library with its own CIO: a WAV file is read into
// memory, compressed into a memory buffer, decoded from that buffer again
// and checked against the original; both files are then written out.
//   memory_codec in.wav out.veq back.wav [threads]
// out.veq is the file that "qor in.wav out.veq -c2000" writes, and back.wav
// is in.wav byte for byte.
#include <qor/qor.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

namespace {

// Takes a WAV through the library and back with all data held in byte vectors. SplitWav finds
// where the audio starts and ends, and the compressor is given the header, audio and trailer in
// that order, writing through a CBufferIO. A second CBufferIO over the same vector then feeds the
// decoder, whose header, blocks and trailer are joined into one image. The two files are written
// only when that image equals the input, so a failed run leaves neither.
typedef std::vector<unsigned char> Bytes;

// A file in memory: reads, writes and seeks on a byte vector that grows as
// it is written.
class CBufferIO : public CIO {
public:
    // The vector is borrowed and must outlive this object; its contents stay behind when the
    // object goes.
    explicit CBufferIO(Bytes* bytes) : m_bytes(bytes) {}

    int Open(const char*) override {
        m_position = 0;
        return 0;
    }
    int Close() override { return 0; }
    int Read(void* buffer, unsigned bytesToRead, unsigned* bytesRead) override {
        // Seek may leave the position beyond the end; available is then 0, since the unsigned
        // subtraction would otherwise wrap.
        size_t available = m_position < m_bytes->size() ? m_bytes->size() - m_position : 0;
        size_t count = std::min<size_t>(bytesToRead, available);
        if (count) std::memcpy(buffer, m_bytes->data() + m_position, count);
        m_position += count;
        *bytesRead = static_cast<unsigned>(count);
        // A short or empty read still returns 0, so the end of the data shows only in *bytesRead.
        return 0;
    }
    int Write(const void* buffer, unsigned bytesToWrite, unsigned* bytesWritten) override {
        // Grows the vector only when the write passes its end, so rewriting earlier bytes keeps
        // what follows. With 10 bytes and the position at 12, writing 4 gives 16 bytes, and bytes
        // 10 and 11 are zero.
        if (m_bytes->size() < m_position + bytesToWrite) m_bytes->resize(m_position + bytesToWrite);
        if (bytesToWrite) std::memcpy(m_bytes->data() + m_position, buffer, bytesToWrite);
        m_position += bytesToWrite;
        *bytesWritten = bytesToWrite;
        return 0;
    }
    int Seek(int distance, int origin) override {
        // The sum is formed in long long, so a negative target can be seen before the cast to
        // size_t. A refused seek leaves the position as it was.
        long long base = origin == SEEK_FROM_START     ? 0
                         : origin == SEEK_FROM_CURRENT ? static_cast<long long>(m_position)
                                                       : static_cast<long long>(m_bytes->size());
        if (base + distance < 0) return -1;
        m_position = static_cast<size_t>(base + distance);
        return 0;
    }
    int Create(const char*) override {
        m_bytes->clear();
        m_position = 0;
        return 0;
    }
    int Delete() override { return Create(nullptr); }
    int TruncateHere() override {
        // Drops everything from the position on; a position beyond the end extends the vector with
        // zeros instead.
        m_bytes->resize(m_position);
        return 0;
    }
    int Tell() override { return static_cast<int>(m_position); }
    int Length() override { return static_cast<int>(m_bytes->size()); }
    int CopyName(char* buffer) override {
        // There is no file name to give, so the caller gets an empty string; the buffer needs room
        // for one byte.
        buffer[0] = 0;
        return 0;
    }

private:
    Bytes* m_bytes;
    size_t m_position = 0;
};

// Reads from the highest byte down, whatever the byte order of the machine: 44 AC (hex) with width
// 2 gives AC, then AC44, which is 44100. The caller must make sure that at + width lies within the
// vector.
unsigned Le(const Bytes& b, size_t at, int width) {
    unsigned v = 0;
    for (int i = width - 1; i >= 0; i--) v = v << 8 | b[at + i];
    return v;
}

// The parts of a PCM WAV image: its format, the bytes before the audio, the
// audio and the bytes after it. False when it is not one.
struct WavParts {
    WaveFormat format{};
    size_t headerBytes = 0;
    size_t audioBytes = 0;
};

// Walks the chunks from byte 12, after the RIFF header, and stops at the first data chunk. The
// result is true only if a PCM format chunk came before it.
bool SplitWav(const Bytes& wav, WavParts* parts) {
    if (wav.size() < 12 || std::memcmp(wav.data(), "RIFF", 4) || std::memcmp(&wav[8], "WAVE", 4))
        return false;
    bool haveFormat = false;
    for (size_t at = 12; at + 8 <= wav.size();) {
        const unsigned size = Le(wav, at + 4, 4);
        // The last format field read ends at at + 24, so that much must be present.
        if (!std::memcmp(&wav[at], "fmt ", 4) && size >= 16 && at + 24 <= wav.size()) {
            FillWaveFormat(&parts->format, static_cast<int>(Le(wav, at + 12, 4)),
                           static_cast<int>(Le(wav, at + 22, 2)),
                           static_cast<int>(Le(wav, at + 10, 2)));
            haveFormat = Le(wav, at + 8, 2) == WAVE_FORMAT_PCM;
        } else if (!std::memcmp(&wav[at], "data", 4)) {
            // The header is everything up to the first audio byte, other chunks included: a data
            // chunk at 36 gives 44.
            parts->headerBytes = at + 8;
            // A chunk size larger than the file is cut to what is there: 1000 claimed with 600
            // bytes left gives 600.
            parts->audioBytes = std::min<size_t>(size, wav.size() - parts->headerBytes);
            return haveFormat;
        }
        // Chunks are padded to an even length, and the pad byte is not in the size: a chunk of 5
        // bytes moves at on by 8 + 5 + 1 = 14.
        at += 8 + static_cast<size_t>(size) + (size & 1);
    }
    return false;
}

int Fail(const char* what, int code) {
    std::fprintf(stderr, "%s: %d: %s\n", what, code, GetErrorText(code));
    return 1;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: %s in.wav out.veq back.wav [threads]\n", argv[0]);
        return 2;
    }
    QorOptions options;
    if (argc == 5) options.threads = ParseThreadCount(argv[4]);

    std::ifstream in(argv[1], std::ios::binary);
    const Bytes wav((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    WavParts parts;
    if (!SplitWav(wav, &parts)) return Fail(argv[1], ERROR_INVALID_INPUT_FILE);
    const unsigned char* audio = wav.data() + parts.headerBytes;
    // Whatever follows the audio counts as trailer, including the pad byte of an odd data chunk,
    // so that the image can be rebuilt whole.
    const size_t trailerAt = parts.headerBytes + parts.audioBytes;

    // Compress from memory into memory.
    Bytes compressed;
    CBufferIO output(&compressed);
    int rc = 0;
    std::unique_ptr<IVEQCompress> compressor(NewCompressor(&rc, options));
    if (!compressor) return Fail("compressor", rc);
    // The header and the total audio size are given at the start, before any audio; Append and
    // Complete follow only while rc stays 0.
    rc = compressor->StartOnIO(&output, &parts.format, static_cast<int>(parts.audioBytes),
                               COMPRESSION_LEVEL_NORMAL, wav.data(),
                               static_cast<int>(parts.headerBytes));
    if (rc == 0) rc = compressor->Append(audio, static_cast<int>(parts.audioBytes));
    const int trailerBytes = static_cast<int>(wav.size() - trailerAt);
    if (rc == 0) rc = compressor->Complete(wav.data() + trailerAt, trailerBytes, trailerBytes);
    if (rc != 0) return Fail("compress", rc);
    compressor.reset();

    // Decode from memory: header, blocks, trailer.
    CBufferIO input(&compressed);
    // This reader has its own position, starting at 0, over the vector the compressor filled.
    std::unique_ptr<IVEQDecompress> decoder(NewDecompressorOnIO(&input, &rc, options));
    if (!decoder) return Fail("decompressor", rc);
    Bytes back(static_cast<size_t>(decoder->QueryInfo(InfoWavHeaderBytes)));
    decoder->QueryInfo(InfoWavHeaderData, reinterpret_cast<intptr_t>(back.data()),
                       static_cast<intptr_t>(back.size()));
    const int blockAlign = decoder->QueryInfo(InfoBlockAlign);
    // Room for 9216 blocks, the number asked for in each read: with 4 bytes a block this is 36864
    // bytes.
    Bytes blocks(static_cast<size_t>(blockAlign) * 9216);
    for (;;) {
        int got = 0;
        if ((rc = decoder->ReadBlocks(blocks.data(), 9216, &got)) != 0) return Fail("decode", rc);
        // Success with no blocks marks the end of the audio.
        if (got == 0) break;
        // Only the blocks of this read are taken, as the rest of the buffer may hold older data:
        // 100 blocks of 4 bytes append 400 bytes.
        back.insert(back.end(), blocks.begin(), blocks.begin() + got * blockAlign);
    }
    const size_t trailerAtBack = back.size();
    // The resize may move the storage, so the trailer's address is taken from the saved offset
    // afterwards.
    back.resize(trailerAtBack + static_cast<size_t>(decoder->QueryInfo(InfoWavTrailerBytes)));
    decoder->QueryInfo(InfoWavTrailerData, reinterpret_cast<intptr_t>(back.data() + trailerAtBack),
                       static_cast<intptr_t>(back.size() - trailerAtBack));
    decoder.reset();
    // Compares length as well as content, so a missing or extra byte also counts as a difference.
    if (back != wav) {
        std::fprintf(stderr, "the decoded WAV differs from %s\n", argv[1]);
        return 1;
    }

    std::ofstream(argv[2], std::ios::binary)
        .write(reinterpret_cast<const char*>(compressed.data()),
               static_cast<std::streamsize>(compressed.size()));
    std::ofstream(argv[3], std::ios::binary)
        .write(reinterpret_cast<const char*>(back.data()),
               static_cast<std::streamsize>(back.size()));
    std::printf("%zu WAV bytes, %zu compressed, decoded back identical\n", wav.size(),
                compressed.size());
    return 0;
}
