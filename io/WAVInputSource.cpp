// CWAVInputSource: chunk walk over a RIFF/WAVE file to the PCM format (plain,
// or extensible naming PCM) and the audio; a pipe is refused before any audio
// is read. Bit depth and channel count are checked by the file writer.
#include "io/WAVInputSource.h"

#include <cstdint>
#include <cstring>

#include "io/StdLibFileIO.h"
#include "lib/ErrorCodes.h"

namespace {

enum : int {
    CHUNK_HEADER_BYTES = 8,
    PCM_FMT_BODY_BYTES = 16,
    // cbSize, valid bits, channel mask and the subformat GUID.
    EXTENSION_BYTES = 24,
    EXTENSIBLE_FMT_BODY_BYTES = PCM_FMT_BODY_BYTES + EXTENSION_BYTES,
};

uint32_t GetLE32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

uint16_t GetLE16(const unsigned char* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

}  // namespace

CWAVInputSource::CWAVInputSource(const char* name, WaveFormat* format, int* totalBlocks,
                                 int* headerBytes, int* trailerBytes, int* errorCode) {
    int result = ERROR_BAD_PARAMETER;
    if (name != nullptr && format != nullptr) {
        m_io.Assign(new CStdLibFileIO, true);
        if (m_io->Open(name) != 0) {
            m_io.Reset();
            result = ERROR_INVALID_INPUT_FILE;
        } else {
            result = Analyze();
        }
    }
    Report(result, format, totalBlocks, headerBytes, trailerBytes, errorCode);
}

CWAVInputSource::CWAVInputSource(CIO* io, WaveFormat* format, int* totalBlocks, int* headerBytes,
                                 int* trailerBytes, int* errorCode) {
    int result = ERROR_BAD_PARAMETER;
    if (io != nullptr && format != nullptr) {
        m_io.Assign(io, false);
        result = Analyze();
    }
    Report(result, format, totalBlocks, headerBytes, trailerBytes, errorCode);
}

void CWAVInputSource::Report(int result, WaveFormat* format, int* totalBlocks, int* headerBytes,
                             int* trailerBytes, int* errorCode) {
    if (result == ERROR_SUCCESS) {
        *format = m_format;
        if (totalBlocks != nullptr) *totalBlocks = m_dataBytes / m_format.blockAlign;
        if (headerBytes != nullptr) *headerBytes = m_headerBytes;
        if (trailerBytes != nullptr) *trailerBytes = m_trailerBytes;
        m_valid = 1;
    }
    if (errorCode != nullptr) *errorCode = result;
}

int CWAVInputSource::FindChunk(const char* id, unsigned* chunkBytes) {
    unsigned char header[CHUNK_HEADER_BYTES];
    for (;;) {
        int result = ReadExactly(m_io.get(), header, CHUNK_HEADER_BYTES);
        if (result != ERROR_SUCCESS) return result;
        *chunkBytes = GetLE32(header + 4);
        if (std::memcmp(header, id, 4) == 0) return ERROR_SUCCESS;
        // A size with bit 31 set would be a backward seek and could walk in
        // circles.
        if (*chunkBytes > static_cast<unsigned>(INT32_MAX)) return ERROR_INVALID_INPUT_FILE;
        if (m_io->Seek(static_cast<int>(*chunkBytes), SEEK_FROM_CURRENT) != 0)
            return ERROR_INVALID_INPUT_FILE;
    }
}

int CWAVInputSource::Analyze() {
    CIO* io = m_io.get();
    if (io->Seek(0, SEEK_FROM_START) != 0) return ERROR_INVALID_INPUT_FILE;
    m_fileBytes = io->Length();
    if (m_fileBytes < 0) return ERROR_INVALID_INPUT_FILE;

    unsigned char bytes[CHUNK_HEADER_BYTES];
    int result = ReadExactly(io, bytes, 8);
    if (result != ERROR_SUCCESS) return result;
    if (std::memcmp(bytes, "RIFF", 4) != 0) return ERROR_INVALID_INPUT_FILE;
    result = ReadExactly(io, bytes, 4);
    if (result != ERROR_SUCCESS) return result;
    if (std::memcmp(bytes, "WAVE", 4) != 0) return ERROR_INVALID_INPUT_FILE;

    unsigned fmtBytes = 0;
    result = FindChunk("fmt ", &fmtBytes);
    if (result != ERROR_SUCCESS) return result;
    unsigned char fmt[EXTENSIBLE_FMT_BODY_BYTES];
    result = ReadExactly(io, fmt, PCM_FMT_BODY_BYTES);
    if (result != ERROR_SUCCESS) return result;
    unsigned fmtRead = PCM_FMT_BODY_BYTES;
    const unsigned formatTag = GetLE16(fmt);
    if (formatTag == WAVE_FORMAT_EXTENSIBLE) {
        if (fmtBytes < EXTENSIBLE_FMT_BODY_BYTES) return ERROR_INVALID_INPUT_FILE;
        result = ReadExactly(io, fmt + PCM_FMT_BODY_BYTES, EXTENSION_BYTES);
        if (result != ERROR_SUCCESS) return result;
        fmtRead = EXTENSIBLE_FMT_BODY_BYTES;
        if (!IsPcmExtension(fmt + PCM_FMT_BODY_BYTES, fmtBytes - PCM_FMT_BODY_BYTES,
                            GetLE16(fmt + 14)))
            return ERROR_INVALID_INPUT_FILE;
    } else if (formatTag != WAVE_FORMAT_PCM) {
        return ERROR_INVALID_INPUT_FILE;
    }
    // The file's own byte rate and block align are not trusted; the record
    // is rebuilt from rate, bits and channels, as plain PCM whatever the tag
    // (the fmt chunk itself stays in the stored header).
    FillWaveFormat(&m_format, static_cast<int>(GetLE32(fmt + 4)), GetLE16(fmt + 14),
                   GetLE16(fmt + 2));
    if (m_format.blockAlign == 0) return ERROR_INVALID_INPUT_FILE;
    if (fmtBytes < fmtRead || fmtBytes > static_cast<unsigned>(INT32_MAX))
        return ERROR_INVALID_INPUT_FILE;
    if (io->Seek(static_cast<int>(fmtBytes - fmtRead), SEEK_FROM_CURRENT) != 0)
        return ERROR_INVALID_INPUT_FILE;

    unsigned dataBytes = 0;
    result = FindChunk("data", &dataBytes);
    if (result != ERROR_SUCCESS) return result;
    m_headerBytes = io->Tell();
    if (m_headerBytes < 0) return ERROR_INVALID_INPUT_FILE;

    // Writers that stream leave the size unset (bit 31 set, usually all
    // ones): the audio then runs to the end of the file.
    m_dataBytes = dataBytes > static_cast<unsigned>(INT32_MAX) ? m_fileBytes - m_headerBytes
                                                               : static_cast<int>(dataBytes);
    if (m_dataBytes % m_format.blockAlign != 0) return ERROR_INVALID_INPUT_FILE;
    m_trailerBytes =
        static_cast<int>(static_cast<int64_t>(m_fileBytes) - m_dataBytes - m_headerBytes);
    return ERROR_SUCCESS;
}

int CWAVInputSource::GetSamples(unsigned char* buffer, int blocks, int* blocksRetrieved) {
    if (blocksRetrieved != nullptr) *blocksRetrieved = 0;
    if (!m_valid) return ERROR_UNDEFINED;
    int64_t bytes = static_cast<int64_t>(blocks) * m_format.blockAlign;
    if (blocks < 0 || bytes > UINT32_MAX) return ERROR_BAD_PARAMETER;
    unsigned got = 0;
    if (m_io->Read(buffer, static_cast<unsigned>(bytes), &got) != ERROR_SUCCESS)
        return ERROR_IO_READ;
    if (blocksRetrieved != nullptr) *blocksRetrieved = static_cast<int>(got / m_format.blockAlign);
    return ERROR_SUCCESS;
}

int CWAVInputSource::CopyRegion(unsigned char* buffer, int bytes, int distance, int origin) {
    if (!m_valid) return ERROR_UNDEFINED;
    if (bytes <= 0) return ERROR_SUCCESS;
    CIO* io = m_io.get();
    int saved = io->Tell();
    if (saved < 0 || io->Seek(distance, origin) != 0) return ERROR_UNDEFINED;
    int result = ReadExactly(io, buffer, static_cast<unsigned>(bytes));
    if (io->Seek(saved, SEEK_FROM_START) != 0 || result != ERROR_SUCCESS) return ERROR_UNDEFINED;
    return ERROR_SUCCESS;
}

int CWAVInputSource::GetHeaderBytes(unsigned char* buffer) {
    return CopyRegion(buffer, m_headerBytes, 0, SEEK_FROM_START);
}

int CWAVInputSource::GetTrailerBytes(unsigned char* buffer) {
    return CopyRegion(buffer, m_trailerBytes, -m_trailerBytes, SEEK_FROM_END);
}

CInputSource* NewInputSource(const char* name, WaveFormat* format, int* totalBlocks,
                             int* headerBytes, int* trailerBytes, int* errorCode) {
    if (name == nullptr || name[0] == '\0') {
        if (errorCode != nullptr) *errorCode = ERROR_BAD_PARAMETER;
        return nullptr;
    }
    return new CWAVInputSource(name, format, totalBlocks, headerBytes, trailerBytes, errorCode);
}
