// Batch runs: the output names, the files skipped before anything runs, and
// the scheduler that starts each remaining file on the worker pool with its
// share of the threads, follows the jobs through the pool's board, passes a
// stop on to them and reports to the caller on the caller's thread.
#include <chrono>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "codec/WorkerPool.h"
#include "io/StandardStreams.h"
#include "lib/DecodeOperations.h"
#include "lib/qor.h"

namespace {

enum : int {
    JOB_FINISHED = INT_MAX,  // the last value a job posts; progress stays below
    WAIT_MILLISECONDS = 100,
    PROGRESS_EVERY_MILLISECONDS = 200,
    PERCENT_FULL = 100000,
    EXTENSION_CHARACTERS = 4,
};

// One file on its way through a worker. The scheduler writes it before the
// job is submitted and reads it once the job has posted JOB_FINISHED; in
// between only the job's thread touches it.
struct CBatchJob {
    CWorkerPool* pool = nullptr;
    QorBatchFile* file = nullptr;
    const QorBatchOptions* options = nullptr;
    int slot = 0;
    int threads = 1;
    int64_t weight = 0;  // the input's size, for the progress of the batch
    int percentDone = 0;
    int killFlag = 0;
    // Scheduler only.
    int posted = 0;
    bool running = false;
    std::chrono::steady_clock::time_point started;
};

// The job a worker runs, for the progress callback, which has no argument
// to find it by.
thread_local CBatchJob* t_runningJob = nullptr;

void JobProgress(int percentDone) {
    CBatchJob* job = t_runningJob;
    if (!job) return;
    job->pool->Post(job->slot, percentDone < PERCENT_FULL ? percentDone : PERCENT_FULL);
    if (job->pool->StopRequested()) job->killFlag = 1;
}

// The sizes and length that the summary adds up, from the compressed file
// of the pair.
void Measure(QorBatchFile* file, int mode) {
    const std::string& compressed =
        mode == QOR_BATCH_COMPRESS || mode == QOR_BATCH_CONVERT ? file->output : file->input;
    int error = ERROR_SUCCESS;
    std::unique_ptr<IVEQDecompress> reader(NewDecompressor(compressed.c_str(), &error));
    if (!reader || error != ERROR_SUCCESS) return;
    file->wavBytes = reader->QueryInfo(InfoWavTotalBytes);
    file->compressedBytes = reader->QueryInfo(InfoFileBytes);
    file->audioMilliseconds = reader->QueryInfo(InfoLengthMs);
}

void RunJob(CBatchJob* job) {
    t_runningJob = job;
    if (job->pool->StopRequested()) job->killFlag = 1;
    QorOptions options;
    options.threads = job->threads;
    QorBatchFile* file = job->file;
    // Damage is kept with the file, which only this job touches until it
    // has posted that it finished.
    options.salvage = job->options->salvage && job->options->mode == QOR_BATCH_DECOMPRESS;
    options.onDamage = [](const QorDamage& damage, void* context) {
        static_cast<QorBatchFile*>(context)->damage.push_back(damage);
    };
    options.damageContext = file;
    const char* input = file->input.c_str();
    const char* output = file->output.c_str();
    const int level = job->options->level;
    int result = ERROR_UNDEFINED;
    switch (job->options->mode) {
        case QOR_BATCH_COMPRESS:
            result = RunCompress(input, output, level, &job->percentDone, JobProgress,
                                 &job->killFlag, options);
            break;
        case QOR_BATCH_DECOMPRESS:
            result = RunDecompress(input, output, &job->percentDone, JobProgress, &job->killFlag,
                                   options);
            break;
        case QOR_BATCH_VERIFY:
            result = RunVerify(input, &job->percentDone, JobProgress, &job->killFlag, options);
            break;
        case QOR_BATCH_CONVERT:
            result = RunDecodeJob(input, output, DECODE_JOB_CONVERT_IN_PLACE, level,
                                  &job->percentDone, JobProgress, &job->killFlag, options);
            break;
    }
    t_runningJob = nullptr;
    file->result = result;
    if (result == ERROR_SUCCESS) Measure(file, job->options->mode);
    job->pool->Post(job->slot, JOB_FINISHED);
}

bool EndsWith(const std::string& name, const char* extension) {
    return name.size() >= EXTENSION_CHARACTERS &&
           EqualIgnoringAsciiCase(name.c_str() + name.size() - EXTENSION_CHARACTERS, extension);
}

std::string Renamed(const std::string& name, const char* from, const char* to) {
    if (EndsWith(name, from)) return name.substr(0, name.size() - EXTENSION_CHARACTERS) + to;
    return name + to;
}

bool Exists(const std::string& name) {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(name, error));
}

