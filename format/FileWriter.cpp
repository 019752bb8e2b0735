// The compressed file's writer: reserves the seek table from the declared
// input size, streams the frames, and patches header, peak level, seek entry
// count and seek table in place at the end. The frame bits are the encoder's.
#include "format/FileWriter.h"

#include <cstring>
#include <new>
#include <vector>

#include "encoder/FrameEncoder.h"
#include "format/FileLayout.h"
#include "lib/ErrorCodes.h"

namespace {

enum : int {
    PEAK_LEVEL_BYTES = 4,
    SEEK_COUNT_BYTES = 4,
    UNDECLARED_AUDIO_BYTES = 2147483647,
};

// The seek table as it lies in the file: one little-endian u32 per entry.
int WriteSeekTable(CIO* output, const uint32_t* table, int count) {
    std::vector<unsigned char> bytes(static_cast<size_t>(count) * 4);
    for (int i = 0; i < count; ++i) PutLE32(&bytes[static_cast<size_t>(i) * 4], table[i]);
    return WriteExactly(output, bytes.data(), static_cast<unsigned>(bytes.size()));
}

}  // namespace

CVEQFileWriter::CVEQFileWriter(int64_t maxFileBytes) : m_maxFileBytes(maxFileBytes) {}
CVEQFileWriter::~CVEQFileWriter() = default;

int CVEQFileWriter::CheckFormat(const WaveFormat* format) {
    if (!format) return ERROR_BAD_PARAMETER;
    if (format->channels != 1 && format->channels != 2)
        return ERROR_INPUT_FILE_UNSUPPORTED_CHANNEL_COUNT;
    if (format->bitsPerSample != 8 && format->bitsPerSample != 16 && format->bitsPerSample != 24)
        return ERROR_INPUT_FILE_UNSUPPORTED_BIT_DEPTH;
    // The encoder walks the PCM by channels and sample width; a block align
    // that disagrees with them would make it read past each frame.
    if (format->blockAlign != format->channels * (format->bitsPerSample / 8))
        return ERROR_BAD_PARAMETER;
    return ERROR_SUCCESS;
}

int CVEQFileWriter::Begin(CIO* output, const WaveFormat* format, int maxAudioBytes, int level,
                          const unsigned char* wavHeader, int wavHeaderBytes) {
    if (!output) return ERROR_BAD_PARAMETER;
    const int refused = CheckFormat(format);
    if (refused) return refused;
    // Seek entries are positions from offset 0, where the header is rewritten
    // at the end; an output standing elsewhere would be overwritten there. A
    // stream that cannot tell (a pipe) is let through and fails at the end.
    if (output->Tell() > 0) return ERROR_BAD_PARAMETER;

    m_blocksPerFrame = BLOCKS_PER_FRAME;
    m_frameEncoder.reset();
    m_begun = false;
    m_partialBytes = 0;
    m_limitedOutput.reset(new CSizeLimitIO(output, m_maxFileBytes));
    m_output = m_limitedOutput.get();
    m_begun = true;
    m_format = *format;
    m_level = level;
    m_framesWritten = 0;
    m_lastFrameBlocks = BLOCKS_PER_FRAME;
    m_codedPeakLevel = 0;
    m_wavHeaderBytes = wavHeaderBytes > 0 ? wavHeaderBytes : 0;
    m_updatedWavHeader.clear();

    int audioBytes = maxAudioBytes < 0 ? UNDECLARED_AUDIO_BYTES : maxAudioBytes;
    int blocks = audioBytes / m_format.blockAlign;
    int frames = blocks / BLOCKS_PER_FRAME + (blocks % BLOCKS_PER_FRAME ? 1 : 0);
    return WriteHeader(m_output, format, frames, level, wavHeader, wavHeaderBytes);
}

int CVEQFileWriter::FrameCapacityBytes() const {
    return m_format.blockAlign * m_blocksPerFrame;
}

