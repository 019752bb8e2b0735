// CWAVInputSource: chunk walk over a RIFF/WAVE file or pipe (pad bytes after
// odd chunks accepted) to the PCM format, plain or extensible naming PCM, and
// the audio; a pipe is read once. The file writer checks depth and channels.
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
    // Skipped chunks and the trailer of a pipe are read in pieces this big.
    STREAM_PIECE_BYTES = 65536,
};

uint32_t GetLE32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

uint16_t GetLE16(const unsigned char* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

void PutLE32(unsigned char* p, uint32_t value) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(value >> (8 * i));
}

// The data sizes that writers into a pipe leave when they cannot know the
// length: sox's, the largest signed and unsigned values, any with bit 31 set,
// and none at all. Any other size is the true one.
bool IsPlaceholderSize(uint32_t bytes) {
    return bytes == 0 || bytes == 0x7FFFF000u || bytes == 0x7FFFFFFFu || bytes >= 0x80000000u;
}

// Chunk identifiers are printable ASCII; the pad byte is zero.
bool CanStartIdentifier(unsigned char byte) {
    return byte >= 0x20 && byte <= 0x7E;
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
        if (totalBlocks != nullptr)
            *totalBlocks = m_dataBytes < 0 ? -1 : m_dataBytes / m_format.blockAlign;
        if (headerBytes != nullptr) *headerBytes = m_headerBytes;
        if (trailerBytes != nullptr) *trailerBytes = m_trailerBytes;
        m_valid = 1;
    }
    if (errorCode != nullptr) *errorCode = result;
}

int CWAVInputSource::ReadHeader(unsigned char* buffer, unsigned bytes) {
    int result = ReadExactly(m_io.get(), buffer, bytes);
    if (result == ERROR_SUCCESS && m_stream)
        m_header.insert(m_header.end(), buffer, buffer + bytes);
    return result;
}

int CWAVInputSource::SkipHeader(unsigned bytes) {
    if (bytes > static_cast<unsigned>(INT32_MAX)) return ERROR_INVALID_INPUT_FILE;
    if (!m_stream) {
        return m_io->Seek(static_cast<int>(bytes), SEEK_FROM_CURRENT) == 0
                   ? ERROR_SUCCESS
                   : ERROR_INVALID_INPUT_FILE;
    }
    // A pipe cannot seek: the skipped chunk is read, and kept, since it is
    // part of the stored header. The buffer grows only with bytes that came.
    unsigned char piece[STREAM_PIECE_BYTES];
    while (bytes > 0) {
        const unsigned n = bytes < sizeof piece ? bytes : static_cast<unsigned>(sizeof piece);
        int result = ReadHeader(piece, n);
        if (result != ERROR_SUCCESS) return result;
        bytes -= n;
    }
    return ERROR_SUCCESS;
}

int CWAVInputSource::FindChunk(const char* id, unsigned* chunkBytes, bool afterOddChunk) {
    unsigned char header[CHUNK_HEADER_BYTES];
    for (;;) {
        int result = ReadHeader(header, CHUNK_HEADER_BYTES);
        if (result != ERROR_SUCCESS) return result;
        // RIFF pads a chunk of odd size to an even one; files whose writer
        // left the pad out are read too, so the byte is passed over only
        // where no identifier can start. It stays in the stored header.
        if (afterOddChunk && !CanStartIdentifier(header[0])) {
            std::memmove(header, header + 1, CHUNK_HEADER_BYTES - 1);
            result = ReadHeader(header + CHUNK_HEADER_BYTES - 1, 1);
            if (result != ERROR_SUCCESS) return result;
        }
        *chunkBytes = GetLE32(header + 4);
        if (std::memcmp(header, id, 4) == 0) return ERROR_SUCCESS;
        // A size with bit 31 set would be a backward seek and could walk in
        // circles; SkipHeader refuses it.
        result = SkipHeader(*chunkBytes);
        if (result != ERROR_SUCCESS) return result;
        afterOddChunk = (*chunkBytes & 1u) != 0;
    }
}

