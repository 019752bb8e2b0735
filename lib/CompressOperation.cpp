// The compress operation: WAV file in, compressed file out, in one loop of
// pulls from the source into the compressor, with progress and the kill flag
// polled once per pull. Also the compressor factory.
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <system_error>

#include "encoder/Compressor.h"
#include "io/InputSource.h"
#include "lib/ProgressHelper.h"
#include "lib/qor.h"

namespace {

// A failing step raises its code as an int (the error enumerators are not
// ints themselves, and catch (int) would miss them).
[[noreturn]] void Fail(int code) {
    throw code;
}

bool IsStandardStream(const char* name) {
    return std::strcmp(name, "-") == 0;
}

// Creating the output truncates it, so an output that is the input under
// another name (./a.wav, a hard link) would destroy the audio before it is read.
bool NamesSameFile(const char* inputName, const char* outputName) {
    if (!inputName || !outputName) return false;
    if (IsStandardStream(inputName) || IsStandardStream(outputName)) return false;
    std::error_code error;
    bool same = std::filesystem::equivalent(inputName, outputName, error);
    return !error && same;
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

    compressor.reset(NewCompressor(&result, options));
    if (!compressor) Fail(ERROR_UNDEFINED);

    int totalAudioBytes = totalBlocks * format.blockAlign;
    {
        std::unique_ptr<unsigned char[]> header;
        if (headerBytes > 0) header.reset(new unsigned char[headerBytes]);
        if ((result = source->GetHeaderBytes(header.get()))) Fail(result);
        result = compressor->StartOnFile(outputName, &format, totalAudioBytes, level, header.get(),
                                         headerBytes);
        if (result) Fail(result);
    }

    std::unique_ptr<CQORProgressHelper> progress(
        new CQORProgressHelper(totalAudioBytes, percentDone, callback, killFlag));

    int bytesLeft = totalAudioBytes;
    while (bytesLeft > 0) {
        int bytesAdded = 0;
        if ((result = compressor->PullFromSource(source.get(), bytesLeft, &bytesAdded)))
            Fail(result);
        // The data chunk may declare more audio than the file holds; once the
        // file ends a pull adds nothing, and looping on would never finish.
        if (bytesAdded <= 0) Fail(ERROR_IO_READ);
        bytesLeft -= bytesAdded;
        progress->ReportStep(totalAudioBytes - bytesLeft, false);
        if (progress->PollKillFlag() != 0) Fail(ERROR_USER_STOPPED_PROCESSING);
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

IVEQCompress* NewCompressor(int* errorCode) {
    return NewCompressor(errorCode, QorOptions());
}

IVEQCompress* NewCompressor(int* errorCode, const QorOptions& options) {
    if (!IsValidThreadCount(options.threads)) {
        if (errorCode) *errorCode = ERROR_BAD_PARAMETER;
        return nullptr;
    }
    if (errorCode) *errorCode = ERROR_SUCCESS;
    return new CVEQCompress(options.threads);
}

int RunCompress(const char* inputName, const char* outputName, int level, int* percentDone,
                ProgressCallback callback, int* killFlag) {
    return RunCompress(inputName, outputName, level, percentDone, callback, killFlag, QorOptions());
}

int RunCompress(const char* inputName, const char* outputName, int level, int* percentDone,
                ProgressCallback callback, int* killFlag, const QorOptions& options) {
    if (!IsValidThreadCount(options.threads)) return ERROR_BAD_PARAMETER;
    std::unique_ptr<IVEQCompress> compressor;
    int result = ERROR_UNDEFINED;
    try {
        result = Compress(inputName, outputName, level, percentDone, callback, killFlag, options,
                          compressor);
    } catch (int code) {
        result = code == 0 ? ERROR_UNDEFINED : code;
    } catch (const std::bad_alloc&) {
        result = ERROR_INSUFFICIENT_MEMORY;
    } catch (...) {
        result = ERROR_UNDEFINED;
    }
    if (result != ERROR_SUCCESS && compressor) compressor->Abort();
    return result;
}
