// The process-wide workers and the hand-over of one job to them, for the pool's
// machinery (not part of worker_pool.hpp).
//
//     WorkerPool::instance()                 # created once, never destroyed
//     configure(threads)                     # worker_threads.cpp: starts the workers
//     execute(job, body, context) -> bool    # job_hand_over.cpp: runs the job on the
//                                            # workers and the caller; false (nothing
//                                            # run) when it must run inline instead
//     execute_alone(job, body, context) -> bool   # the same on the caller alone, polling
//                                            # as execute does, the workers untouched
//     prepare_fork / ... / child_after_fork  # fork_handling.cpp
//
// A job is a JobBody called once on every thread that takes part in it: it claims
// tasks from the job's counter until none is left (job_control.hpp).
//
// A worker enters a job through its admission word, which the caller closes when it
// runs out of tasks to claim: a worker that had not entered by then never touches the
// job, so the caller waits only for those inside (worker_pool.hpp).
//
// One job runs at a time on the workers: it holds `submit`, and a caller that finds it
// taken runs its job inline (same bits: the grouping is fixed). Workers sleep on `work`
// between jobs and count themselves out of a job on `done`; the caller waits on `done`.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>

#include "pool/job_control.hpp"

namespace velmarquist::pool::detail {

// Set on worker threads, and on a caller while it takes part in its job on the pool
// (its poll runs then): jobs submitted from either run inline instead of deadlocking.
extern constinit thread_local bool tls_is_worker;
extern constinit thread_local bool tls_in_job;

// A job's admission word: the job's generation (its low 31 bits), whether the caller
// has closed it, and how many workers are inside it.
inline constexpr unsigned kGenerationShift = 33;
inline constexpr std::uint64_t kClosed = std::uint64_t{1} << 32;
inline constexpr std::uint64_t kInsideMask = kClosed - 1;

constexpr std::uint64_t admission_tag(std::uint64_t generation) noexcept { return generation << kGenerationShift; }

struct Sync {
    std::mutex submit;               // held by the caller for the whole job
    std::mutex state;                // guards every WorkerPool field below
    std::condition_variable work;    // workers: a new job, or retire
    std::condition_variable done;    // caller: a worker started, retired or left the job
};

class WorkerPool {
public:
    WorkerPool() noexcept { new (&sync_storage_) Sync(); }

    // Never destroyed: detached workers wait on the condition variables until the
    // process ends.
    static WorkerPool& instance();

    Sync& sync() noexcept { return *std::launder(reinterpret_cast<Sync*>(&sync_storage_)); }

    unsigned configured_threads() const noexcept { return configured_.load(std::memory_order_acquire); }

    void configure(unsigned threads);

    // Runs the job on the workers and the caller; false (nothing run) when the caller
    // is a worker or inside its own job, or when another caller's job holds the workers.
    bool execute(JobControl& job, JobBody body, void* context);

    // Runs the job on the caller alone, polling between its tasks as execute does, without
    // the workers or `submit`: a caller limited to one thread neither waits for the pool nor
    // keeps another caller from it. False (nothing run) when the caller is a worker or
    // inside its own job.
    bool execute_alone(JobControl& job, JobBody body, void* context);

private:
    static void prepare_fork() noexcept;
    static void parent_after_fork() noexcept;
    static void child_after_fork() noexcept;
    static void worker_main(WorkerPool* pool) noexcept;

    void start_workers(std::unique_lock<std::mutex>& lock, unsigned count);
    bool enter(std::uint64_t generation) noexcept;
    void leave() noexcept;
    void wait_for_job(JobControl& job, CallerPoll& poll, std::chrono::microseconds spin);

    alignas(Sync) unsigned char sync_storage_[sizeof(Sync)];
    std::atomic<unsigned> configured_{0};
    unsigned threads_ = 0;           // configured count, kept across fork
    unsigned alive_ = 0;             // workers of this process (0 in a fork child)
    unsigned running_ = 0;           // workers that have signalled that they run
    bool retire_ = false;            // workers exit (a failed start is undone)
    // Written under `state`; read without it by spinning workers and the waiting
    // caller. A job's fields below are published by the release store of generation_.
    std::atomic<std::uint64_t> generation_{0};   // one more per job
    std::atomic<std::uint64_t> admission_{0};    // the current job's (admission_tag)
    // Changes only in a fork child, on its single thread.
    std::uint64_t epoch_ = 0;
    JobControl* job_ = nullptr;
    JobBody body_ = nullptr;
    void* context_ = nullptr;
};

}  // namespace velmarquist::pool::detail
