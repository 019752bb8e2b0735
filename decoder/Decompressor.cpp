// The decompressor: hands out the blocks of a file or of a block range of
// it, decoding frames on the calling thread through one frame decoder, or
// ahead on several through the decode pipeline, with the same results.
#include "decoder/Decompressor.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <system_error>
#include <vector>

#include "codec/FilterStages.h"
#include "decoder/DecodePipeline.h"
#include "decoder/FileFrameReader.h"
#include "decoder/FrameDecoder.h"
#include "format/FileLayout.h"
#include "format/Info.h"
#include "format/LayoutCheck.h"
#include "format/MetaTag.h"
#include "format/PositionKeeper.h"
#include "format/SizeCheck.h"
#include "format/StreamEnd.h"
#include "io/IO.h"

namespace {

bool IsDecodableFormat(const WaveFormat& format, int blockAlign) {
    const int channels = format.channels;
    const int bits = format.bitsPerSample;
    if (channels != 1 && channels != 2) return false;
    if (bits != 8 && bits != 16 && bits != 24) return false;
    return blockAlign == channels * (bits / 8);
}

int ClampToInt(int64_t value) {
    return static_cast<int>(std::max<int64_t>(INT_MIN, std::min<int64_t>(INT_MAX, value)));
}

}  // namespace

CVEQDecompress::CVEQDecompress(int* errorCode, std::unique_ptr<CVEQInfo> info, int startBlock,
                               int finishBlock, int threads)
    : m_threads(threads), m_info(std::move(info)) {
    int error = 0;
    if (!m_info) {
        error = ERROR_BAD_PARAMETER;
    } else if (m_info->QueryInfo(InfoVersion) < VEQ_OLDEST_DECODED_VERSION) {
        error = ERROR_UNDEFINED;
    } else if (m_info->QueryInfo(InfoVersion) > VEQ_CURRENT_VERSION) {
        error = ERROR_INVALID_INPUT_FILE;
    } else {
        m_info->QueryInfo(InfoWaveFormat, reinterpret_cast<intptr_t>(&m_format));
        m_blockAlign = m_info->QueryInfo(InfoBlockAlign);
        m_version = m_info->QueryInfo(InfoVersion);
        m_blocksPerFrame = m_info->QueryInfo(InfoBlocksPerFrame);
        m_frameCount = m_info->QueryInfo(InfoFrameCount);
        // A header may claim any channel count or width; joining blocks of
        // such a format would write nothing while the caller counts bytes.
        if (!IsDecodableFormat(m_format, m_blockAlign) || m_blocksPerFrame <= 0)
            error = ERROR_INVALID_INPUT_FILE;
        // No predictor exists for another level: the header is damaged or
        // not ours, which the caller learns before it creates any output.
        if (!IsSupportedLevel(m_info->QueryInfo(InfoLevel))) error = ERROR_INVALID_INPUT_FILE;

        const int blockCount = std::max(0, m_info->QueryInfo(InfoBlockCount));
        m_startBlock = startBlock < 0 ? 0 : std::min(startBlock, blockCount);
        m_finishBlock = (finishBlock < 0 || finishBlock >= blockCount) ? blockCount : finishBlock;
        m_isRange = m_startBlock != 0 || m_finishBlock != blockCount;
        // A link file's tag is the link file's, so where the image's
        // trailer starts is not known through it.
        m_checksTrailer = startBlock < 0 && finishBlock < 0;
        if (error == 0 && !m_isRange) error = CheckParts();
    }
    if (errorCode) *errorCode = error;
}

int CVEQDecompress::CheckParts() {
    if (!(m_info->QueryInfo(InfoFormatFlags) & HEADER_FLAG_SYNTH_WAV_HEADER)) {
        const int bytes = m_info->QueryInfo(InfoWavHeaderBytes);
        if (bytes < 0) return ERROR_INVALID_INPUT_FILE;
        std::vector<unsigned char> header(static_cast<size_t>(bytes) + 1);
        if (m_info->QueryInfo(InfoWavHeaderData, reinterpret_cast<intptr_t>(header.data()),
                              bytes) != 0) {
            return ERROR_INVALID_INPUT_FILE;
        }
        const int result = CheckStoredWavHeader(
            header.data(), bytes, m_format.channels, static_cast<int>(m_format.sampleRate),
            m_format.bitsPerSample, m_info->QueryInfo(InfoWavDataBytes));
        if (result != 0) return result;
    }
    // A pipe's trailer shows only at its end: checked when the last frame
    // is reached.
    if (!m_checksTrailer || m_info->IsStream()) return 0;
    return CheckTrailerStart();
}

