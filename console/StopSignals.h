// CStopSignals: while it exists, SIGINT, SIGTERM and SIGHUP set the console's
// kill flag, so the running operation stops within a frame and removes its
// unfinished output; a second of them ends the process at once. A write past
// the file size limit fails as a full disk does instead of ending the process.
#pragma once

#include <csignal>

class CStopSignals {
public:
    // The flag must outlive the object. Signals the process ignores (as under
    // nohup) stay ignored.
    explicit CStopSignals(int* killFlag);
    // Restores what the signals did before.
    ~CStopSignals();

    CStopSignals(const CStopSignals&) = delete;
    CStopSignals& operator=(const CStopSignals&) = delete;

    enum : int { SIGNAL_COUNT = 3 };

private:
    struct sigaction m_saved[SIGNAL_COUNT];
    bool m_installed[SIGNAL_COUNT];
    struct sigaction m_savedFileSize;
    bool m_fileSizeIgnored;
};