int CWAVInputSource::Analyze() {
    CIO* io = m_io.get();
    // An input that cannot tell its position is a pipe: it is read once,
    // front to back, and what a file would give by seeking is kept instead.
    m_stream = io->Tell() < 0;
    if (!m_stream) {
        if (io->Seek(0, SEEK_FROM_START) != 0) return ERROR_INVALID_INPUT_FILE;
        m_fileBytes = io->Length();
        // A file that can be sought to its end but whose size does not fit
        // the signed 32 bits of every size in the format is too large.
        if (m_fileBytes < 0)
            return io->Seek(0, SEEK_FROM_END) == 0 && io->Tell() < 0 ? ERROR_INPUT_FILE_TOO_LARGE
                                                                     : ERROR_INVALID_INPUT_FILE;
    }

    unsigned char bytes[CHUNK_HEADER_BYTES];
    int result = ReadHeader(bytes, 8);
    if (result != ERROR_SUCCESS) return result;
    if (std::memcmp(bytes, "RIFF", 4) != 0) return ERROR_INVALID_INPUT_FILE;
    result = ReadHeader(bytes, 4);
    if (result != ERROR_SUCCESS) return result;
    if (std::memcmp(bytes, "WAVE", 4) != 0) return ERROR_INVALID_INPUT_FILE;

    unsigned fmtBytes = 0;
    result = FindChunk("fmt ", &fmtBytes, false);
    if (result != ERROR_SUCCESS) return result;
    unsigned char fmt[EXTENSIBLE_FMT_BODY_BYTES];
    result = ReadHeader(fmt, PCM_FMT_BODY_BYTES);
    if (result != ERROR_SUCCESS) return result;
    unsigned fmtRead = PCM_FMT_BODY_BYTES;
    const unsigned formatTag = GetLE16(fmt);
    if (formatTag == WAVE_FORMAT_EXTENSIBLE) {
        if (fmtBytes < EXTENSIBLE_FMT_BODY_BYTES) return ERROR_INVALID_INPUT_FILE;
        result = ReadHeader(fmt + PCM_FMT_BODY_BYTES, EXTENSION_BYTES);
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
    if (fmtBytes < fmtRead) return ERROR_INVALID_INPUT_FILE;
    result = SkipHeader(fmtBytes - fmtRead);
    if (result != ERROR_SUCCESS) return result;

    unsigned dataBytes = 0;
    result = FindChunk("data", &dataBytes, (fmtBytes & 1u) != 0);
    if (result != ERROR_SUCCESS) return result;
    if (m_stream) return AnalyzeStreamSizes(dataBytes);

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

int CWAVInputSource::AnalyzeStreamSizes(unsigned dataBytes) {
    if (m_header.size() > static_cast<size_t>(INT32_MAX)) return ERROR_INVALID_INPUT_FILE;
    m_headerBytes = static_cast<int>(m_header.size());
    m_trailerBytes = 0;
    // A placeholder says the audio runs to the end of the stream; a true
    // size is held to, as a file's is.
    if (IsPlaceholderSize(dataBytes)) {
        m_dataBytes = -1;
        return ERROR_SUCCESS;
    }
    m_dataBytes = static_cast<int>(dataBytes);
    return m_dataBytes % m_format.blockAlign == 0 ? ERROR_SUCCESS : ERROR_INVALID_INPUT_FILE;
}

int CWAVInputSource::GetSamples(unsigned char* buffer, int blocks, int* blocksRetrieved) {
    if (blocksRetrieved != nullptr) *blocksRetrieved = 0;
    if (!m_valid) return ERROR_UNDEFINED;
    int64_t bytes = static_cast<int64_t>(blocks) * m_format.blockAlign;
    if (blocks < 0 || bytes > UINT32_MAX) return ERROR_BAD_PARAMETER;
    if (m_stream) {
        // Never into the trailer, which follows a declared size on a pipe.
        if (m_dataBytes >= 0 && bytes > m_dataBytes - int64_t(m_audioBytesRead))
            bytes = m_dataBytes - int64_t(m_audioBytesRead);
        bytes -= bytes % m_format.blockAlign;
        if (m_streamEnded || m_partialBlockBytes > 0) bytes = 0;
    }
    unsigned got = 0;
    if (bytes > 0 && m_io->Read(buffer, static_cast<unsigned>(bytes), &got) != ERROR_SUCCESS)
        return ERROR_IO_READ;
    if (m_stream && got < bytes) {
        m_streamEnded = true;
        m_partialBlockBytes = static_cast<int>(got % m_format.blockAlign);
    }
    const int whole = static_cast<int>(got / m_format.blockAlign);
    m_audioBytesRead += static_cast<int64_t>(whole) * m_format.blockAlign;
    if (blocksRetrieved != nullptr) *blocksRetrieved = whole;
    return ERROR_SUCCESS;
}

int CWAVInputSource::EndAudio(int* trailerBytes, bool* headerUpdated) {
    if (headerUpdated != nullptr) *headerUpdated = false;
    if (!m_valid) return ERROR_UNDEFINED;
    if (m_stream) {
        int result = EndStreamAudio(headerUpdated);
        if (result != ERROR_SUCCESS) return result;
    } else if (m_audioBytesRead < m_dataBytes) {
        // The data chunk declared more audio than the file holds.
        return ERROR_IO_READ;
    }
    if (trailerBytes != nullptr) *trailerBytes = m_trailerBytes;
    return ERROR_SUCCESS;
}

int CWAVInputSource::EndStreamAudio(bool* headerUpdated) {
    CIO* io = m_io.get();
    unsigned char piece[STREAM_PIECE_BYTES];
    if (m_dataBytes >= 0) {
        // A stream that ends before its true size is a truncated input (a
        // producer that died midway), refused as a truncated file is.
        if (m_audioBytesRead < m_dataBytes) return ERROR_IO_READ;
    } else {
        // The audio is what came, with no trailer, and the stored header
        // gets the true sizes so that decoding gives a valid WAV file.
        if (!m_streamEnded) return ERROR_UNDEFINED;
        if (m_partialBlockBytes > 0) return ERROR_INVALID_INPUT_FILE;
        if (m_audioBytesRead + m_headerBytes > INT32_MAX) return ERROR_INPUT_FILE_TOO_LARGE;
        m_dataBytes = static_cast<int>(m_audioBytesRead);
        PutLE32(&m_header[4], static_cast<uint32_t>(m_headerBytes - 8 + m_dataBytes));
        PutLE32(&m_header[m_header.size() - 4], static_cast<uint32_t>(m_dataBytes));
        if (headerUpdated != nullptr) *headerUpdated = true;
        return ERROR_SUCCESS;
    }

    // The declared audio came in full: the rest of the stream is the
    // trailer, kept in memory up to a bound.
    for (;;) {
        unsigned got = 0;
        if (io->Read(piece, sizeof piece, &got) != ERROR_SUCCESS) return ERROR_IO_READ;
        if (got == 0) break;
        if (m_trailer.size() + got > static_cast<size_t>(STREAM_TAIL_LIMIT_BYTES))
            return ERROR_INPUT_FILE_TOO_LARGE;
        m_trailer.insert(m_trailer.end(), piece, piece + got);
    }
    m_trailerBytes = static_cast<int>(m_trailer.size());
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
    if (m_stream && m_valid) {
        if (!m_header.empty()) std::memcpy(buffer, m_header.data(), m_header.size());
        return ERROR_SUCCESS;
    }
    return CopyRegion(buffer, m_headerBytes, 0, SEEK_FROM_START);
}

int CWAVInputSource::GetTrailerBytes(unsigned char* buffer) {
    if (m_stream && m_valid) {
        if (!m_trailer.empty()) std::memcpy(buffer, m_trailer.data(), m_trailer.size());
        return ERROR_SUCCESS;
    }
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