int CVEQFileWriter::WriteHeader(CIO* output, const WaveFormat* format, int reservedFrames,
                                int level, const unsigned char* wavHeader, int wavHeaderBytes) {
    if (!output || !format || reservedFrames <= 0) return ERROR_BAD_PARAMETER;
    // A header length without its bytes would leave the seek table where the
    // reader expects the stored header.
    if (wavHeaderBytes < -1 || (wavHeaderBytes > 0 && !wavHeader)) return ERROR_BAD_PARAMETER;

    FileHeader header{};
    std::memcpy(header.magic, VEQ_MAGIC, sizeof header.magic);
    header.version = VEQ_CURRENT_VERSION;
    header.level = static_cast<uint16_t>(level);
    header.flags = HEADER_FLAG_BIT1 | HEADER_FLAG_PEAK | HEADER_FLAG_SEEK_COUNT;
    if (wavHeaderBytes == -1) header.flags |= HEADER_FLAG_SYNTH_WAV_HEADER;
    if (format->bitsPerSample == 8) header.flags |= HEADER_FLAG_8BIT;
    if (format->bitsPerSample == 24) header.flags |= HEADER_FLAG_24BIT;
    header.channels = format->channels;
    header.sampleRate = format->sampleRate;
    header.wavHeaderBytes = wavHeaderBytes == -1 ? 0 : static_cast<uint32_t>(wavHeaderBytes);

    unsigned char bytes[FILE_HEADER_BYTES];
    PackFileHeader(header, bytes);
    int result = WriteExactly(output, bytes, FILE_HEADER_BYTES);
    if (result) return result;
    unsigned char word[4];
    PutLE32(word, static_cast<uint32_t>(-1));  // peak level not known yet
    if ((result = WriteExactly(output, word, PEAK_LEVEL_BYTES))) return result;
    PutLE32(word, static_cast<uint32_t>(reservedFrames));
    if ((result = WriteExactly(output, word, SEEK_COUNT_BYTES))) return result;
    if (wavHeader && wavHeaderBytes > 0) {
        if ((result = WriteExactly(output, wavHeader, static_cast<unsigned>(wavHeaderBytes))))
            return result;
    }

    m_seekTable.reset(new (std::nothrow) uint32_t[reservedFrames]());
    m_seekEntryCount = 0;
    if (!m_seekTable) return ERROR_INSUFFICIENT_MEMORY;
    if ((result = WriteSeekTable(output, m_seekTable.get(), reservedFrames))) return result;
    m_seekEntryCount = reservedFrames;
    return ERROR_SUCCESS;
}

int CVEQFileWriter::SetSeekEntry(int index, uint32_t value) {
    if (index < 0 || index >= m_seekEntryCount) return ERROR_VEQ_COMPRESS_TOO_MUCH_DATA;
    m_seekTable[index] = value;
    return ERROR_SUCCESS;
}

int CVEQFileWriter::StartFrame(int blocks) {
    if (blocks < m_blocksPerFrame && m_lastFrameBlocks < m_blocksPerFrame) return ERROR_UNDEFINED;
    uint32_t held = m_partialBytes;
    if (m_frameEncoder) {
        CBitArrayWriter* bits = m_frameEncoder->GetBitArray();
        bits->AlignToByte();
        held = bits->GetBitPosition() / 8;
    }
    uint32_t entry = static_cast<uint32_t>(m_output->Tell()) + held;
    return SetSeekEntry(m_framesWritten, entry);
}

int CVEQFileWriter::MakeFrameEncoder() {
    if (m_frameEncoder) return ERROR_SUCCESS;
    m_frameEncoder.reset(new CVEQFrameEncoder(m_output, &m_format, BLOCKS_PER_FRAME, m_level));
    // The stream goes on where the frames coded elsewhere left it.
    const uint32_t held = m_partialBytes;
    m_partialBytes = 0;
    return m_frameEncoder->GetBitArray()->WriteBytes(m_partialWord, held);
}

int CVEQFileWriter::WriteStreamBytes(const unsigned char* stream, uint32_t streamBytes) {
    const uint64_t total = static_cast<uint64_t>(m_partialBytes) + streamBytes;
    const size_t words = static_cast<size_t>(total / 4);
    // Four stream bytes in order are a big-endian word, which the file holds
    // little-endian: each word is formed once, straight from the stream.
    m_words.resize(words * 4);
    unsigned char* out = m_words.data();
    size_t from = 0;  // stream bytes used
    if (words > 0 && m_partialBytes > 0) {
        unsigned char first[4];
        std::memcpy(first, m_partialWord, m_partialBytes);
        from = 4 - m_partialBytes;
        std::memcpy(first + m_partialBytes, stream, from);
        for (int i = 0; i < 4; ++i) out[i] = first[3 - i];
        out += 4;
    }
    for (size_t w = m_partialBytes > 0 && words > 0 ? 1 : 0; w < words; ++w, from += 4, out += 4) {
        uint32_t word;
        std::memcpy(&word, stream + from, 4);
        word = __builtin_bswap32(word);
        std::memcpy(out, &word, 4);
    }
    const uint32_t rest = static_cast<uint32_t>(total % 4);
    // With no whole word the new bytes join the held ones.
    if (words == 0) {
        std::memcpy(m_partialWord + m_partialBytes, stream, streamBytes);
    } else {
        std::memcpy(m_partialWord, stream + from, rest);
    }
    m_partialBytes = rest;
    if (words == 0) return ERROR_SUCCESS;
    return WriteExactly(m_output, m_words.data(), static_cast<unsigned>(words * 4));
}

int CVEQFileWriter::WriteLastWord() {
    // As the encoder's closing flush: the unfinished word padded with zeros,
    // or a zero word when the stream ends on a word boundary.
    unsigned char word[4] = {};
    for (uint32_t i = 0; i < m_partialBytes; ++i) word[3 - i] = m_partialWord[i];
    m_partialBytes = 0;
    return WriteExactly(m_output, word, 4);
}

