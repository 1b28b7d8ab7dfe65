// The process-wide worker pool behind worker_pool.hpp.
//
//     configure_global_pool(threads)   # start `threads` workers; wait until each runs
//     run_job(tasks, body, context)    # body(context, job) on every worker; the caller
//                                      # waits, polls, then rethrows the first failure
//
// One job runs at a time on the workers: it holds `submit`, and a caller that finds it
// taken runs its job inline (same bits: the grouping is fixed). Workers sleep on `work`
// between jobs and count themselves out of a job on `done`; the caller waits on `done`.
//
// fork(): the prepare handler takes both locks, so no job is in flight and no worker
// holds the state lock at the moment of the fork; the parent handler releases them.
// The child handler builds fresh synchronisation objects in place (the old ones may
// record waiters that do not exist in the child, and destroying them could block) and
// marks the workers as gone; the next job starts new ones.
#include "info/worker_pool.hpp"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>

#include "common/internal_error.hpp"

namespace velmarquist::info {
namespace {

constexpr const char* kAlreadyInitialised = "The global worker pool is already initialised";
constexpr const char* kNoThreads = "The global worker pool needs at least one thread";
constexpr const char* kThreadStartFailed = "Could not start a worker thread of the global pool: ";
constexpr const char* kOtherThreadCount = "The global worker pool is already initialised with a different number of threads";
constexpr const char* kForkedDuringJob = "The process forked while it waited for the worker pool; the job's workers are gone";

// Set on worker threads, and on a caller while it waits for its job (its poller runs
// then): jobs submitted from either run inline instead of deadlocking.
thread_local bool tls_is_worker = false;
thread_local bool tls_in_job = false;

class InJob {
public:
    InJob() noexcept { tls_in_job = true; }
    ~InJob() { tls_in_job = false; }
    InJob(const InJob&) = delete;
    InJob& operator=(const InJob&) = delete;
};

// Busy-waiting before sleeping keeps back-to-back jobs (several passes of one
// estimate, many small estimates in a row) off the futex path; the budget is short so
// idle workers stop burning cores almost at once.
constexpr std::chrono::microseconds kWorkerSpin{50};
constexpr std::chrono::microseconds kCallerSpin{20};

inline void cpu_relax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// True as soon as done() holds; false when the budget ran out first.
template <class Done>
bool spin_until(std::chrono::microseconds budget, Done done) {
    const auto deadline = std::chrono::steady_clock::now() + budget;
    for (;;) {
        for (int i = 0; i < 64; ++i) {
            if (done()) return true;
            cpu_relax();
        }
        if (std::chrono::steady_clock::now() >= deadline) return done();
        std::this_thread::yield();   // let a thread that shares this core get on
    }
}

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
    static WorkerPool& instance() {
        static WorkerPool* const pool = [] {
            auto* created = new WorkerPool();
            ::pthread_atfork(&prepare_fork, &parent_after_fork, &child_after_fork);
            return created;
        }();
        return *pool;
    }

    Sync& sync() noexcept { return *std::launder(reinterpret_cast<Sync*>(&sync_storage_)); }

    unsigned configured_threads() const noexcept { return configured_.load(std::memory_order_acquire); }

    void configure(unsigned threads, bool allow_same) {
        // Refuse before taking any lock, so that a call from a task or a poller (whose
        // job holds `submit`) fails instead of deadlocking.
        if (const unsigned current = configured_threads(); current != 0) {
            if (allow_same && threads == current) return;
            VELMARQUIST_FAIL(allow_same ? kOtherThreadCount : kAlreadyInitialised);
        }
        std::unique_lock submit(sync().submit);
        std::unique_lock lock(sync().state);
        if (threads_ != 0) {
            if (allow_same && threads == threads_) return;
            VELMARQUIST_FAIL(allow_same ? kOtherThreadCount : kAlreadyInitialised);
        }
        VELMARQUIST_ASSERT(threads != 0, kNoThreads);
        start_workers(lock, threads);
        threads_ = threads;
        configured_.store(threads, std::memory_order_release);
    }

    void set_poller(bool (*poll)(void*), void* data) noexcept {
        std::lock_guard lock(sync().state);
        poll_ = poll;
        poll_data_ = data;
    }

    // Runs the job on the workers; false (nothing run) when another caller's job holds them.
    bool execute(detail::JobControl& job, detail::JobBody body, void* context);

private:
    static void prepare_fork() noexcept;
    static void parent_after_fork() noexcept;
    static void child_after_fork() noexcept;
    static void worker_main(WorkerPool* pool) noexcept;

    void start_workers(std::unique_lock<std::mutex>& lock, unsigned count);
    void wait_for_job(detail::JobControl& job, std::uint64_t epoch, bool (*poll)(void*), void* poll_data);