int CVEQDecompress::CheckTrailerStart() {
    // What reads as a tag may be the end of a WAV trailer (an ID3v1 tag that
    // the WAV file itself carried after its audio); the last frame's end
    // tells the two apart, so both places of the trailer stay open until then.
    CMetaTag* tag = m_info->GetTag();
    const int tagBytes = tag ? tag->TagSpanBytes() : 0;
    const int64_t taglessStart = static_cast<int64_t>(m_info->QueryInfo(InfoFileBytes)) -
                                 m_info->QueryInfo(InfoWavTrailerBytes);
    m_trailerStart = taglessStart - tagBytes;
    m_taglessTrailerStart = tagBytes > 0 ? taglessStart : -1;
    const int64_t first = m_info->QueryInfo(InfoFrameStartByte, 0);
    const int64_t last = m_info->QueryInfo(InfoFrameStartByte, m_frameCount - 1);
    const bool fits = FrameRegionFits(first, last, m_trailerStart) ||
                      (tagBytes > 0 && FrameRegionFits(first, last, taglessStart));
    return fits ? 0 : ERROR_INVALID_INPUT_FILE;
}

bool CVEQDecompress::FrameEndFitsNext(int frame, int64_t codedEnd) {
    const bool last = frame == m_frameCount - 1;
    if (last) m_lastFrameCodedEnd = codedEnd;
    if (last && !m_checksTrailer) return true;
    const int64_t first = m_info->QueryInfo(InfoFrameStartByte, 0);
    const int64_t end = codedEnd;
    if (!last)
        return FrameEndFits(m_version, first, end, m_info->QueryInfo(InfoFrameStartByte, frame + 1),
                            false);
    if (FrameEndFits(m_version, first, end, m_trailerStart, true)) return true;
    m_tagIsTrailer = m_taglessTrailerStart >= 0 &&
                     FrameEndFits(m_version, first, end, m_taglessTrailerStart, true);
    return m_tagIsTrailer;
}

int CVEQDecompress::CopyTrailerWithoutTag(unsigned char* buffer, intptr_t capacity) {
    const int bytes = m_info->QueryInfo(InfoWavTrailerBytes);
    if (!buffer || capacity < bytes) return -1;
    CIO* io = m_info->GetFileIO();
    if (!io || !FitsInt32(m_taglessTrailerStart)) return -1;
    CPositionKeeper keeper(io);
    if (io->Seek(static_cast<int>(m_taglessTrailerStart), SEEK_FROM_START) != 0) return -1;
    return ReadExactly(io, buffer, static_cast<unsigned>(bytes)) == 0 ? 0 : -1;
}

CVEQDecompress::~CVEQDecompress() = default;

CIO* CVEQDecompress::GetFileIO() {
    return m_info ? m_info->GetFileIO() : nullptr;
}

CMetaTag* CVEQDecompress::GetTag() {
    // Once decoding has shown that the "tag" is the WAV trailer's end, the
    // file has no tag to copy or to show.
    return m_info && !m_tagIsTrailer ? m_info->GetTag() : nullptr;
}

int CVEQDecompress::InitializeDecoder() {
    if (m_initialized) return 0;
    const int level = m_info->QueryInfo(InfoLevel);
    // Built before the flag is set: a failure here leaves no half-built
    // decoder, and nothing thrown leaves the interface (an unsupported level
    // throws from the predictors).
    try {
        std::unique_ptr<CDecodePipeline> pipeline;
        std::unique_ptr<CFrameDecoder> frame;
        if (m_threads > 1) pipeline = NewPipeline();
        if (!pipeline)
            frame =
                std::make_unique<CFrameDecoder>(m_info->GetFileIO(), m_format, m_version, level);
        m_pipeline = std::move(pipeline);
        m_frame = std::move(frame);
    } catch (const std::bad_alloc&) {
        return ERROR_INSUFFICIENT_MEMORY;
    } catch (...) {
        return ERROR_INVALID_INPUT_FILE;
    }
    m_initialized = true;
    return SeekToBlock(0);
}

bool CVEQDecompress::WriteFramesTo(int fd, int64_t firstByte) {
    if (fd < 0 || m_isRange || InitializeDecoder() != 0 || !m_pipeline || m_currentBlock != 0)
        return false;
    m_pipeline->WriteFramesTo(fd, firstByte,
                              static_cast<int64_t>(m_blocksPerFrame) * m_blockAlign);
    m_framesWritten = true;
    return true;
}

