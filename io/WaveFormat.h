// The WAVE format record that the whole library passes around, and the
// builders of the record and of the canonical 44-byte WAV header.
#pragma once

#include <cstdint>

#include "../lib/Export.h"

struct WaveFormat {
    uint16_t formatTag;  // 1 = PCM
    uint16_t channels;
    uint32_t sampleRate;
    uint32_t avgBytesPerSec;
    uint16_t blockAlign;  // bytes of one block (one sample of every channel)
    uint16_t bitsPerSample;
    uint16_t extraSize;  // always 0 here
};

enum : int {
    WAVE_FORMAT_PCM = 1,
    WAVE_FORMAT_EXTENSIBLE = 0xFFFE,
    CANONICAL_WAV_HEADER_BYTES = 44
};

// Whether the extension of an extensible fmt chunk (the bytes after the
// 16-byte body, `available` of them in the chunk, at least 24 readable)
// names PCM; the container values are then coded as they are, whatever the
// valid bits and the channel mask say. Both the WAV input source and the
// check of a stored header decide it here.
QOR_API bool IsPcmExtension(const unsigned char* extension, unsigned available,
                            unsigned containerBits);

// formatTag 1, blockAlign = (bits / 8) * channels in 16 bits,
// avgBytesPerSec = blockAlign * sampleRate, extraSize 0. Returns 0.
QOR_API int FillWaveFormat(WaveFormat* format, int sampleRate, int bitsPerSample, int channels);

// Writes the canonical 44-byte RIFF/WAVE header for `dataBytes` of PCM
// followed by `terminatingBytes` further bytes. Returns 0.
QOR_API int FillRiffHeader(unsigned char* header44, int dataBytes, const WaveFormat* format,
                           int terminatingBytes);
