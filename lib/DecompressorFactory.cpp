// The decompressor factories: build the information reader for a compressed
// file (or for the image a link file names), check the stream version and
// hand back a decompressor. A null result never leaves an object behind.
#include <cstring>
#include <memory>

#include "decoder/Decompressor.h"
#include "format/FileLayout.h"
#include "format/Info.h"
#include "format/LinkFile.h"
#include "format/MetaTag.h"
#include "io/StandardStreams.h"
#include "lib/DecodeOperations.h"
#include "lib/qor.h"

// The extension runs from the last period; without one the whole name counts.
bool IsLinkFileName(const char* name) {
    const char* dot = std::strrchr(name, '.');
    const char* extension = dot ? dot : name;
    return EqualIgnoringAsciiCase(extension, ".vlk");
}

namespace {

void Store(int* errorCode, int value) {
    if (errorCode) *errorCode = value;
}

// NewDecompressorForInfo with the thread count the decompressor decodes on.
CVEQDecompress* DecompressorForInfo(CVEQInfo* info, int firstBlock, int lastBlock, int* errorCode,
                                    int threads) {
    std::unique_ptr<CVEQInfo> owned(info);
    if (!owned || !errorCode || *errorCode != 0) return nullptr;
    try {
        const int version = owned->QueryInfo(InfoVersion);
        if (version < VEQ_OLDEST_DECODED_VERSION) return nullptr;
        // A newer format would be decoded as this one, wrongly.
        if (version > VEQ_CURRENT_VERSION) {
            *errorCode = ERROR_INVALID_INPUT_FILE;
            return nullptr;
        }
        // Decoding reads the frames through the seek table. A pipe is read
        // front to back, which a block range (a link file's) cannot be.
        CIO* io = owned->GetFileIO();
        const bool range = firstBlock >= 0 || lastBlock >= 0;
        if (!io || io->Tell() < 0 || (range && owned->IsStream())) {
            *errorCode = ERROR_INVALID_INPUT_FILE;
            return nullptr;
        }
        std::unique_ptr<CVEQDecompress> decompressor(
            new CVEQDecompress(errorCode, std::move(owned), firstBlock, lastBlock, threads));
        if (*errorCode != 0) return nullptr;
        return decompressor.release();
    } catch (...) {
        *errorCode = CodeOfCurrentException();
        return nullptr;
    }
}

}  // namespace

IVEQDecompress* NewDecompressorForInfo(CVEQInfo* info, int firstBlock, int lastBlock,
                                       int* errorCode) {
    return DecompressorForInfo(info, firstBlock, lastBlock, errorCode, 1);
}

IVEQDecompress* NewDecompressorOnIO(CIO* io, int* errorCode, const QorOptions& options) {
    return NewVEQDecompressorOnIO(io, errorCode, options);
}

CVEQDecompress* NewVEQDecompressorOnIO(CIO* io, int* errorCode, const QorOptions& options) {
    if (!IsValidThreadCount(options.threads)) {
        Store(errorCode, ERROR_BAD_PARAMETER);
        return nullptr;
    }
    int error = ERROR_UNDEFINED;
    CVEQDecompress* result = nullptr;
    try {
        CVEQInfo* info = new CVEQInfo(&error, io);
        result = DecompressorForInfo(info, -1, -1, &error, options.threads);
    } catch (...) {
        error = CodeOfCurrentException();
    }
    Store(errorCode, error);
    return result;
}

IVEQDecompress* NewDecompressor(const char* name, int* errorCode, const QorOptions& options) {
    return NewVEQDecompressor(name, errorCode, options);
}

CVEQDecompress* NewVEQDecompressor(const char* name, int* errorCode, const QorOptions& options) {
    if (!IsValidThreadCount(options.threads)) {
        Store(errorCode, ERROR_BAD_PARAMETER);
        return nullptr;
    }
    if (!name || !*name) {
        Store(errorCode, ERROR_BAD_PARAMETER);
        return nullptr;
    }
    int error = ERROR_UNDEFINED;
    int firstBlock = -1;
    int lastBlock = -1;
    CVEQDecompress* result = nullptr;
    try {
        CVEQInfo* info = nullptr;
        if (IsLinkFileName(name)) {
            CLinkFile link(name);
            // The tag of a link file is the one at the end of the link file.
            std::unique_ptr<CMetaTag> tag(new CMetaTag(name, true));
            info = new CVEQInfo(&error, link.GetImageFile(), tag.get());
            if (error == 0) tag.release();  // the info has taken it over
            firstBlock = link.GetStartBlock();
            lastBlock = link.GetFinishBlock();
        } else {
            info = new CVEQInfo(&error, name);
        }
        result = DecompressorForInfo(info, firstBlock, lastBlock, &error, options.threads);
    } catch (...) {
        error = CodeOfCurrentException();
    }
    Store(errorCode, error);
    return result;
}
