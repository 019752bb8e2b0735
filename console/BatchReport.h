// CBatchReport: what the console shows of a batch run. One result line per
// file on standard error, always; on a terminal one progress line for the
// whole batch, cleared before each result line; and the closing summary.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "lib/qor.h"

// The line that names a damaged frame and the time it covers, without its
// end of line: "frame 12: 1:13.54\xE2\x80\x931:20.23 damaged", and with
// writtenAsSilence ", written as silence" after it.
std::string DamageLine(const QorDamage& damage, bool writtenAsSilence);

class CBatchReport : public IQorBatchReport {
public:
    // `fileCount` files in `mode`; the progress line only when `terminal`.
    CBatchReport(FILE* stream, bool terminal, int mode, int fileCount);

    void FileDone(const QorBatchFile& file) override;
    void Progress(int percentDone) override;

    // "Done: ..." or "Stopped: ..." with the counts, the total size as a
    // percentage of the WAV size and the speed in times real time.
    void PrintSummary(bool stopped);

private:
    void ClearProgress();

    FILE* m_stream;
    bool m_terminal;
    int m_mode;
    int m_fileCount;
    int m_reported = 0;
    int m_succeeded = 0;
    int m_skipped = 0;
    int m_failed = 0;
    int64_t m_wavBytes = 0;
    int64_t m_compressedBytes = 0;
    int64_t m_audioMilliseconds = 0;
    int64_t m_startMicroseconds;
    bool m_progressShown = false;
};
