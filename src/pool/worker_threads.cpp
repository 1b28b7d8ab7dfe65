// The workers: starting them, their loop, entering and leaving a job (worker_threads.hpp).
#include "pool/worker_threads.hpp"

#include <pthread.h>

#include <string>
#include <system_error>
#include <thread>

#include "common/internal_error.hpp"
#include "pool/spin_wait.hpp"

namespace velmarquist::pool::detail {
namespace {

constexpr const char* kAlreadyInitialised = "The global worker pool is already initialised";
constexpr const char* kNoThreads = "The global worker pool needs at least one thread";
constexpr const char* kThreadStartFailed = "Could not start a worker thread of the global pool: ";

}  // namespace

constinit thread_local bool tls_is_worker = false;
constinit thread_local bool tls_in_job = false;

WorkerPool& WorkerPool::instance() {
    static WorkerPool* const pool = [] {
        auto* created = new WorkerPool();
        ::pthread_atfork(&prepare_fork, &parent_after_fork, &child_after_fork);
        return created;
    }();
    return *pool;
}

void WorkerPool::configure(unsigned threads) {
    // Refuse before taking any lock, so that a call from a task or a poll (whose job
    // holds `submit`) fails instead of deadlocking.
    if (configured_threads() != 0) VELMARQUIST_FAIL(kAlreadyInitialised);
    std::unique_lock submit(sync().submit);
    std::unique_lock lock(sync().state);
    if (threads_ != 0) VELMARQUIST_FAIL(kAlreadyInitialised);
    VELMARQUIST_ASSERT(threads != 0, kNoThreads);
    start_workers(lock, threads);
    threads_ = threads;
    configured_.store(threads, std::memory_order_release);
}

void WorkerPool::worker_main(WorkerPool* pool) noexcept {
    tls_is_worker = true;
    Sync& sync = pool->sync();
    std::uint64_t epoch = 0;
    std::uint64_t seen = 0;
    Seat seat;
    {
        const std::lock_guard lock(sync.state);
        epoch = pool->epoch_;
        seen = pool->generation_.load(std::memory_order_relaxed);
        seat.lane = pool->running_++;
    }
    sync.done.notify_all();
    for (;;) {
        const bool woke =
            spin_until(kWorkerSpin, true, [&] { return pool->generation_.load(std::memory_order_acquire) != seen; });
        if (!woke) {
            std::unique_lock lock(sync.state);
            sync.work.wait(lock, [&] { return pool->generation_.load(std::memory_order_relaxed) != seen || pool->retire_; });
            if (pool->retire_) {
                --pool->running_;
                lock.unlock();
                sync.done.notify_all();
                return;
            }
        }
        seen = pool->generation_.load(std::memory_order_acquire);
        // Too late: the caller has claimed the last task and closed the job, which may
        // be gone by now. The job's fields below are its own only once inside.
        if (!pool->enter(seen)) continue;
        JobControl* job = pool->job_;
        const JobBody body = pool->body_;
        void* context = pool->context_;
        body(context, *job, seat);
        // A task forked the process and this is the child's copy of the thread: the
        // job and its caller stayed in the parent.
        if (pool->epoch_ != epoch) return;
        pool->leave();
    }
}

bool WorkerPool::enter(std::uint64_t generation) noexcept {
    const std::uint64_t tag = admission_tag(generation);
    std::uint64_t word = admission_.load(std::memory_order_acquire);
    for (;;) {
        if ((word & ~kInsideMask & ~kClosed) != tag || (word & kClosed) != 0) return false;
        if (admission_.compare_exchange_weak(word, word + 1, std::memory_order_acq_rel, std::memory_order_acquire)) return true;
    }
}

void WorkerPool::leave() noexcept {
    const std::uint64_t word = admission_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if ((word & kClosed) != 0 && (word & kInsideMask) == 0) {
        // Pass through the lock so a caller between its check and its wait is not missed.
        { const std::lock_guard lock(sync().state); }
        sync().done.notify_all();
    }
}

void WorkerPool::start_workers(std::unique_lock<std::mutex>& lock, unsigned count) {
    std::string failure;
    unsigned started = 0;
    for (; started < count; ++started) {
        try {
            std::thread(&WorkerPool::worker_main, this).detach();
        } catch (const std::system_error& error) {
            failure = kThreadStartFailed;
            failure += error.code().message();
            break;
        }
    }
    sync().done.wait(lock, [&] { return running_ == started; });
    if (started == count) {
        alive_ = count;
        return;
    }
    retire_ = true;
    sync().work.notify_all();
    sync().done.wait(lock, [&] { return running_ == 0; });
    retire_ = false;
    VELMARQUIST_FAIL(failure);
}

}  // namespace velmarquist::pool::detail
