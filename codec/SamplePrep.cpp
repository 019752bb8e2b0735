// Splits a frame of interleaved PCM into X/Y with CRC, flags and peak in one
// pass over the bytes, and joins decoded blocks back into PCM bytes.
// The channel transform: Y = R - L, X = L + Y / 2 (truncating), exactly invertible.
#include "codec/SamplePrep.h"

#include "codec/KernelCheck.h"
#include "lib/ErrorCodes.h"

namespace {

const uint32_t CRC_POLYNOMIAL = 0xEDB88320u;
const uint32_t CRC_PRESET = 0xFFFFFFFFu;

// Slice k advances the register over a byte followed by k zero bytes, so
// that eight bytes take eight independent lookups instead of a chain of them.
const int CRC_SLICES = 8;

struct CrcTables {
    uint32_t slices[CRC_SLICES][256];
};

constexpr CrcTables BuildCrcTables() {
    CrcTables tables{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t crc = n;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ CRC_POLYNOMIAL : crc >> 1;
        tables.slices[0][n] = crc;
    }
    for (uint32_t n = 0; n < 256; ++n) {
        for (int k = 1; k < CRC_SLICES; ++k) {
            const uint32_t previous = tables.slices[k - 1][n];
            tables.slices[k][n] = (previous >> 8) ^ tables.slices[0][previous & 0xFF];
        }
    }
    return tables;
}

// Built by the compiler: constant data that any number of threads may read.
constexpr CrcTables CRC_TABLES = BuildCrcTables();
constexpr const uint32_t (&g_crcSlices)[CRC_SLICES][256] = CRC_TABLES.slices;
constexpr const uint32_t (&g_crcTable)[256] = CRC_TABLES.slices[0];

inline uint32_t CrcStep(uint32_t crc, unsigned char b) {
    return (crc >> 8) ^ g_crcTable[(crc ^ b) & 0xFF];
}

// Bytes of one sample for the supported widths, 0 for anything else.
int SampleBytes(const WaveFormat* format) {
    if (format->channels != 1 && format->channels != 2) return 0;
    switch (format->bitsPerSample) {
        case 8:
            return 1;
        case 16:
            return 2;
        case 24:
            return 3;
        default:
            return 0;
    }
}

// One sample of `Bytes` bytes, little-endian, 8-bit ones offset by 128.
template <int Bytes>
inline int32_t ReadSample(const unsigned char* p) {
    if (Bytes == 1) {
        return int32_t(p[0]) - 128;
    } else if (Bytes == 2) {
        return int32_t(int16_t(uint16_t(p[0] | (p[1] << 8))));
    } else {
        // The top byte's sign reaches the upper bits through the shift back.
        const uint32_t u = uint32_t(p[0]) << 8 | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 24);
        return int32_t(u) >> 8;
    }
}

inline int32_t Magnitude(int32_t v) {
    return v < 0 ? -v : v;
}

// Plain conversion loops: the CRC and the peaks come from the frame's scan.
template <int Bytes>
void SplitMono(const unsigned char* p, int blocks, int32_t* x) {
    for (int i = 0; i < blocks; ++i) x[i] = ReadSample<Bytes>(p + i * Bytes);
}

template <int Bytes>
void SplitStereo(const unsigned char* p, int blocks, int32_t* x, int32_t* y) {
    for (int i = 0; i < blocks; ++i) {
        const int32_t l = ReadSample<Bytes>(p + i * 2 * Bytes);
        const int32_t r = ReadSample<Bytes>(p + i * 2 * Bytes + Bytes);
        const int32_t side = r - l;
        y[i] = side;
        x[i] = l + side / 2;
    }
}

// The stereo values of one block: X = L + Y / 2 undone with wrapping
// arithmetic, since decoded values of a damaged frame may be anything.
inline void LeftRight(int32_t x, int32_t y, int32_t& l, int32_t& r) {
    l = int32_t(uint32_t(x) - uint32_t(y / 2));
    r = int32_t(uint32_t(l) + uint32_t(y));
}

inline bool Fits16(int32_t v) {
    return v >= -32768 && v <= 32767;
}

template <int Bytes>
inline void StoreSample(int32_t v, unsigned char* out) {
    uint32_t u = uint32_t(v);
    if (Bytes == 1) u += 128;
    for (int k = 0; k < Bytes; ++k) out[k] = (unsigned char)(u >> (8 * k));
}

template <int Bytes>
int JoinMono(const int32_t* x, int blocks, unsigned char* out) {
    for (int i = 0; i < blocks; ++i) StoreSample<Bytes>(x[i], out + i * Bytes);
    return blocks;
}

// Whether every block of the run has both values in the 16-bit range. No
// early exit, so that the compiler makes vector code of it.
inline bool AllFit16(const int32_t* x, const int32_t* y, int blocks) {
    uint32_t outside = 0;
    for (int i = 0; i < blocks; ++i) {
        int32_t l, r;
        LeftRight(x[i], y[i], l, r);
        outside |= (uint32_t(l) + 32768u) | (uint32_t(r) + 32768u);
    }
    return outside < 65536u;
}

