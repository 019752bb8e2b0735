// A fixed set of worker threads running submitted jobs in submission order.
// The frame pipelines use it, and so do batch runs of whole files, which
// follow their jobs through a board of posted values; jobs report failure
// through the data they own, since nothing thrown inside a job leaves its
// worker.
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

    // The board: numbered values that jobs post while they run and the
    // submitting thread reads, under the pool's lock, so what a job wrote
    // before it posted is seen by whoever reads the posted value. Slots
    // that were never posted read 0.
    void Post(int slot, int value);
    int Board(int slot);
    // How many values were posted so far, and a wait until that count has
    // passed `seen` or `milliseconds` have passed; the count.
    unsigned long PostCount();
    unsigned long WaitForPost(unsigned long seen, int milliseconds);

    // A request to stop that the submitting thread raises and jobs read.
    void RequestStop();
    bool StopRequested();

private:
    void Run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;

    std::condition_variable m_posted;
    std::vector<int> m_board;
    unsigned long m_postCount = 0;
    bool m_stopRequested = false;
};
