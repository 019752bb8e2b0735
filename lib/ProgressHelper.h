// Turns a step count into percent done (1/1000 of a percent), stores it for
// the caller, calls the caller back at most once per whole percent, and polls
// the caller's kill flag (0 run, -1 pause, anything else stop).
#pragma once

#include "lib/qor.h"

class CQORProgressHelper {
public:
    // Every pointer may be null; none of their targets is owned. The
    // callback with a context is called beside the plain one.
    CQORProgressHelper(int totalSteps, int* percentDone, ProgressCallback callback, int* killFlag,
                       ProgressContextCallback contextCallback = nullptr,
                       void* context = nullptr);
    virtual ~CQORProgressHelper() = default;

    // step -1: one step more than the current one.
    void ReportStep(int step, bool force);
    void ReportComplete();
    // 0 to go on, -1 to stop; waits while the flag reads -1.
    int PollKillFlag();

private:
    int m_useCallback;
    ProgressCallback m_callback;
    ProgressContextCallback m_contextCallback;
    void* m_context;
    int* m_percentDone;
    int m_totalSteps;
    int m_currentStep = 0;
    int m_lastReported = 0;
    int* m_killFlag;
};