template <int Bytes>
int JoinStereo(const int32_t* x, const int32_t* y, int blocks, unsigned char* out) {
    if (Bytes == 2 && AllFit16(x, y, blocks)) {
        // The common case, in one pass without a test per block.
        for (int i = 0; i < blocks; ++i) {
            int32_t l, r;
            LeftRight(x[i], y[i], l, r);
            StoreSample<Bytes>(l, out + i * 4);
            StoreSample<Bytes>(r, out + i * 4 + 2);
        }
        return blocks;
    }
    for (int i = 0; i < blocks; ++i) {
        int32_t l, r;
        LeftRight(x[i], y[i], l, r);
        if (Bytes == 2 && !(Fits16(l) && Fits16(r))) return i;
        StoreSample<Bytes>(l, out + i * 2 * Bytes);
        StoreSample<Bytes>(r, out + i * 2 * Bytes + Bytes);
    }
    return blocks;
}

}  // namespace

CrcFoldKernel ChooseCrcFold(const ProcessorFacts& facts) {
#ifdef QOR_HAVE_X86_KERNELS
    if (facts.hasCpuid && facts.hasPclmul && facts.hasSse41) return CrcFold_Pclmul;
#else
    (void)facts;
#endif
    return nullptr;
}

CSamplePrep::CSamplePrep(const ProcessorFacts& facts) : m_fold(ChooseCrcFold(facts)) {}

uint32_t CSamplePrep::Crc(uint32_t crc, const unsigned char* bytes, size_t count) const {
    if (m_fold == nullptr || count < CRC_FOLD_MINIMUM) return UpdateCrc(crc, bytes, count);
    const size_t folded = count - count % CRC_FOLD_BLOCK;
    uint32_t result = m_fold(crc, bytes, folded);
    if (CHECK_KERNELS && result != UpdateCrc(crc, bytes, folded))
        KernelMismatch("frame CRC", static_cast<int>(folded));
    return UpdateCrc(result, bytes + folded, count - folded);
}

uint32_t CSamplePrep::UpdateCrc(uint32_t crc, const unsigned char* bytes, size_t count) {
    for (; count >= CRC_SLICES; count -= CRC_SLICES, bytes += CRC_SLICES) {
        const uint32_t low = crc ^ (uint32_t(bytes[0]) | (uint32_t(bytes[1]) << 8) |
                                    (uint32_t(bytes[2]) << 16) | (uint32_t(bytes[3]) << 24));
        crc = g_crcSlices[7][low & 0xFF] ^ g_crcSlices[6][(low >> 8) & 0xFF] ^
              g_crcSlices[5][(low >> 16) & 0xFF] ^ g_crcSlices[4][low >> 24] ^
              g_crcSlices[3][bytes[4]] ^ g_crcSlices[2][bytes[5]] ^ g_crcSlices[1][bytes[6]] ^
              g_crcSlices[0][bytes[7]];
    }
    for (; count > 0; --count) crc = CrcStep(crc, *bytes++);
    return crc;
}

const uint32_t* CSamplePrep::CrcTable() {
    return g_crcTable;
}

namespace {

// The largest magnitude of one channel, `stride` bytes from block to block.
// One channel at a time: GCC 12 vectorises a loop keeping both channels'
// largest values wrongly at -O3 for 64-bit ARM (it lost a right sample).
template <int Bytes>
int32_t ChannelPeak(const unsigned char* p, int blocks, int stride, int32_t peak) {
    int32_t largest = peak;
    for (int i = 0; i < blocks; ++i) {
        const int32_t m = Magnitude(ReadSample<Bytes>(p + i * stride));
        largest = m > largest ? m : largest;
    }
    return largest;
}

// Whether every block's two 16-bit samples are the same.
bool ChannelsEqual16(const unsigned char* p, int blocks) {
    uint32_t differ = 0;
    for (int i = 0; i < blocks; ++i)
        differ |= uint32_t(p[4 * i] ^ p[4 * i + 2]) | uint32_t(p[4 * i + 1] ^ p[4 * i + 3]);
    return differ == 0;
}

}  // namespace