    alignas(Sync) unsigned char sync_storage_[sizeof(Sync)];
    std::atomic<unsigned> configured_{0};
    unsigned threads_ = 0;           // configured count, kept across fork
    unsigned alive_ = 0;             // workers of this process (0 in a fork child)
    unsigned running_ = 0;           // workers that have signalled that they run
    bool retire_ = false;            // workers exit (a failed start is undone)
    // Written under `state`; read without it by spinning workers and the waiting
    // caller. A job's fields below are published by the release store of generation_.
    std::atomic<std::uint64_t> generation_{0};   // one more per job
    std::atomic<unsigned> busy_{0};              // workers that have not yet left the job
    // Changes only in a fork child, on its single thread.
    std::uint64_t epoch_ = 0;
    detail::JobControl* job_ = nullptr;
    detail::JobBody body_ = nullptr;
    void* context_ = nullptr;
    bool (*poll_)(void*) = nullptr;
    void* poll_data_ = nullptr;
};

void WorkerPool::worker_main(WorkerPool* pool) noexcept {
    tls_is_worker = true;
    Sync& sync = pool->sync();
    std::uint64_t epoch = 0;
    std::uint64_t seen = 0;
    {
        const std::lock_guard lock(sync.state);
        epoch = pool->epoch_;
        seen = pool->generation_.load(std::memory_order_relaxed);
        ++pool->running_;
    }
    sync.done.notify_all();
    for (;;) {
        const bool woke = spin_until(kWorkerSpin, [&] { return pool->generation_.load(std::memory_order_acquire) != seen; });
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
        detail::JobControl* job = pool->job_;
        const detail::JobBody body = pool->body_;
        void* context = pool->context_;
        body(context, *job);
        // A task forked the process and this is the child's copy of the thread: the
        // job and its caller stayed in the parent.
        if (pool->epoch_ != epoch) return;
        if (pool->busy_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            // Pass through the lock so a caller between its check and its wait is not missed.
            { const std::lock_guard lock(sync.state); }
            sync.done.notify_all();
        }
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

bool WorkerPool::execute(detail::JobControl& job, detail::JobBody body, void* context) {
    // A caller that finds another caller's job running does its own job inline instead of
    // queueing: queueing could deadlock when the first caller's poller runs a signal
    // handler that waits for a lock (the GIL) the second caller holds while it queues.
    std::unique_lock submit(sync().submit, std::try_to_lock);
    if (!submit.owns_lock()) return false;
    const InJob in_job;
    std::unique_lock lock(sync().state);
    if (alive_ == 0) start_workers(lock, threads_);   // the first job after a fork
    const std::uint64_t epoch = epoch_;
    bool (*const poll)(void*) = poll_;
    void* const poll_data = poll_data_;
    job_ = &job;
    body_ = body;
    context_ = context;
    busy_.store(alive_, std::memory_order_relaxed);
    generation_.fetch_add(1, std::memory_order_release);
    lock.unlock();
    sync().work.notify_all();
    wait_for_job(job, epoch, poll, poll_data);
    return true;
}

void WorkerPool::wait_for_job(detail::JobControl& job, std::uint64_t epoch, bool (*poll)(void*), void* poll_data) {
    auto finished = [&] { return busy_.load(std::memory_order_acquire) == 0; };
    std::exception_ptr poll_error;
    bool forked = false;
    if (!spin_until(kCallerSpin, finished)) {
        std::unique_lock lock(sync().state);
        while (!finished()) {
            if (poll == nullptr) {
                sync().done.wait(lock, finished);
                break;
            }
            if (sync().done.wait_for(lock, std::chrono::milliseconds(kPollIntervalMs), finished)) break;
            lock.unlock();
            bool stop = false;
            try {
                stop = poll(poll_data);
            } catch (...) {
                poll_error = std::current_exception();
                stop = true;
            }
            lock.lock();
            if (epoch_ != epoch) {   // the poller forked; this is the child
                forked = true;
                break;
            }
            if (stop) {
                job.cancel();
                poll = nullptr;
            }
        }
    }
    if (forked) VELMARQUIST_FAIL(kForkedDuringJob);
    // A broken invariant outranks an interruption.
    if (job.error()) std::rethrow_exception(job.error());
    if (poll_error) std::rethrow_exception(poll_error);
    if (job.cancelled()) throw JobCancelled();
}

// A thread that forks while it holds `submit` (a caller's poller) must not take it
// again; a worker task that forks must not wait for the job it belongs to.
void WorkerPool::prepare_fork() noexcept {
    Sync& sync = instance().sync();
    if (!tls_in_job && !tls_is_worker) sync.submit.lock();
    sync.state.lock();
}

void WorkerPool::parent_after_fork() noexcept {
    Sync& sync = instance().sync();
    sync.state.unlock();
    if (!tls_in_job && !tls_is_worker) sync.submit.unlock();
}

void WorkerPool::child_after_fork() noexcept {
    WorkerPool& pool = instance();
    new (&pool.sync_storage_) Sync();
    if (tls_in_job) pool.sync().submit.lock();   // its caller's frame unlocks it later
    pool.alive_ = 0;
    pool.running_ = 0;
    pool.busy_.store(0, std::memory_order_relaxed);
    pool.retire_ = false;
    ++pool.epoch_;
}

}  // namespace

void configure_global_pool(unsigned threads) { WorkerPool::instance().configure(threads, false); }

void ensure_global_pool(unsigned threads) {
    if (WorkerPool::instance().configured_threads() == threads) return;
    WorkerPool::instance().configure(threads, true);
}

bool global_pool_configured() noexcept { return global_pool_threads() != 0; }

unsigned global_pool_threads() noexcept {
    try {
        return WorkerPool::instance().configured_threads();
    } catch (...) {   // the pool could not even be allocated
        return 0;
    }
}

void set_wait_poller(bool (*poll)(void*), void* data) noexcept {
    try {
        WorkerPool::instance().set_poller(poll, data);
    } catch (...) {
    }
}

namespace detail {

void run_job(std::size_t tasks, JobBody body, void* context) {
    JobControl job(tasks);
    WorkerPool& pool = WorkerPool::instance();
    if (tasks > 1 && !tls_is_worker && !tls_in_job && pool.configured_threads() != 0 &&
        pool.execute(job, body, context)) {
        return;
    }
    body(context, job);
    if (job.error()) std::rethrow_exception(job.error());
}

}  // namespace detail
}  // namespace velmarquist::info
