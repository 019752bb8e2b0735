// CBatchReport: the result line of each file, the batch's progress line and
// the summary, formatted from what the batch run hands over.
#include "console/BatchReport.h"

#include <sys/time.h>

#include <string>

namespace {

// The blank width ClearProgress uses: a longer progress text would leave its tail on screen, so it
// must grow with the format in Progress.
enum : int { PROGRESS_LINE_CHARACTERS = 79 };

int64_t NowMicroseconds() {
    timeval now;
    gettimeofday(&now, nullptr);
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_usec;
}

// An empty whole gives 0.0 instead of a division by zero; 1 of 4 gives 25.0.
double Percent(int64_t part, int64_t whole) {
    return whole > 0 ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0.0;
}

// A time in the audio as minutes, seconds and hundredths (1:13.54).
std::string AudioTime(int64_t block, int sampleRate) {
    // Multiplying before dividing keeps the hundredths: block 3243114 at 44100 gives 7354, printed
    // as 1:13.54. The rest is cut off, not rounded.
    const int64_t hundredths = sampleRate > 0 ? block * 100 / sampleRate : 0;
    char text[32];
    // Minutes are not folded into hours, so one hour reads 60:00.00.
    std::snprintf(text, sizeof text, "%lld:%02d.%02d", static_cast<long long>(hundredths / 6000),
                  static_cast<int>(hundredths / 100 % 60), static_cast<int>(hundredths % 100));
    return text;
}

}  // namespace

std::string DamageLine(const QorDamage& damage, bool writtenAsSilence) {
    // The three escaped bytes are an en dash in UTF-8, set between the start and end times.
    return "frame " + std::to_string(damage.frame) + ": " +
           AudioTime(damage.firstBlock, damage.sampleRate) + "\xE2\x80\x93" +
           AudioTime(damage.endBlock, damage.sampleRate) + " damaged" +
           (writtenAsSilence ? ", written as silence" : "");
}

// The clock starts here, so the report should be built just before the run. The stream is borrowed
// and never closed, and must outlive the report.
CBatchReport::CBatchReport(FILE* stream, bool terminal, int mode, int fileCount)
    : m_stream(stream),
      m_terminal(terminal),
      m_mode(mode),
      m_fileCount(fileCount),
      m_startMicroseconds(NowMicroseconds()) {}

void CBatchReport::ClearProgress() {
    if (!m_progressShown) return;
    // The empty string padded to the width overwrites the old text; the second return puts the
    // next line at column 0.
    std::fprintf(m_stream, "\r%*s\r", PROGRESS_LINE_CHARACTERS, "");
    m_progressShown = false;
}

// Each call raises m_reported and exactly one of the succeeded, skipped and failed counts, so
// those three add up to it.
void CBatchReport::FileDone(const QorBatchFile& file) {
    ClearProgress();
    ++m_reported;
    const char* name = file.input.c_str();
    // Only a salvaging decompression gives damage for a file it wrote.
    for (const QorDamage& damage : file.damage)
        std::fprintf(m_stream, "%s: %s\n", name,
                     DamageLine(damage, m_mode == QOR_BATCH_DECOMPRESS).c_str());
    // Sizes and audio length are added for successes only, so skipped and failed files do not
    // shift the summary's ratio or speed.
    if (file.result == ERROR_SUCCESS) {
        ++m_succeeded;
        m_wavBytes += file.wavBytes;
        m_compressedBytes += file.compressedBytes;
        m_audioMilliseconds += file.audioMilliseconds;
        if (m_mode == QOR_BATCH_COMPRESS || m_mode == QOR_BATCH_CONVERT) {
            std::fprintf(m_stream, "%s: ok, %.2f%% of the WAV size\n", name,
                         Percent(file.compressedBytes, file.wavBytes));
        } else {
            std::fprintf(m_stream, "%s: ok\n", name);
        }
    } else if (file.result == ERROR_SKIPPED) {
        ++m_skipped;
        // One result code covers both kinds of skip; outputExisted tells them apart.
        if (file.outputExisted) {
            std::fprintf(m_stream, "%s: skipped, %s exists (-f replaces it)\n", name,
                         file.output.c_str());
        } else {
            std::fprintf(m_stream, "%s: skipped, already at that level\n", name);
        }
    } else {
        ++m_failed;
        std::string why;
        // Tested before the check of the file on disk, which cannot reveal a clash of names within
        // the batch.
        if (file.result == ERROR_INVALID_OUTPUT_FILE && !file.started) {
            why = " (" + file.output + " is the output of an earlier file)";
        } else if (file.result == ERROR_INVALID_OUTPUT_FILE && m_mode != QOR_BATCH_VERIFY &&
                   CheckExistingOutput(file.output.c_str(), m_mode == QOR_BATCH_DECOMPRESS
                                                                ? QOR_OUTPUT_WAV
                                                                : QOR_OUTPUT_COMPRESSED) != 0) {
            // The output is examined again only to explain the error; if that check finds nothing,
            // the plain error text stands alone.
            why = std::string(" (") + file.output + " exists and is not " +
                  (m_mode == QOR_BATCH_DECOMPRESS ? "a WAV file" : "a compressed file") +
                  "; it is left untouched)";
        }
        std::fprintf(m_stream, "%s: error %d: %s%s\n", name, file.result, GetErrorText(file.result),
                     why.c_str());
    }
    std::fflush(m_stream);
}

// percentDone counts thousandths of a percent, so 100000 is complete. Zero must return early
// because the estimate divides by the fraction.
void CBatchReport::Progress(int percentDone) {
    if (!m_terminal || percentDone <= 0) return;
    const double fraction = percentDone / 100000.0;
    const double elapsed = static_cast<double>(NowMicroseconds() - m_startMicroseconds) / 1e6;
    // At 25000 after 10 seconds the fraction is 0.25, leaving 10 * (4 - 1) = 30 seconds.
    const double remaining = elapsed * (1.0 / fraction - 1.0);
    std::fprintf(m_stream, "Progress:%5.1f%% (%d of %d files, %5.1f sec remaining) \r",
                 fraction * 100.0, m_reported, m_fileCount, remaining);
    // Without a newline the text could sit in the stream's buffer, hence the flush.
    std::fflush(m_stream);
    m_progressShown = true;
}

void CBatchReport::PrintSummary(bool stopped) {
    ClearProgress();
    const double seconds = static_cast<double>(NowMicroseconds() - m_startMicroseconds) / 1e6;
    std::fprintf(m_stream, "%s: %d done, %d skipped, %d failed", stopped ? "Stopped" : "Finished",
                 m_succeeded, m_skipped, m_failed);
    // Files that never reached FileDone: 10 files with 4 reported gives 6.
    if (stopped) std::fprintf(m_stream, ", %d not started", m_fileCount - m_reported);
    std::fprintf(m_stream, " of %d files", m_fileCount);
    if (m_wavBytes > 0)
        std::fprintf(m_stream, "; %.2f%% of the WAV size", Percent(m_compressedBytes, m_wavBytes));
    const double audioSeconds = static_cast<double>(m_audioMilliseconds) / 1000.0;
    std::fprintf(m_stream, "; %.1f sec of audio in %.1f sec", audioSeconds, seconds);
    // 600 seconds of audio in 4 seconds prints 150.0; with no audio or no elapsed time the speed
    // is left out.
    if (seconds > 0 && audioSeconds > 0)
        std::fprintf(m_stream, ", %.1f times real time", audioSeconds / seconds);
    std::fputs("\n", m_stream);
}
