// CStopSignals: the handler sets the kill flag and gives the signals back
// their default action, so that a second one is not caught. The worker
// threads block these signals, so the handler always runs on the main thread.
#include "console/StopSignals.h"

#include <type_traits>

namespace {

const int kStopSignals[CStopSignals::SIGNAL_COUNT] = {SIGINT, SIGTERM, SIGHUP};
// Any value but 0 (run) and -1 (pause) stops an operation.
const int kStopRequested = 1;

// A handler takes no argument of ours, so the flag and the signals it owns
// are reached through these; nothing else in the program touches them. They
// are set before the handler is installed and cleared after it is removed.
int* volatile g_killFlag = nullptr;
volatile std::sig_atomic_t g_installed[CStopSignals::SIGNAL_COUNT] = {};

// The kill flag is an int that the operation polls; writing it here is as
// safe as writing a sig_atomic_t, which it is.
static_assert(std::is_same<std::sig_atomic_t, int>::value, "the kill flag is a sig_atomic_t");

extern "C" void RequestStop(int) {
    int* flag = g_killFlag;
    if (flag) *flag = kStopRequested;
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    for (int i = 0; i < CStopSignals::SIGNAL_COUNT; ++i) {
        if (g_installed[i]) sigaction(kStopSignals[i], &fallback, nullptr);
    }
}

}  // namespace

CStopSignals::CStopSignals(int* killFlag) {
    g_killFlag = killFlag;
    struct sigaction handler = {};
    handler.sa_handler = RequestStop;
    sigemptyset(&handler.sa_mask);
    // One stop at a time: the others wait until the handler has given them
    // their default action.
    for (int signal : kStopSignals) sigaddset(&handler.sa_mask, signal);
    // A write into a pipe or a read of the input goes on after the handler.
    handler.sa_flags = SA_RESTART;
    for (int i = 0; i < SIGNAL_COUNT; ++i) {
        m_installed[i] = false;
        if (sigaction(kStopSignals[i], nullptr, &m_saved[i]) != 0) continue;
        if (m_saved[i].sa_handler == SIG_IGN) continue;
        g_installed[i] = 1;
        m_installed[i] = sigaction(kStopSignals[i], &handler, nullptr) == 0;
        if (!m_installed[i]) g_installed[i] = 0;
    }
    // SIGXFSZ would end the process in the middle of a write, leaving its
    // temporary file behind; ignored, the write fails with EFBIG and the
    // operation cleans up and reports 1001.
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    m_fileSizeIgnored = sigaction(SIGXFSZ, &ignore, &m_savedFileSize) == 0;
}

CStopSignals::~CStopSignals() {
    for (int i = 0; i < SIGNAL_COUNT; ++i) {
        if (m_installed[i]) sigaction(kStopSignals[i], &m_saved[i], nullptr);
        g_installed[i] = 0;
    }
    if (m_fileSizeIgnored) sigaction(SIGXFSZ, &m_savedFileSize, nullptr);
    g_killFlag = nullptr;
}