std::unique_ptr<CDecodePipeline> CVEQDecompress::NewPipeline() {
    if (m_finishBlock <= m_startBlock) return nullptr;
    const int firstFrame = m_startBlock / m_blocksPerFrame;
    const int lastFrame = (m_finishBlock - 1) / m_blocksPerFrame;
    if (lastFrame <= firstFrame || lastFrame >= m_frameCount) return nullptr;
    // Frames are read by their seek entries; a table that points outside the
    // file, runs backwards or puts two entries further apart than a frame
    // can code to, or a frame count the header cannot mean, is decoded on
    // this thread, which follows the stream itself.
    std::vector<CDecodePipeline::FrameSpan> frames(static_cast<size_t>(lastFrame) + 1);
    const bool stream = m_info->IsStream();
    const int64_t bound = m_info->FrameBytesBound();
    for (int frame = 0; frame <= lastFrame; ++frame) {
        const int start = m_info->QueryInfo(InfoFrameStartByte, frame);
        int bytes = m_info->QueryInfo(InfoBytesInFrame, frame);
        const int blocks = m_info->QueryInfo(InfoBlocksInFrame, frame);
        const bool needed = frame == 0 || frame >= firstFrame;
        // A pipe's size is not known: its last span runs as far as a frame
        // can code to (the reader gives fewer bytes where the stream ends).
        if (stream && frame == m_frameCount - 1 && bytes < 0) bytes = static_cast<int>(bound);
        // Entries far apart would have the reader hold all between them.
        if (needed &&
            (start < 0 || bytes < 0 || bytes > bound || blocks <= 0 || blocks > m_blocksPerFrame))
            return nullptr;
        frames[frame] = {start, static_cast<int64_t>(start) + bytes, blocks};
    }
    const int threads = std::min(m_threads, lastFrame - firstFrame + 1);
    try {
        return std::make_unique<CDecodePipeline>(
            std::make_unique<CFileFrameReader>(m_info->GetFileIO()), std::move(frames), m_format,
            m_version, m_info->QueryInfo(InfoLevel), threads);
    } catch (const std::system_error&) {
        // No thread could be started: the calling thread decodes alone.
        return nullptr;
    }
}

int CVEQDecompress::FrameBlocksOf(int frame) {
    // Every frame is checked once decoded to its own end, the short last one
    // included. A count the header cannot mean falls back to a full frame.
    const int blocks = m_info->QueryInfo(InfoBlocksInFrame, frame);
    return blocks <= 0 || blocks > m_blocksPerFrame ? m_blocksPerFrame : blocks;
}

int CVEQDecompress::PositionAtFrame(int frame) {
    return m_frame->PositionAt(m_info->QueryInfo(InfoFrameStartByte, frame),
                               m_info->QueryInfo(InfoFrameStartByte, 0));
}

int CVEQDecompress::SeekToBlock(int block) {
    const int init = InitializeDecoder();
    if (init != 0) return init;

    int64_t target = static_cast<int64_t>(block) + m_startBlock;
    if (target >= m_finishBlock) target = static_cast<int64_t>(m_finishBlock) - 1;
    if (target < m_startBlock) target = m_startBlock;
    const int frame = static_cast<int>(target / m_blocksPerFrame);
    const int skip = static_cast<int>(target % m_blocksPerFrame);

    // A pipe's end arrives with its last frame, also by a seek: an end that
    // is refused leaves nothing to decode there.
    if (frame == m_frameCount - 1 && !ReachStreamFrame(frame)) return StreamEndResult();
    if (m_info->IsStream() && m_positioned) {
        // A pipe only moves forward: no block before the next one, and a
        // target in the frame being decoded is reached by decoding on.
        if (target < m_currentBlock) return ERROR_IO_READ;
        if (target / m_blocksPerFrame == m_currentBlock / m_blocksPerFrame)
            return SkipBlocks(static_cast<int>(target - m_currentBlock));
    }
    m_currentFrame = frame;
    // Held from the new frame on before the pipe is read on to it, so that
    // what lies between is dropped as it is passed.
    m_info->HoldStreamFrom(m_info->QueryInfo(InfoFrameStartByte, frame));
    if (m_pipeline) {
        m_pipeline->Restart(frame);
    } else {
        const int positioned = PositionAtFrame(frame);
        if (positioned != 0) return positioned;
    }
    m_positioned = true;
    m_currentBlock = static_cast<int>(target) - skip;
    return SkipBlocks(skip);
}

