// The worker pool: threads started once, fed from one queue, joined on
// destruction. Signals stay with the main thread, and a job that throws is
// stopped at the worker's edge instead of ending the process.
#include "codec/WorkerPool.h"

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <utility>

namespace {

// The mask is inherited: blocking in the creating thread around the start of
// a worker means the worker never runs a moment with the signals open.
class CBlockAsyncSignals {
public:
    CBlockAsyncSignals() {
        sigset_t blocked;
        sigemptyset(&blocked);
        for (int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2,
                           SIGCHLD, SIGTSTP, SIGTTIN, SIGTTOU, SIGWINCH, SIGVTALRM, SIGPROF})
            sigaddset(&blocked, number);
        pthread_sigmask(SIG_BLOCK, &blocked, &m_previous);
    }
    ~CBlockAsyncSignals() { pthread_sigmask(SIG_SETMASK, &m_previous, nullptr); }

    CBlockAsyncSignals(const CBlockAsyncSignals&) = delete;
    CBlockAsyncSignals& operator=(const CBlockAsyncSignals&) = delete;

private:
    sigset_t m_previous;
};

}  // namespace

CWorkerPool::CWorkerPool(int threads) {
    const int count = threads < 1 ? 1 : threads;
    CBlockAsyncSignals blocked;
    m_threads.reserve(static_cast<size_t>(count));
    try {
        for (int i = 0; i < count; ++i) m_threads.emplace_back([this] { Run(); });
    } catch (...) {
        // Fewer threads than asked still run every job; none at all cannot.
        if (m_threads.empty()) throw;
    }
}

CWorkerPool::~CWorkerPool() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    for (std::thread& thread : m_threads) thread.join();
}

void CWorkerPool::Submit(std::function<void()> job) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
}

int CWorkerPool::ThreadCount() const {
    return static_cast<int>(m_threads.size());
}

void CWorkerPool::Run() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            if (m_jobs.empty()) return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        try {
            job();
        } catch (...) {
            // A job owns its result and reports failure there.
        }
    }
}

void CWorkerPool::Post(int slot, int value) {
    if (slot < 0) return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (static_cast<size_t>(slot) >= m_board.size()) m_board.resize(static_cast<size_t>(slot) + 1);
        m_board[static_cast<size_t>(slot)] = value;
        ++m_postCount;
    }
    m_posted.notify_all();
}

int CWorkerPool::Board(int slot) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (slot < 0 || static_cast<size_t>(slot) >= m_board.size()) return 0;
    return m_board[static_cast<size_t>(slot)];
}

unsigned long CWorkerPool::PostCount() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_postCount;
}

unsigned long CWorkerPool::WaitForPost(unsigned long seen, int milliseconds) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_posted.wait_for(lock, std::chrono::milliseconds(milliseconds),
                      [this, seen] { return m_postCount != seen; });
    return m_postCount;
}

void CWorkerPool::RequestStop() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopRequested = true;
}

bool CWorkerPool::StopRequested() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_stopRequested;
}