int64_t SizeOf(const std::string& name) {
    std::error_code error;
    const auto size = std::filesystem::file_size(name, error);
    return error ? 0 : static_cast<int64_t>(size);
}

bool Stopping(const int* killFlag) {
    return killFlag && *killFlag != 0 && *killFlag != -1;
}

class CBatchRun {
public:
    CBatchRun(std::vector<QorBatchFile>* files, const QorBatchOptions& options, int* killFlag,
              IQorBatchReport* report)
        : m_files(*files), m_options(options), m_killFlag(killFlag), m_report(report) {}

    int Run() {
        std::vector<size_t> runnable = Prepare();
        if (!runnable.empty()) Schedule(runnable);
        if (m_stopped) return ERROR_USER_STOPPED_PROCESSING;
        for (const QorBatchFile& file : m_files) {
            if (file.result != ERROR_SUCCESS && file.result != ERROR_SKIPPED) return file.result;
        }
        return ERROR_SUCCESS;
    }

private:
    // Names the outputs and settles the files that need no run: an output
    // that exists (without replaceExisting), an output that an earlier file
    // of the batch writes already. The rest, in order.
    std::vector<size_t> Prepare() {
        std::vector<size_t> runnable;
        std::set<std::string> written;
        const bool writes = m_options.mode != QOR_BATCH_VERIFY;
        for (size_t i = 0; i < m_files.size(); ++i) {
            QorBatchFile& file = m_files[i];
            file.output = QorBatchOutputName(file.input, m_options.mode);
            file.result = ERROR_SUCCESS;
            file.started = false;
            file.threads = 0;
            file.outputExisted = false;
            if (writes && !written.insert(file.output).second) {
                file.result = ERROR_INVALID_OUTPUT_FILE;
            } else if (writes && m_options.mode != QOR_BATCH_CONVERT &&
                       !m_options.replaceExisting && Exists(file.output)) {
                file.result = ERROR_SKIPPED;
                file.outputExisted = true;
            } else {
                runnable.push_back(i);
                continue;
            }
            if (m_report) m_report->FileDone(file);
        }
        return runnable;
    }

    void Schedule(const std::vector<size_t>& runnable) {
        const int workers = static_cast<int>(
            std::min<size_t>(runnable.size(), static_cast<size_t>(m_options.threads)));
        // Declared before the pool, so that they outlive its workers.
        std::vector<std::unique_ptr<CBatchJob>> jobs;
        int64_t totalWeight = 0;
        for (size_t i = 0; i < runnable.size(); ++i) {
            std::unique_ptr<CBatchJob> job(new CBatchJob);
            job->file = &m_files[runnable[i]];
            job->options = &m_options;
            job->slot = static_cast<int>(i);
            job->weight = SizeOf(job->file->input) + 1;
            totalWeight += job->weight;
            jobs.push_back(std::move(job));
        }
        CWorkerPool pool(workers);
        size_t next = 0;
        int freeThreads = m_options.threads;
        int running = 0;
        int64_t doneWeight = 0;
        auto lastProgress = std::chrono::steady_clock::now();
        for (;;) {
            if (!m_stopped && Stopping(m_killFlag)) {
                m_stopped = true;
                pool.RequestStop();
            }
            // Files side by side while more are left than threads are free;
            // a file started with fewer left gets its share of the free ones.
            while (!m_stopped && next < jobs.size() && freeThreads > 0) {
                const int left = static_cast<int>(jobs.size() - next);
                CBatchJob* job = jobs[next].get();
                int threads = left >= freeThreads ? 1 : freeThreads / left;
                // Fewer files left than threads: each should get its share
                // of all of them. A file waits for its share while a running
                // file is about to end and give its threads back.
                const int share = left < m_options.threads ? m_options.threads / left : 1;
                if (threads < share) {
                    if (EndsSoon(jobs, next, job->weight, threads)) break;
                } else {
                    threads = share;
                }
                ++next;
                job->pool = &pool;
                job->threads = threads;
                job->started = std::chrono::steady_clock::now();
                job->running = true;
                job->file->started = true;
                job->file->threads = threads;
                freeThreads -= job->threads;
                ++running;
                pool.Submit([job] { RunJob(job); });
            }
            const unsigned long seen = pool.PostCount();
            int64_t partWeight = 0;
            for (size_t i = 0; i < next; ++i) {
                CBatchJob* job = jobs[i].get();
                if (!job->running) continue;
                job->posted = pool.Board(job->slot);
                if (job->posted != JOB_FINISHED) {
                    partWeight += job->weight * job->posted / PERCENT_FULL;
                    continue;
                }
                job->running = false;
                freeThreads += job->threads;
                --running;
                doneWeight += job->weight;
                if (m_report) m_report->FileDone(*job->file);
            }
            if (running == 0 && (m_stopped || next == jobs.size())) break;
            const auto now = std::chrono::steady_clock::now();
            if (m_report &&
                now - lastProgress >= std::chrono::milliseconds(PROGRESS_EVERY_MILLISECONDS)) {
                lastProgress = now;
                m_report->Progress(
                    static_cast<int>((doneWeight + partWeight) * PERCENT_FULL / totalWeight));
            }
            pool.WaitForPost(seen, WAIT_MILLISECONDS);
        }
        for (size_t i = next; i < jobs.size(); ++i)
            jobs[i]->file->result = ERROR_USER_STOPPED_PROCESSING;
    }

