// Decompress, verify and convert: one decode job that reads a compressed
// file in passes of 9216 blocks and writes them as WAV, checks them only, or
// re-codes them at another level with the source's header, trailer and tag.
#include "lib/DecodeOperations.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "decoder/Decompressor.h"
#include "encoder/Compressor.h"
#include "format/FileLayout.h"
#include "format/MetaTag.h"
#include "io/AtomicFileIO.h"
#include "io/IO.h"
#include "io/StandardStreams.h"
#include "io/StdLibFileIO.h"
#include "lib/ProgressHelper.h"

namespace {

enum : int {
    // Largest block of any format the codec carries (24-bit stereo).
    MAX_BLOCK_ALIGN = 6,
    // Decoded audio to an output that cannot be sought goes out in writes
    // of at least this size.
    LARGE_WRITE_BYTES = 1 << 20,
    // Written bytes between two starts of their writeback.
    WRITEBACK_BYTES = 8 << 20,
};

// Whether writing `outputName` would overwrite the file the decompressor
// reads, under any name (a relative path, a hard link, a redirected stream).
bool OutputIsInput(IVEQDecompress* decompressor, const char* inputName, const char* outputName) {
    struct stat in;
    struct stat out;
    bool haveInput = false;
    CIO* io = decompressor->GetFileIO();
    std::vector<char> name(CIO_NAME_CAPACITY + 1, '\0');
    if (io && io->CopyName(name.data()) == 0 && name[0] != '\0') {
        haveInput = stat(name.data(), &in) == 0;
    } else if (IsStandardInputName(inputName)) {
        haveInput = fstat(STDIN_FILENO, &in) == 0;
    }
    if (!haveInput) return false;
    const bool haveOutput = IsStandardOutputName(outputName) ? fstat(STDOUT_FILENO, &out) == 0
                                                             : stat(outputName, &out) == 0;
    return haveOutput && in.st_dev == out.st_dev && in.st_ino == out.st_ino;
}

void Check(int result) {
    if (result != 0) throw result;
}

std::vector<unsigned char> Allocate(int bytes) {
    try {
        // One byte at least, so that a copy of nothing still gets a buffer.
        return std::vector<unsigned char>(static_cast<size_t>(bytes > 0 ? bytes : 1));
    } catch (...) {
        throw static_cast<int>(ERROR_INSUFFICIENT_MEMORY);
    }
}

// SeekToBlock's code for the first block of the last frame.
int SeekToLastFrame(IVEQDecompress* decompressor) {
    const int64_t frames = decompressor->QueryInfo(InfoFrameCount);
    const int64_t perFrame = decompressor->QueryInfo(InfoBlocksPerFrame);
    const int64_t block =
        std::max<int64_t>(0, std::min<int64_t>((frames - 1) * perFrame, INT32_MAX));
    return decompressor->SeekToBlock(static_cast<int>(block));
}

void WriteAll(CIO* output, const unsigned char* bytes, int count) {
    unsigned written = 0;
    const int result = output->Write(bytes, static_cast<unsigned>(count), &written);
    if (result != 0 || written < static_cast<unsigned>(count))
        throw static_cast<int>(ERROR_IO_WRITE);
}

// Decodes frame by frame and goes on past damage: each damaged frame is
// reported and, when there is an output, written as silence of its length,
// so that everything after it keeps its time. The frames are read in the
// same passes as without damage, into one frame, whose verdict is known once
// its last block has been read. The number of damaged frames.
int DecodeThroughDamage(IVEQDecompress* decompressor, CIO* output, const WaveFormat& format,
                        int totalBlocks, CQORProgressHelper* progress, const QorOptions& options) {
    const int blockAlign = format.blockAlign;
    const int blocksPerFrame = decompressor->QueryInfo(InfoBlocksPerFrame);
    if (blocksPerFrame < 1) throw static_cast<int>(ERROR_INVALID_INPUT_FILE);
    const int64_t frameBytes = static_cast<int64_t>(blocksPerFrame) * blockAlign;
    if (frameBytes > INT32_MAX) throw static_cast<int>(ERROR_INVALID_INPUT_FILE);
    std::vector<unsigned char> frame =
        Allocate(output ? static_cast<int>(frameBytes) : blockAlign * DECODE_JOB_BLOCKS_PER_PASS);
    // Silence: the middle of the unsigned 8-bit range, zero for signed samples.
    const unsigned char silence = format.bitsPerSample == 8 ? 0x80 : 0x00;

    int damagedFrames = 0;
    int frameNumber = 0;
    for (int64_t first = 0; first < totalBlocks; first += blocksPerFrame) {
        const int frameBlocks =
            static_cast<int>(std::min<int64_t>(blocksPerFrame, totalBlocks - first));
        bool damaged = false;
        for (int done = 0; done < frameBlocks;) {
            const int want = std::min<int>(DECODE_JOB_BLOCKS_PER_PASS, frameBlocks - done);
            unsigned char* at =
                frame.data() + (output ? static_cast<size_t>(done) * blockAlign : 0);
            int retrieved = 0;
            const int read = decompressor->ReadBlocks(at, want, &retrieved);
            // Damage in a frame reads as "undefined"; what the end of a pipe
            // refuses keeps its code, as without salvage, and anything else
            // ends the decode too.
            if (read == ERROR_INVALID_INPUT_FILE || read == ERROR_INPUT_FILE_TOO_LARGE) throw read;
            if (read != 0 && read != ERROR_UNDEFINED)
                throw static_cast<int>(ERROR_INVALID_CHECKSUM);
            if (read != 0) damaged = true;
            // A decoder that stops short of its own total would loop forever.
            if (retrieved <= 0) throw static_cast<int>(ERROR_DECOMPRESSING_FRAME);
            done += retrieved;
            progress->ReportStep(-1, false);
            if (progress->PollKillFlag() != 0)
                throw static_cast<int>(ERROR_USER_STOPPED_PROCESSING);
        }
        ++frameNumber;
        const int bytes = frameBlocks * blockAlign;
        if (damaged) {
            ++damagedFrames;
            if (output) std::memset(frame.data(), silence, static_cast<size_t>(bytes));
            const QorDamage damage = {frameNumber, first, first + frameBlocks,
                                      static_cast<int>(format.sampleRate)};
            if (options.onDamage) options.onDamage(damage, options.damageContext);
        }
        if (output) WriteAll(output, frame.data(), bytes);
    }
    return damagedFrames;
}

int DecodeJob(const char* inputName, const char* outputName, int mode, int level, int* percentDone,
              ProgressCallback callback, int* killFlag, const QorOptions& options) {
    int error = ERROR_UNDEFINED;
    // A failed or stopped job destroys the output unfinished, which leaves
    // an existing file of that name as it was. Declared before the
    // decompressor, whose workers write into it, so that however the job
    // ends they are stopped before it is closed.
    std::unique_ptr<CAtomicFileIO> output;
    std::unique_ptr<CVEQDecompress> decompressor(NewVEQDecompressor(inputName, &error, options));
    // The factory tells a file older than any it decodes by no code at all.
    if (!decompressor) throw error != 0 ? error : static_cast<int>(ERROR_UNSUPPORTED_FILE_VERSION);
    Check(error);

    const bool inPlace = mode == DECODE_JOB_CONVERT_IN_PLACE;
    if (inPlace) mode = DECODE_JOB_CONVERT;
    const bool writesFile = mode == DECODE_JOB_DECOMPRESS || mode == DECODE_JOB_CONVERT;
    if (writesFile && !inPlace && OutputIsInput(decompressor.get(), inputName, outputName))
        throw static_cast<int>(ERROR_INVALID_OUTPUT_FILE);

    WaveFormat format = {};
    decompressor->QueryInfo(InfoWaveFormat, reinterpret_cast<intptr_t>(&format));
    const int blockAlign = decompressor->QueryInfo(InfoBlockAlign);
    if (blockAlign < 1 || blockAlign > MAX_BLOCK_ALIGN)
        throw static_cast<int>(ERROR_INVALID_INPUT_FILE);
    const int totalBlocks = decompressor->QueryInfo(DecodeTotalBlocks);

    const int headerBytes = decompressor->QueryInfo(InfoWavHeaderBytes);
    if (headerBytes < 0) throw static_cast<int>(ERROR_INVALID_INPUT_FILE);
    std::vector<unsigned char> buffer = Allocate(headerBytes);
    Check(decompressor->QueryInfo(InfoWavHeaderData, reinterpret_cast<intptr_t>(buffer.data()),
                                  headerBytes));

    std::unique_ptr<IVEQCompress> compressor;
    if (mode == DECODE_JOB_DECOMPRESS) {
        Check(CheckExistingOutput(outputName, QOR_OUTPUT_WAV));
        output.reset(new CAtomicFileIO());
        output->TakeTimesAndModeFrom(inputName);
        if (output->Create(outputName) != 0) {
            // A FIFO's wait for its reader ends at a signal that asked for a stop.
            const int flag = __atomic_load_n(killFlag, __ATOMIC_RELAXED);
            if (flag != 0 && flag != -1) throw static_cast<int>(ERROR_USER_STOPPED_PROCESSING);
            throw static_cast<int>(ERROR_INVALID_OUTPUT_FILE);
        }
        Check(WriteExactly(output.get(), buffer.data(), static_cast<unsigned>(headerBytes)));
    } else if (mode == DECODE_JOB_CONVERT) {
        if (decompressor->QueryInfo(InfoVersion) == VEQ_CURRENT_VERSION &&
            decompressor->QueryInfo(InfoLevel) == level)
            throw static_cast<int>(ERROR_SKIPPED);
        const int64_t audioBytes = static_cast<int64_t>(totalBlocks) * blockAlign;
        if (audioBytes > INT32_MAX) throw static_cast<int>(ERROR_INPUT_FILE_TOO_LARGE);
        Check(CheckExistingOutput(outputName, QOR_OUTPUT_COMPRESSED));
        std::unique_ptr<CVEQCompress> fileCompressor(new CVEQCompress(options.threads));
        fileCompressor->KeepTimesAndModeOf(inputName);
        compressor = std::move(fileCompressor);
        Check(compressor->StartOnFile(outputName, &format, static_cast<int>(audioBytes), level,
                                      buffer.data(), headerBytes));
    }

    // Verification with someone to tell, and salvage, go on past damage.
    const bool throughDamage = (mode == DECODE_JOB_VERIFY && options.onDamage) ||
                               (mode == DECODE_JOB_DECOMPRESS && options.salvage);
    // A regular output file's layout is known: on several threads the
    // workers write each frame at its place, and the blocks pass here only
    // to be checked. Other outputs, and salvage, which writes damaged frames
    // as silence, get the blocks in order, in large writes.
    const int64_t audioBytes = static_cast<int64_t>(totalBlocks) * blockAlign;
    const int outputFd =
        output && output->ReplacesTarget() && !throughDamage ? output->FlushedDescriptor() : -1;
    const bool framesWritten = outputFd >= 0 && decompressor->WriteFramesTo(outputFd, headerBytes);
    const int passBytes = blockAlign * DECODE_JOB_BLOCKS_PER_PASS;
    int batchBytes = passBytes;
    if (mode == DECODE_JOB_DECOMPRESS && !framesWritten)
        batchBytes = static_cast<int>(
            std::min<int64_t>(std::max<int64_t>(audioBytes, passBytes),
                              (LARGE_WRITE_BYTES + passBytes - 1) / passBytes * passBytes));
    buffer = framesWritten ? std::vector<unsigned char>() : Allocate(batchBytes);
    int batched = 0;  // bytes in the buffer not yet written
    int64_t handedOut = 0;
    int64_t writtenBack = 0;
    std::unique_ptr<CQORProgressHelper> progress(
        new CQORProgressHelper(totalBlocks / DECODE_JOB_BLOCKS_PER_PASS, percentDone, callback,
                               killFlag, options.progress, options.progressContext));

    const int damagedFrames = throughDamage
                                  ? DecodeThroughDamage(decompressor.get(), output.get(), format,
                                                        totalBlocks, progress.get(), options)
                                  : 0;
    int blocksLeft = throughDamage ? 0 : totalBlocks;
    while (blocksLeft > 0) {
        int retrieved = 0;
        const int read = decompressor->ReadBlocks(framesWritten ? nullptr : buffer.data() + batched,
                                                  DECODE_JOB_BLOCKS_PER_PASS, &retrieved);
        // What came before damage or a stop still reaches a pipe, as it
        // would have pass by pass.
        const auto writeBatch = [&] {
            if (batched > 0) WriteAll(output.get(), buffer.data(), batched);
            batched = 0;
        };
        if (read != 0) {
            writeBatch();
            // A file whose parts do not fit is refused when it is opened, a
            // pipe only at its end: damage met before that end gets the code
            // the same bytes get from a file, so the end is brought in by a
            // seek to the last frame (an end not yet read has no file size).
            if (decompressor->QueryInfo(InfoFileBytes) < 0 &&
                SeekToLastFrame(decompressor.get()) == ERROR_INVALID_INPUT_FILE)
                throw static_cast<int>(ERROR_INVALID_INPUT_FILE);
            // The end of a pipe is read with its last frame: what a file
            // reports when it is opened (1002) or an end too long to hold
            // (1004) keeps its code; anything else is damage in a frame.
            if (read == ERROR_INVALID_INPUT_FILE || read == ERROR_INPUT_FILE_TOO_LARGE) throw read;
            throw static_cast<int>(ERROR_INVALID_CHECKSUM);
        }
        // A decoder that stops short of its own total would loop forever.
        if (retrieved <= 0) throw static_cast<int>(ERROR_DECOMPRESSING_FRAME);
        const int bytes = retrieved * blockAlign;
        if (framesWritten) {
            if (decompressor->FrameWriteError() != 0) throw static_cast<int>(ERROR_IO_WRITE);
        } else if (mode == DECODE_JOB_DECOMPRESS) {
            batched += bytes;
            if (batched + passBytes > batchBytes || retrieved == blocksLeft) writeBatch();
        }
        if (mode == DECODE_JOB_CONVERT) Check(compressor->Append(buffer.data(), bytes));
        handedOut += bytes;
        // The closing sync then finds little left to write.
        if (output && output->ReplacesTarget() && handedOut - writtenBack >= WRITEBACK_BYTES) {
            output->StartWriteback();
            writtenBack = handedOut;
        }
        blocksLeft -= retrieved;
        progress->ReportStep(-1, false);
        if (progress->PollKillFlag() != 0) {
            writeBatch();
            throw static_cast<int>(ERROR_USER_STOPPED_PROCESSING);
        }
    }

    const int trailerBytes = decompressor->QueryInfo(InfoWavTrailerBytes);
    if (trailerBytes < 0) throw static_cast<int>(ERROR_INVALID_INPUT_FILE);
    if (mode == DECODE_JOB_DECOMPRESS && trailerBytes > 0) {
        buffer = Allocate(trailerBytes);
        Check(decompressor->QueryInfo(InfoWavTrailerData, reinterpret_cast<intptr_t>(buffer.data()),
                                      trailerBytes));
        if (framesWritten) {
            Check(CStdLibFileIO::WriteAt(outputFd, buffer.data(), static_cast<size_t>(trailerBytes),
                                         headerBytes + audioBytes));
        } else {
            WriteAll(output.get(), buffer.data(), trailerBytes);
        }
    }
    if (mode == DECODE_JOB_CONVERT) {
        CMetaTag* tag = decompressor->GetTag();
        const int tagBytes = tag ? tag->TagSpanBytes() : 0;
        if (tagBytes < 0) throw static_cast<int>(ERROR_INVALID_INPUT_FILE);
        const int64_t total = static_cast<int64_t>(tagBytes) + trailerBytes;
        if (total > INT32_MAX) throw static_cast<int>(ERROR_INVALID_INPUT_FILE);
        if (total > 0) {
            buffer = Allocate(static_cast<int>(total));
            Check(decompressor->QueryInfo(InfoWavTrailerData,
                                          reinterpret_cast<intptr_t>(buffer.data()), total));
            if (tagBytes > 0) {
                // A link file's tag sits at the end of the link file, not of
                // the image whose audio it names.
                std::unique_ptr<CStdLibFileIO> linkFile;
                CIO* input = decompressor->GetFileIO();
                if (IsLinkFileName(inputName)) {
                    linkFile.reset(new CStdLibFileIO());
                    Check(linkFile->Open(inputName));
                    input = linkFile.get();
                }
                if (!input) throw static_cast<int>(ERROR_IO_READ);
                Check(input->Seek(-tagBytes, SEEK_FROM_END));
                Check(ReadExactly(input, buffer.data() + trailerBytes,
                                  static_cast<unsigned>(tagBytes)));
            }
            Check(compressor->Complete(buffer.data(), static_cast<int>(total), trailerBytes));
        } else {
            Check(compressor->Complete(nullptr, 0, 0));
        }
    }
    progress->ReportComplete();

    progress.reset();
    buffer.clear();
    decompressor.reset();
    compressor.reset();
    // Buffered bytes that cannot reach the disk must not pass as success.
    if (output && output->Commit() != 0) throw static_cast<int>(ERROR_IO_WRITE);
    // A salvaged file is kept, but it is not a success.
    return damagedFrames > 0 ? ERROR_INVALID_CHECKSUM : 0;
}

}  // namespace