int CVEQDecompress::SkipBlocks(int skip) {
    std::vector<unsigned char> scratch;
    try {
        scratch.resize(static_cast<size_t>(skip) * static_cast<size_t>(m_blockAlign));
    } catch (...) {
        return ERROR_INSUFFICIENT_MEMORY;
    }
    // The frame is decoded from its start; the blocks before the target are
    // thrown away but still run through the frame's CRC.
    int retrieved = 0;
    const int skipped = ReadBlocks(scratch.data(), skip, &retrieved);
    if (skipped == ERROR_INSUFFICIENT_MEMORY) return skipped;
    if (retrieved < skip) return ERROR_UNDEFINED;
    // Damage passed over on the way is reported here, since the frame's later
    // blocks come out as silence without a report of their own.
    return skipped != 0 ? ERROR_UNDEFINED : 0;
}

int CVEQDecompress::ReadBlocks(unsigned char* buffer, int blocks, int* blocksRetrieved) {
    if (blocksRetrieved) *blocksRetrieved = 0;
    const int init = InitializeDecoder();
    if (init != 0) return init;

    int n = std::min(blocks, m_finishBlock - m_currentBlock);
    if (n < 0) n = 0;
    if (n > 0 && !buffer && !m_framesWritten) return ERROR_BAD_PARAMETER;
    const int result = DecodeBlocks(buffer, n);
    m_currentBlock += n;
    if (blocksRetrieved) *blocksRetrieved = n;
    const int endResult = StreamEndResult();
    return endResult != 0 ? endResult : result;
}

int CVEQDecompress::StreamEndResult() {
    const CStreamEnd* end = m_info->StreamEnd();
    return end ? end->Result() : 0;
}

bool CVEQDecompress::ReachStreamFrame(int frame) {
    CStreamEnd* end = m_info->StreamEnd();
    if (!end) return true;
    // A pipe holds what the frame being decoded may read again; at the last
    // frame its end is read, with the tag, the trailer and the checks a file
    // gets when it is opened.
    end->HoldFrom(m_info->QueryInfo(InfoFrameStartByte, frame));
    if (frame != m_frameCount - 1) return true;
    if (!end->Arrived() && m_info->ReadStreamEnd() == 0 && m_checksTrailer)
        end->Refuse(CheckTrailerStart());
    return end->Result() == 0;
}

int CVEQDecompress::CloseFrame() {
    const int frame = m_currentFrame;
    int result = m_frame->Close();
    m_currentFrame += 1;
    // The audio is right, but the seek table or the trailer's place
    // disagrees with where the frame ended.
    if (!m_frame->Damaged() && !FrameEndFitsNext(frame, m_frame->StreamPosition()))
        result = ERROR_UNDEFINED;
    // After damage the stream position is unknown: resume at the next frame's
    // recorded start. After a good frame the stream simply continues.
    if (m_frame->Damaged() && m_currentFrame < m_frameCount) PositionAtFrame(m_currentFrame);
    return result;
}

int CVEQDecompress::DecodeBlocks(unsigned char* output, int blocks) {
    if (blocks < 1) return 0;
    if (m_pipeline) return DecodeBlocksAhead(output, blocks);
    int remaining = blocks;
    int result = 0;
    while (remaining > 0) {
        if (m_frame->BlocksDone() == 0) {
            if (!ReachStreamFrame(m_currentFrame)) {
                // Parts that do not fit give no audio from the last frame.
                std::memset(output, 0, static_cast<size_t>(remaining) * m_blockAlign);
                return StreamEndResult();
            }
            m_frame->Open(FrameBlocksOf(m_currentFrame));
        }
        const int before = m_frame->BlocksDone();
        if (m_frame->Produce(output, remaining) != 0) result = ERROR_UNDEFINED;
        remaining -= m_frame->BlocksDone() - before;
        if (m_frame->BlocksDone() == m_frame->FrameBlocks() && CloseFrame() != 0)
            result = ERROR_UNDEFINED;
    }
    return result;
}

