// Whether the parts of a compressed file fit together where no frame CRC
// looks: the stored WAV header against the file header, and the frames' ends
// against the next frame and the WAV trailer. Pure functions over values, so a
// reader of a file and a reader of a stream held in buffers share them.
#pragma once

#include <cstdint>

// 0, or ERROR_INVALID_INPUT_FILE when a stored WAV header does not read as
// the WAV input source reads one: RIFF/WAVE, chunks (with or without the pad
// byte after an odd one) to an "fmt " of plain PCM or extensible naming PCM,
// of these channels, rate and bits,
// then chunks to a "data" chunk whose 8-byte header ends the stored bytes and
// whose size is dataBytes or a streaming size (bit 31 set). Block align and
// byte rate are not compared: the input source rebuilds them and never read
// them. bytes 0 (nothing stored) passes.
int CheckStoredWavHeader(const unsigned char* header, int bytes, int channels, int sampleRate,
                         int bitsPerSample, int64_t dataBytes);

// What the file header and seek table alone say: the frame data runs from the
// first frame's start to the trailer's start (file size - tag - WAV trailer
// bytes) in whole words, and the last frame starts inside it. Offsets are
// those of InfoFrameStartByte.
bool FrameRegionFits(int64_t firstFrameStart, int64_t lastFrameStart, int64_t trailerStart);

// Where a frame that decoded with a good CRC ended against what follows it.
// codedEnd is the stream position of the byte after its range-coded part as
// the decoder leaves it (older versions' step back included), in the
// coordinate of the frame starts. Not the last frame: the next frame starts
// exactly there. The last frame: the trailer starts on the word after the
// last one the writer's final flush wrote (one zero word more when the coded
// part ends on a word boundary); for versions up to 3950, whose writers'
// flush is not known, any word end from codedEnd up to that of the full
// closing bytes is accepted.
bool FrameEndFits(int version, int64_t firstFrameStart, int64_t codedEnd, int64_t nextStart,
                  bool lastFrame);
// Where this system's writer starts the trailer after a last frame whose
// coded part ended at codedEnd; FrameEndFits accepts it for every version.
int64_t TrailerStartAfter(int64_t firstFrameStart, int64_t codedEnd);
