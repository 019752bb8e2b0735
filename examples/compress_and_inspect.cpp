// Uses the installed qor library through its public header only: compresses
// a WAV file, verifies the result and prints its information fields.
//   compress_and_inspect in.wav out.veq
#include <qor/qor.h>

#include <cstdio>
#include <memory>

// Runs its library steps in a row, each only while the ones before succeeded: compress at the high
// level, verify the written file, then open it with a decoder that is asked for information fields
// but decodes no audio. The exit code is 2 for a wrong argument count, 1 when a step fails and 0
// once the fields are printed.
int main(int argc, char* argv[]) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s in.wav out.veq\n", argv[0]);
        return 2;
    }
    int percent = 0;
    int kill = 0;
    int rc = RunCompress(argv[1], argv[2], COMPRESSION_LEVEL_HIGH, &percent, nullptr, &kill);
    if (rc == 0) rc = RunVerify(argv[2], &percent, nullptr, &kill);
    if (rc != 0) {
        std::fprintf(stderr, "%s: %d: %s\n", argv[2], rc, GetErrorText(rc));
        return 1;
    }

    // NewDecompressor gets the address of rc, so that a null decoder still leaves a code to print.
    std::unique_ptr<IVEQDecompress> decoder(NewDecompressor(argv[2], &rc));
    if (!decoder) {
        std::fprintf(stderr, "%s: %d: %s\n", argv[2], rc, GetErrorText(rc));
        return 1;
    }
    std::printf("level %d, %d Hz, %d bits, %d channels, %d blocks, %d ms\n",
                decoder->QueryInfo(InfoLevel), decoder->QueryInfo(InfoSampleRate),
                decoder->QueryInfo(InfoBitsPerSample), decoder->QueryInfo(InfoChannels),
                decoder->QueryInfo(InfoBlockCount), decoder->QueryInfo(InfoLengthMs));
    std::printf("%d bytes from %d WAV bytes, peak level %d\n", decoder->QueryInfo(InfoFileBytes),
                decoder->QueryInfo(InfoWavTotalBytes), decoder->QueryInfo(InfoPeakLevel));
    return 0;
}
