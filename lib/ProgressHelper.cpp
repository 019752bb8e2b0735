// Progress and the kill flag of the long-running file operations.
#include "lib/ProgressHelper.h"

#include <chrono>
#include <climits>
#include <thread>

namespace {

enum : int { PERCENT_FULL = 100000, CALLBACK_GRANULE = 1000, PAUSE_POLL_MS = 50 };

// The flag belongs to another party (a thread or a signal handler of the
// host), so every test reads it afresh.
int ReadKillFlag(const int* flag) {
    return __atomic_load_n(flag, __ATOMIC_RELAXED);
}

}  // namespace

CQORProgressHelper::CQORProgressHelper(int totalSteps, int* percentDone, ProgressCallback callback,
                                       int* killFlag, ProgressContextCallback contextCallback,
                                       void* context)
    : m_useCallback(callback || contextCallback ? 1 : 0),
      m_callback(callback),
      m_contextCallback(contextCallback),
      m_context(context),
      m_percentDone(percentDone),
      m_totalSteps(totalSteps),
      m_killFlag(killFlag) {
    ReportStep(0, false);
}

void CQORProgressHelper::ReportStep(int step, bool force) {
    if (step == -1)
        m_currentStep = static_cast<int>(static_cast<unsigned>(m_currentStep) + 1u);
    else
        m_currentStep = step;

    // The fraction is rounded to single precision on purpose: 999.5 / 1000
    // must give 99949, as it always has. The product is taken in double.
    float fraction = 1.0f;
    if (m_totalSteps != 0)
        fraction = static_cast<float>((m_currentStep - 0.5) / static_cast<double>(m_totalSteps));
    if (fraction > 1.0f) fraction = 1.0f;
    // No lower bound, but a step far below zero must still convert defined.
    double scaled = static_cast<double>(fraction) * PERCENT_FULL;
    int percent = scaled < INT_MIN ? INT_MIN : static_cast<int>(scaled);

    if (m_percentDone) *m_percentDone = percent;
    if (m_useCallback &&
        (force || static_cast<long long>(percent) - m_lastReported >= CALLBACK_GRANULE)) {
        if (m_callback) m_callback(percent);
        if (m_contextCallback) m_contextCallback(percent, m_context);
        m_lastReported = percent;
    }
}

void CQORProgressHelper::ReportComplete() {
    ReportStep(m_totalSteps, true);
}

int CQORProgressHelper::PollKillFlag() {
    if (!m_killFlag) return 0;
    int flag;
    while ((flag = ReadKillFlag(m_killFlag)) == -1)
        std::this_thread::sleep_for(std::chrono::milliseconds(PAUSE_POLL_MS));
    return flag == 0 ? 0 : -1;
}