int CSamplePrep::ScanFrame(const unsigned char* pcm, int byteCount, const WaveFormat* format,
                           uint32_t* crcWord, uint32_t* flags, int32_t* peak) const {
    if (pcm == nullptr || format == nullptr) return ERROR_BAD_PARAMETER;

    *flags = 0;
    uint32_t crc = CRC_PRESET;
    const int sampleBytes = SampleBytes(format);
    if (sampleBytes == 0) {
        // Unsupported layout: nothing converted, the register keeps its preset.
        *crcWord = ~crc >> 1;
        return 0;
    }
    const bool stereo = format->channels == 2;
    const int blockBytes = sampleBytes * format->channels;
    const int blocks = byteCount > 0 ? byteCount / blockBytes : 0;

    crc = Crc(crc, pcm, size_t(blocks) * size_t(blockBytes));
    int32_t peakLeft = 0;
    int32_t peakRight = 0;
    if (stereo) {
        switch (sampleBytes) {
            case 1:
                peakLeft = ChannelPeak<1>(pcm, blocks, 2, peakLeft);
                peakRight = ChannelPeak<1>(pcm + 1, blocks, 2, peakRight);
                break;
            case 2:
                peakLeft = ChannelPeak<2>(pcm, blocks, 4, peakLeft);
                peakRight = ChannelPeak<2>(pcm + 2, blocks, 4, peakRight);
                break;
            default:
                peakLeft = ChannelPeak<3>(pcm, blocks, 6, peakLeft);
                peakRight = ChannelPeak<3>(pcm + 3, blocks, 6, peakRight);
                break;
        }
    } else {
        switch (sampleBytes) {
            case 1:
                peakLeft = ChannelPeak<1>(pcm, blocks, 1, peakLeft);
                break;
            case 2:
                peakLeft = ChannelPeak<2>(pcm, blocks, 2, peakLeft);
                break;
            default:
                peakLeft = ChannelPeak<3>(pcm, blocks, 3, peakLeft);
                break;
        }
    }

    if (sampleBytes == 2) {
        if (stereo) {
            if (peakRight == 0) *flags |= FRAME_FLAG_CHANNEL2_ZERO;
            if (peakLeft == 0) *flags |= FRAME_FLAG_CHANNEL1_ZERO;
            // Y = R - L is zero throughout exactly when the samples agree.
            if (ChannelsEqual16(pcm, blocks)) *flags |= FRAME_FLAG_CHANNELS_EQUAL;
        } else if (peakLeft == 0) {
            *flags |= FRAME_FLAG_CHANNEL2_ZERO;
        }
    }

    if (peakLeft > *peak) *peak = peakLeft;
    if (stereo && peakRight > *peak) *peak = peakRight;

    *crcWord = ~crc >> 1;
    if (*flags != 0) *crcWord |= FRAME_FLAGS_PRESENT;
    return 0;
}

void CSamplePrep::SplitBlocks(const unsigned char* pcm, int first, int count,
                              const WaveFormat* format, int32_t* x, int32_t* y) {
    const int sampleBytes = SampleBytes(format);
    if (sampleBytes == 0) {
        // Unsupported layout: zeros, as for a frame that converts nothing.
        for (int i = 0; i < count; ++i) {
            x[i] = 0;
            if (y) y[i] = 0;
        }
        return;
    }
    if (format->channels == 2) {
        const unsigned char* p = pcm + size_t(first) * size_t(2 * sampleBytes);
        switch (sampleBytes) {
            case 1:
                SplitStereo<1>(p, count, x, y);
                break;
            case 2:
                SplitStereo<2>(p, count, x, y);
                break;
            default:
                SplitStereo<3>(p, count, x, y);
                break;
        }
    } else {
        const unsigned char* p = pcm + size_t(first) * size_t(sampleBytes);
        switch (sampleBytes) {
            case 1:
                SplitMono<1>(p, count, x);
                break;
            case 2:
                SplitMono<2>(p, count, x);
                break;
            default:
                SplitMono<3>(p, count, x);
                break;
        }
    }
}

int CSamplePrep::SplitFrame(const unsigned char* pcm, int byteCount, const WaveFormat* format,
                            int32_t* x, int32_t* y, uint32_t* crcWord, uint32_t* flags,
                            int32_t* peak) {
    const int result = ScanFrame(pcm, byteCount, format, crcWord, flags, peak);
    if (result != 0) return result;
    const int sampleBytes = SampleBytes(format);
    if (sampleBytes == 0) return 0;
    const int blockBytes = sampleBytes * format->channels;
    SplitBlocks(pcm, 0, byteCount > 0 ? byteCount / blockBytes : 0, format, x, y);
    return 0;
}

int CSamplePrep::JoinBlocks(const int32_t* x, const int32_t* y, int blocks,
                            const WaveFormat* format, unsigned char* output, uint32_t* crc) {
    const int sampleBytes = SampleBytes(format);
    if (sampleBytes == 0 || blocks <= 0) return 0;

    // The layout is chosen once for all the blocks; the CRC then runs over
    // the bytes written.
    int written;
    if (format->channels == 1) {
        switch (sampleBytes) {
            case 1:
                written = JoinMono<1>(x, blocks, output);
                break;
            case 2:
                written = JoinMono<2>(x, blocks, output);
                break;
            default:
                written = JoinMono<3>(x, blocks, output);
                break;
        }
    } else {
        switch (sampleBytes) {
            case 1:
                written = JoinStereo<1>(x, y, blocks, output);
                break;
            case 2:
                written = JoinStereo<2>(x, y, blocks, output);
                break;
            default:
                written = JoinStereo<3>(x, y, blocks, output);
                break;
        }
    }
    *crc = Crc(*crc, output, size_t(written) * size_t(sampleBytes * format->channels));
    return written;
}
