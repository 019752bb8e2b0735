// A fixed set of worker threads running submitted jobs in submission order.
// The frame pipelines use it; jobs report failure through the data they own,
// since nothing thrown inside a job leaves its worker.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class CWorkerPool {
public:
    // threads < 1 counts as 1. Every worker blocks the asynchronous signals,
    // so a handler the program installs always runs on its main thread.
    explicit CWorkerPool(int threads);
    // Runs the jobs still queued, then joins every worker.
    ~CWorkerPool();

    CWorkerPool(const CWorkerPool&) = delete;
    CWorkerPool& operator=(const CWorkerPool&) = delete;

    void Submit(std::function<void()> job);
    int ThreadCount() const;

private:
    void Run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};