int CVEQDecompress::DecodeBlocksAhead(unsigned char* output, int blocks) {
    int result = 0;
    int block = m_currentBlock;
    while (blocks > 0) {
        const int frame = block / m_blocksPerFrame;
        const int offset = block % m_blocksPerFrame;
        if (!ReachStreamFrame(frame)) {
            if (output) std::memset(output, 0, static_cast<size_t>(blocks) * m_blockAlign);
            return StreamEndResult();
        }
        const DecodedFrame* decoded = nullptr;
        const int fetched = m_pipeline->Fetch(frame, &decoded);
        if (fetched != 0) return fetched;
        const int take = std::min(decoded->blocks - offset, blocks);
        if (take <= 0) return ERROR_UNDEFINED;
        if (output) {
            std::memcpy(output, decoded->pcm.data() + static_cast<size_t>(offset) * m_blockAlign,
                        static_cast<size_t>(take) * m_blockAlign);
            output += static_cast<size_t>(take) * m_blockAlign;
        }
        if (m_framesWritten && m_frameWriteError == 0) m_frameWriteError = decoded->writeError;
        // Damage is reported by the call that hands out the block where the
        // decoder on one thread would have met it.
        const bool ends = offset + take == decoded->blocks;
        if (decoded->reportBlock >= offset && decoded->reportBlock < offset + take)
            result = ERROR_UNDEFINED;
        if (ends && !decoded->damaged && !FrameEndFitsNext(frame, decoded->end))
            result = ERROR_UNDEFINED;
        block += take;
        blocks -= take;
        m_currentFrame = ends ? frame + 1 : frame;
    }
    return result;
}

int CVEQDecompress::MillisecondsOf(int64_t blocks) {
    const int sampleRate = m_info->QueryInfo(InfoSampleRate);
    if (sampleRate <= 0) return 0;
    return ClampToInt(static_cast<int64_t>(static_cast<double>(blocks) * 1000.0 / sampleRate));
}

int CVEQDecompress::RangeAverageKbps() {
    // The range's share of every frame it touches, in proportion to the
    // blocks it covers of that frame.
    const int lengthMs = MillisecondsOf(static_cast<int64_t>(m_finishBlock) - m_startBlock);
    if (lengthMs <= 0 || m_finishBlock <= m_startBlock) return 0;
    const int firstFrame = m_startBlock / m_blocksPerFrame;
    const int lastFrame = std::min((m_finishBlock - 1) / m_blocksPerFrame, m_frameCount - 1);
    int64_t bytes = 0;
    for (int frame = firstFrame; frame <= lastFrame; ++frame) {
        const int frameBytes = m_info->QueryInfo(InfoBytesInFrame, frame);
        const int frameBlocks = m_info->QueryInfo(InfoBlocksInFrame, frame);
        if (frameBytes <= 0 || frameBlocks <= 0) continue;
        const int64_t begin = static_cast<int64_t>(frame) * m_blocksPerFrame;
        const int64_t from = std::max<int64_t>(begin, m_startBlock);
        const int64_t to = std::min<int64_t>(begin + frameBlocks, m_finishBlock);
        if (to > from) bytes += static_cast<int64_t>(frameBytes) * (to - from) / frameBlocks;
    }
    return ClampToInt(bytes * 8 / lengthMs);
}

int CVEQDecompress::QueryInfo(int field, intptr_t parameter1, intptr_t parameter2) {
    if (!m_info) return -1;
    switch (field) {
        case DecodePositionBlocks:
            return m_currentBlock - m_startBlock;
        case DecodePositionMs:
            return MillisecondsOf(m_currentBlock);
        case DecodeTotalBlocks:
            return m_finishBlock - m_startBlock;
        case DecodeLengthMs:
            return MillisecondsOf(static_cast<int64_t>(m_finishBlock) - m_startBlock);
        case DecodeCurrentKbps:
            return m_info->QueryInfo(InfoFrameKbps, m_currentFrame);
        case DecodeAverageKbps:
            return m_isRange ? RangeAverageKbps() : m_info->QueryInfo(InfoAverageKbps);
        default:
            break;
    }
    if (field == InfoWavTrailerData && m_tagIsTrailer)
        return CopyTrailerWithoutTag(reinterpret_cast<unsigned char*>(parameter1), parameter2);
    if (m_isRange) {
        switch (field) {
            case InfoWavHeaderBytes:
                return CANONICAL_WAV_HEADER_BYTES;
            case InfoWavTrailerBytes:
                return 0;
            case InfoWavHeaderData: {
                unsigned char* destination = reinterpret_cast<unsigned char*>(parameter1);
                if (!destination || parameter2 < CANONICAL_WAV_HEADER_BYTES) return -1;
                WaveFormat format = {};
                QueryInfo(InfoWaveFormat, reinterpret_cast<intptr_t>(&format));
                const int64_t dataBytes =
                    (static_cast<int64_t>(m_finishBlock) - m_startBlock) * m_blockAlign;
                unsigned char header[CANONICAL_WAV_HEADER_BYTES];
                FillRiffHeader(header, ClampToInt(dataBytes), &format, 0);
                std::memcpy(destination, header, sizeof header);
                return 0;
            }
            case InfoWavTrailerData:
                return 0;
            default:
                break;
        }
    }
    return m_info->QueryInfo(field, parameter1, parameter2);
}