int CVEQFileWriter::WriteFrame(const unsigned char* pcm, int bytes) {
    // The encoder's channel arrays hold one full frame; never hand it more.
    if (!m_begun || !pcm || bytes < 0 || bytes > FrameCapacityBytes())
        return ERROR_BAD_PARAMETER;
    int blocks = bytes / m_format.blockAlign;
    int result = StartFrame(blocks);
    if (result) return result;
    result = MakeFrameEncoder();
    if (result) return result;

    result = m_frameEncoder->CompressFrame(pcm, bytes);
    m_lastFrameBlocks = blocks;
    m_framesWritten++;
    return result;
}

int CVEQFileWriter::WriteCodedFrame(const unsigned char* stream, uint32_t streamBytes, int blocks,
                                    int32_t peakLevel) {
    if (!m_begun || !stream || blocks < 0 || blocks > m_blocksPerFrame)
        return ERROR_BAD_PARAMETER;
    int result = StartFrame(blocks);
    if (result) return result;

    result = m_frameEncoder ? m_frameEncoder->GetBitArray()->WriteBytes(stream, streamBytes)
                            : WriteStreamBytes(stream, streamBytes);
    if (peakLevel > m_codedPeakLevel) m_codedPeakLevel = peakLevel;
    m_lastFrameBlocks = blocks;
    m_framesWritten++;
    return result;
}

int CVEQFileWriter::UpdateWavHeader(const unsigned char* wavHeader, int wavHeaderBytes) {
    if (!m_begun || !wavHeader || wavHeaderBytes <= 0 || wavHeaderBytes != m_wavHeaderBytes)
        return ERROR_BAD_PARAMETER;
    m_updatedWavHeader.assign(wavHeader, wavHeader + wavHeaderBytes);
    return ERROR_SUCCESS;
}

int CVEQFileWriter::End(const unsigned char* trailer, int bytesToWrite, int wavTrailerBytes) {
    if (!m_begun || bytesToWrite < 0 || wavTrailerBytes < 0 ||
        (bytesToWrite > 0 && !trailer))
        return ERROR_BAD_PARAMETER;
    // A file of no frame is invalid to every reader; finishing it would report
    // success for a file that cannot be opened. It keeps its placeholder header.
    if (m_framesWritten == 0) return ERROR_BAD_PARAMETER;
    int result =
        m_frameEncoder ? m_frameEncoder->GetBitArray()->EmitToOutput(true) : WriteLastWord();
    if (result) return result;
    return RewriteHeader(trailer, bytesToWrite, wavTrailerBytes);
}

int CVEQFileWriter::RewriteHeader(const unsigned char* trailer, int bytesToWrite,
                                  int wavTrailerBytes) {
    if (bytesToWrite >= 1) {
        // A trailer that would take the file past its size limit says so.
        const int result = WriteExactly(m_output, trailer, static_cast<unsigned>(bytesToWrite));
        if (result == ERROR_INPUT_FILE_TOO_LARGE) return result;
        if (result) return ERROR_IO_WRITE;
    }

    unsigned char bytes[FILE_HEADER_BYTES + PEAK_LEVEL_BYTES + SEEK_COUNT_BYTES];
    if (m_output->Seek(0, SEEK_FROM_START) != 0) return ERROR_IO_READ;
    if (ReadExactly(m_output, bytes, FILE_HEADER_BYTES)) return ERROR_IO_READ;
    FileHeader header;
    UnpackFileHeader(bytes, &header);
    header.wavTrailerBytes = static_cast<uint32_t>(wavTrailerBytes);
    header.frameCount = static_cast<uint32_t>(m_framesWritten);
    header.lastFrameBlocks = static_cast<uint32_t>(m_lastFrameBlocks);
    PackFileHeader(header, bytes);
    int32_t peakLevel = m_frameEncoder ? m_frameEncoder->GetPeakLevel() : 0;
    if (m_codedPeakLevel > peakLevel) peakLevel = m_codedPeakLevel;
    PutLE32(bytes + FILE_HEADER_BYTES, static_cast<uint32_t>(peakLevel));
    PutLE32(bytes + FILE_HEADER_BYTES + PEAK_LEVEL_BYTES, static_cast<uint32_t>(m_seekEntryCount));

    if (m_output->Seek(0, SEEK_FROM_START) != 0) return ERROR_IO_WRITE;
    if (WriteExactly(m_output, bytes, sizeof bytes)) return ERROR_IO_WRITE;
    if (!m_updatedWavHeader.empty()) {
        if (WriteExactly(m_output, m_updatedWavHeader.data(),
                         static_cast<unsigned>(m_updatedWavHeader.size())))
            return ERROR_IO_WRITE;
    } else if (m_output->Seek(static_cast<int>(header.wavHeaderBytes), SEEK_FROM_CURRENT) != 0) {
        return ERROR_IO_WRITE;
    }
    if (WriteSeekTable(m_output, m_seekTable.get(), m_seekEntryCount)) return ERROR_IO_WRITE;
    return ERROR_SUCCESS;
}