int RunDecodeJob(const char* inputName, const char* outputName, int mode, int level,
                 int* percentDone, ProgressCallback callback, int* killFlag,
                 const QorOptions& options) {
    if (!inputName || !percentDone || !killFlag) return ERROR_INVALID_FUNCTION_PARAMETER;
    if (mode != DECODE_JOB_VERIFY && !outputName) return ERROR_INVALID_FUNCTION_PARAMETER;
    if (!IsValidThreadCount(options.threads)) return ERROR_BAD_PARAMETER;
    try {
        return DecodeJob(inputName, outputName, mode, level, percentDone, callback, killFlag,
                         options);
    } catch (...) {
        // The mapping compress uses too: an allocation that fails anywhere
        // in the job is 2000, not "undefined".
        return CodeOfCurrentException();
    }
}

int RunDecompress(const char* inputName, const char* outputName, int* percentDone,
                  ProgressCallback callback, int* killFlag, const QorOptions& options) {
    const int mode = outputName ? DECODE_JOB_DECOMPRESS : DECODE_JOB_VERIFY;
    return RunDecodeJob(inputName, outputName, mode, -1, percentDone, callback, killFlag, options);
}

int RunVerify(const char* inputName, int* percentDone, ProgressCallback callback, int* killFlag,
              const QorOptions& options) {
    return RunDecodeJob(inputName, nullptr, DECODE_JOB_VERIFY, -1, percentDone, callback, killFlag,
                        options);
}

int RunConvert(const char* inputName, const char* outputName, int level, int* percentDone,
               ProgressCallback callback, int* killFlag, const QorOptions& options) {
    return RunDecodeJob(inputName, outputName, DECODE_JOB_CONVERT, level, percentDone, callback,
                        killFlag, options);
}
