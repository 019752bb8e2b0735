// The compress operation: WAV file in, compressed file out, in one loop of
// pulls from the source into the compressor, with progress and the kill flag
// polled once per pull. Also the compressor factory.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "encoder/Compressor.h"
#include "io/InputSource.h"
#include "io/StandardStreams.h"
#include "lib/ProgressHelper.h"
#include "lib/qor.h"

namespace {

// A failing step raises its code as an int (the error enumerators are not
// ints themselves, and catch (int) would miss them).
[[noreturn]] void Fail(int code) {
    throw code;
}

// The status of the file an input or output name stands for; the standard
// streams by their descriptors, so that a redirection is seen through.
bool StatusOf(const char* name, int standardDescriptor, struct stat* status) {
    const bool standard =
        standardDescriptor == STDIN_FILENO ? IsStandardInputName(name) : IsStandardOutputName(name);
    return standard ? fstat(standardDescriptor, status) == 0 : stat(name, status) == 0;
}

// Creating the output truncates it, so an output that is the input under
// another name (./a.wav, a hard link, standard input redirected from it)
// would destroy the audio before it is read.
bool NamesSameFile(const char* inputName, const char* outputName) {
    if (!inputName || !outputName) return false;
    struct stat in;
    struct stat out;
    return StatusOf(inputName, STDIN_FILENO, &in) && StatusOf(outputName, STDOUT_FILENO, &out) &&
           S_ISREG(in.st_mode) && in.st_dev == out.st_dev && in.st_ino == out.st_ino;
}

// Runs the operation; a failing step throws its code. The compressor is
// handed out through `compressor` so that the caller can abort it.
int Compress(const char* inputName, const char* outputName, int level, int* percentDone,
             ProgressCallback callback, int* killFlag, const QorOptions& options,
             std::unique_ptr<IVEQCompress>& compressor) {
    if (NamesSameFile(inputName, outputName)) return ERROR_INVALID_OUTPUT_FILE;

    WaveFormat format{};
    int totalBlocks = 0, headerBytes = 0, trailerBytes = 0, result = ERROR_SUCCESS;
    std::unique_ptr<CInputSource> source(
        NewInputSource(inputName, &format, &totalBlocks, &headerBytes, &trailerBytes, &result));
    if (!source || result != ERROR_SUCCESS) Fail(result);

    // The compressed file keeps the WAV file's time, and a new one its mode.
    std::unique_ptr<CVEQCompress> fileCompressor(new CVEQCompress(options.threads));
    fileCompressor->KeepTimesAndModeOf(inputName);
    compressor = std::move(fileCompressor);

    // A WAV read from a pipe with placeholder sizes has no known length: the
    // audio runs until the source has no more, and room for the largest file
    // is reserved.
    const bool lengthKnown = totalBlocks >= 0;
    const int totalAudioBytes = lengthKnown ? totalBlocks * format.blockAlign : -1;
    std::unique_ptr<unsigned char[]> header;
    if (headerBytes > 0) header.reset(new unsigned char[headerBytes]);
    if ((result = source->GetHeaderBytes(header.get()))) Fail(result);
    if ((result = CheckExistingOutput(outputName, QOR_OUTPUT_COMPRESSED))) Fail(result);
    result = compressor->StartOnFile(outputName, &format, totalAudioBytes, level, header.get(),
                                     headerBytes);
    if (result) Fail(result);

    const int progressSteps = lengthKnown ? totalAudioBytes : INT_MAX;
    std::unique_ptr<CQORProgressHelper> progress(
        new CQORProgressHelper(progressSteps, percentDone, callback, killFlag, options.progress,
                               options.progressContext));

    int64_t bytesDone = 0;
    for (;;) {
        const int64_t bytesLeft = lengthKnown ? totalAudioBytes - bytesDone : 0;
        if (lengthKnown && bytesLeft <= 0) break;
        int bytesAdded = 0;
        if ((result = compressor->PullFromSource(source.get(), static_cast<int>(bytesLeft),
                                                 &bytesAdded)))
            Fail(result);
        // Once the source has no more audio a pull adds nothing; whether that
        // is the end or audio missing is the source's to tell.
        if (bytesAdded <= 0) break;
        bytesDone += bytesAdded;
        progress->ReportStep(static_cast<int>(std::min<int64_t>(bytesDone, progressSteps)), false);
        if (progress->PollKillFlag() != 0) Fail(ERROR_USER_STOPPED_PROCESSING);
    }

    bool headerUpdated = false;
    if ((result = source->EndAudio(&trailerBytes, &headerUpdated))) Fail(result);
    if (headerUpdated) {
        if ((result = source->GetHeaderBytes(header.get()))) Fail(result);
        if ((result = compressor->UpdateWavHeader(header.get(), headerBytes))) Fail(result);
    }
    std::unique_ptr<unsigned char[]> trailer;
    if (trailerBytes > 0) trailer.reset(new unsigned char[trailerBytes]);
    if ((result = source->GetTrailerBytes(trailer.get()))) Fail(result);
    int storedTrailerBytes = trailerBytes > 0 ? trailerBytes : 0;
    if ((result = compressor->Complete(trailer.get(), storedTrailerBytes, storedTrailerBytes)))
        Fail(result);

    progress->ReportComplete();
    return ERROR_SUCCESS;
}

}  // namespace

IVEQCompress* NewCompressor(int* errorCode, const QorOptions& options) {
    if (!IsValidThreadCount(options.threads)) {
        if (errorCode) *errorCode = ERROR_BAD_PARAMETER;
        return nullptr;
    }
    IVEQCompress* compressor = nullptr;
    int code = ERROR_SUCCESS;
    try {
        compressor = new CVEQCompress(options.threads);
    } catch (...) {
        code = CodeOfCurrentException();
    }
    if (errorCode) *errorCode = code;
    return compressor;
}

int RunCompress(const char* inputName, const char* outputName, int level, int* percentDone,
                ProgressCallback callback, int* killFlag, const QorOptions& options) {
    if (!IsValidThreadCount(options.threads)) return ERROR_BAD_PARAMETER;
    std::unique_ptr<IVEQCompress> compressor;
    int result = ERROR_UNDEFINED;
    try {
        result = Compress(inputName, outputName, level, percentDone, callback, killFlag, options,
                          compressor);
    } catch (...) {
        result = CodeOfCurrentException();
    }
    if (result != ERROR_SUCCESS && compressor) compressor->Abort();
    return result;
}