    // Whether a running job is expected to end within a quarter of the time
    // that a file of `weight` would take on `threads` threads, judged by the
    // speed the running jobs show per thread. Without a running job that
    // has shown progress there is nothing to judge by, and no wait.
    static bool EndsSoon(const std::vector<std::unique_ptr<CBatchJob>>& jobs, size_t started,
                         int64_t weight, int threads) {
        const auto now = std::chrono::steady_clock::now();
        double bytesPerThreadSecond = 0;
        int measured = 0;
        double soonest = -1;
        for (size_t i = 0; i < started; ++i) {
            const CBatchJob* job = jobs[i].get();
            if (!job->running || job->posted <= 0) continue;
            const double elapsed = std::chrono::duration<double>(now - job->started).count();
            if (elapsed <= 0) continue;
            const double fraction = static_cast<double>(job->posted) / PERCENT_FULL;
            bytesPerThreadSecond += job->weight * fraction / elapsed / job->threads;
            ++measured;
            const double remaining = elapsed * (1 - fraction) / fraction;
            if (soonest < 0 || remaining < soonest) soonest = remaining;
        }
        if (measured == 0 || bytesPerThreadSecond <= 0) return false;
        bytesPerThreadSecond /= measured;
        const double duration = weight / bytesPerThreadSecond / threads;
        return soonest <= duration / 4;
    }

    std::vector<QorBatchFile>& m_files;
    const QorBatchOptions m_options;
    int* m_killFlag;
    IQorBatchReport* m_report;
    bool m_stopped = false;
};

}  // namespace

std::string QorBatchOutputName(const std::string& input, int mode) {
    switch (mode) {
        case QOR_BATCH_COMPRESS:
            return Renamed(input, ".wav", ".veq");
        case QOR_BATCH_DECOMPRESS:
            return Renamed(input, ".veq", ".wav");
        case QOR_BATCH_CONVERT:
            return input;
        default:
            return std::string();
    }
}

int RunBatch(std::vector<QorBatchFile>* files, const QorBatchOptions& options, int* killFlag,
             IQorBatchReport* report) {
    if (!files) return ERROR_INVALID_FUNCTION_PARAMETER;
    if (options.mode < QOR_BATCH_COMPRESS || options.mode > QOR_BATCH_CONVERT ||
        !IsValidThreadCount(options.threads))
        return ERROR_BAD_PARAMETER;
    const bool levelUsed = options.mode == QOR_BATCH_COMPRESS || options.mode == QOR_BATCH_CONVERT;
    if (levelUsed && !QorIsValidLevel(options.level)) return ERROR_BAD_PARAMETER;
    try {
        CBatchRun run(files, options, killFlag, report);
        return run.Run();
    } catch (...) {
        return CodeOfCurrentException();
    }
}
