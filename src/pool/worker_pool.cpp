// The worker pool's machinery: the workers, the job hand-over, fork handling.
#include "pool/worker_pool.hpp"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "common/internal_error.hpp"

// A job is a JobBody called once on every thread that takes part in it: it claims
// tasks from the job's counter until none is left. run_job hands it to the workers
// (or runs it inline) and rethrows the first failure once every thread has left.
//
// The caller takes part in its own job: it publishes the job, claims tasks beside the
// workers until none is left unclaimed, and then waits only for the workers that hold
// one. A worker enters a job through its admission word, which the caller closes when
// it runs out of tasks: a worker that had not entered by then (asleep, or waiting for a
// core on a loaded machine) never touches the job, so the caller never waits for a
// thread the scheduler has not run. Which thread runs which task never changes what a
// task computes, so the results are the same bits whoever ran them.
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
namespace velmarquist::pool {
namespace {

// Set on worker threads to their place among the workers (0, 1, ...), and on a caller
// while it takes part in its job on the pool to the place after them; otherwise kNoLane.
constexpr unsigned kNoLane = ~0u;
thread_local unsigned tls_lane = kNoLane;

// The caller's part in its job on the pool: polls the wait poller between the caller's
// own tasks, about every kPollIntervalMs, as the caller does while it waits
// (worker_pool.hpp), and counts those tasks. Set on the caller's thread while it takes
// part in its job.
class JobControl;
struct CallerPoll {
    std::size_t tasks_run = 0;
    bool (*poll)(void*) = nullptr;
    void* data = nullptr;
    std::chrono::steady_clock::time_point next{};
    std::exception_ptr error;
    // The pool's fork count, and its value when the job began: a poller that forks
    // leaves the child's caller in a job whose workers are gone.
    const std::uint64_t* epoch_now = nullptr;
    std::uint64_t epoch = 0;
    bool forked = false;

    void maybe_poll(JobControl& job) noexcept;
};
thread_local CallerPoll* tls_caller_poll = nullptr;

// The shared state of one job: which task comes next, cancellation, the first failure.
//
// The tasks form `lanes` consecutive blocks. On the workers, worker w claims from
// block w first, then from the blocks after it, so that consecutive jobs over the same
// data (the stages of a build, a pass over what the last one wrote, the sum over the
// counts) give each worker the part it touched last, still in its own cache: at ten
// thousand samples a pass otherwise spends most of its time fetching lines from the
// other workers' caches. The others' blocks keep a slow task from holding up the job.
// A job run inline claims the blocks in order, so it runs its tasks in order. On the
// pool the caller has a block of its own, after the workers'. Which thread runs which
// task never changes what a task computes.
class JobControl {
public:
    JobControl(std::size_t tasks, unsigned lanes) noexcept : lanes_(std::clamp(lanes, 1u, kMaxLanes)) {
        for (unsigned b = 0; b < lanes_; ++b) {
            blocks_[b].next.store(tasks * b / lanes_, std::memory_order_relaxed);
            blocks_[b].end = tasks * (b + 1) / lanes_;
        }
    }
    JobControl(const JobControl&) = delete;
    JobControl& operator=(const JobControl&) = delete;

    // Before the job is handed to the workers, which then start at their own blocks.
    void deal() noexcept { dealt_ = true; }

    bool claim(std::size_t& task) noexcept {
        CallerPoll* const caller = dealt_ ? tls_caller_poll : nullptr;
        if (caller != nullptr) caller->maybe_poll(*this);
        if (cancelled_.load(std::memory_order_relaxed)) return false;
        const unsigned first = dealt_ && tls_lane < lanes_ ? tls_lane : 0;
        for (unsigned i = 0; i < lanes_; ++i) {
            Block& block = blocks_[(first + i) % lanes_];
            if (block.next.load(std::memory_order_relaxed) >= block.end) continue;
            task = block.next.fetch_add(1, std::memory_order_relaxed);
            if (task < block.end) {
                if (caller != nullptr) ++caller->tasks_run;
                return true;
            }
        }
        return false;
    }
    // The first failure is kept; later ones are dropped.
    void fail(std::exception_ptr error) noexcept {
        if (!failed_.exchange(true, std::memory_order_acq_rel)) error_ = std::move(error);
    }
    void cancel() noexcept { cancelled_.store(true, std::memory_order_relaxed); }
    bool cancelled() const noexcept { return cancelled_.load(std::memory_order_relaxed); }
    // Read only once every thread has left the job.
    const std::exception_ptr& error() const noexcept { return error_; }

private:
    static constexpr unsigned kMaxLanes = 16;
    struct alignas(64) Block {
        std::atomic<std::size_t> next{0};
        std::size_t end = 0;
    };

    std::array<Block, kMaxLanes> blocks_;
    unsigned lanes_;
    bool dealt_ = false;
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> failed_{false};
    std::exception_ptr error_;
};

// Called once on every thread that takes part in a job; returns when no task is left.
using JobBody = void (*)(void* context, JobControl& job) noexcept;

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
//
// The caller waits only for the last tasks that workers inside the job hold. A worker
// that runs finishes its task within about one task's time, which the caller measures
// on its own tasks: it spins for twice that (within the bounds below), without yielding
// (a yield on a loaded machine hands its core to another process for a whole time
// slice). A worker still busy after that has most likely lost its core, and then the
// caller sleeps, giving its own core up, until the last worker wakes it.
constexpr std::chrono::microseconds kWorkerSpin{50};
constexpr std::chrono::microseconds kCallerSpinMin{5};
constexpr std::chrono::microseconds kCallerSpinMax{200};

inline void cpu_relax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// True as soon as done() holds; false when the budget ran out first. With `yield`,
// lets a thread that shares this core get on between rounds.
template <class Done>
bool spin_until(std::chrono::microseconds budget, bool yield, Done done) {
    const auto deadline = std::chrono::steady_clock::now() + budget;
    for (;;) {
        for (int i = 0; i < 64; ++i) {
            if (done()) return true;
            cpu_relax();
        }
        if (std::chrono::steady_clock::now() >= deadline) return done();
        if (yield) std::this_thread::yield();
    }
}

// A job's admission word: the job's generation (its low 31 bits), whether the caller
// has closed it, and how many workers are inside it.
constexpr unsigned kGenerationShift = 33;
constexpr std::uint64_t kClosed = std::uint64_t{1} << 32;
constexpr std::uint64_t kInsideMask = kClosed - 1;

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

    // Runs the job on the workers and the caller; false (nothing run) when another
    // caller's job holds the workers.
    bool execute(JobControl& job, JobBody body, void* context);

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
        tls_lane = pool->running_++;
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
        body(context, *job);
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

bool WorkerPool::execute(JobControl& job, JobBody body, void* context) {
    // A caller that finds another caller's job running does its own job inline instead of
    // queueing: queueing could deadlock when the first caller's poller runs a signal
    // handler that waits for a lock (the GIL) the second caller holds while it queues.
    std::unique_lock submit(sync().submit, std::try_to_lock);
    if (!submit.owns_lock()) return false;
    const InJob in_job;
    std::unique_lock lock(sync().state);
    if (alive_ == 0) start_workers(lock, threads_);   // the first job after a fork
    const std::uint64_t epoch = epoch_;
    CallerPoll poll;
    poll.poll = poll_;
    poll.data = poll_data_;
    poll.epoch_now = &epoch_;
    poll.epoch = epoch;
    poll.next = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPollIntervalMs);
    job.deal();
    job_ = &job;
    body_ = body;
    context_ = context;
    const std::uint64_t generation = generation_.load(std::memory_order_relaxed) + 1;
    admission_.store(admission_tag(generation), std::memory_order_release);
    generation_.store(generation, std::memory_order_release);
    lock.unlock();
    sync().work.notify_all();
    const auto began = std::chrono::steady_clock::now();
    {
        // The caller's own share: its block first, then whatever the workers have not
        // claimed, polling between tasks.
        const unsigned lane = tls_lane;
        tls_lane = threads_;
        tls_caller_poll = &poll;
        body(context, job);
        tls_caller_poll = nullptr;
        tls_lane = lane;
    }
    // Twice the caller's mean task time; the longest spin when it ran none.
    std::chrono::microseconds spin = kCallerSpinMax;
    if (poll.tasks_run != 0) {
        const auto own = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began);
        spin = std::clamp(2 * own / static_cast<long>(poll.tasks_run), kCallerSpinMin, kCallerSpinMax);
    }
    wait_for_job(job, poll, spin);
    return true;
}

void CallerPoll::maybe_poll(JobControl& job) noexcept {
    if (poll == nullptr) return;
    const auto now = std::chrono::steady_clock::now();
    if (now < next) return;
    next = now + std::chrono::milliseconds(kPollIntervalMs);
    bool stop = false;
    try {
        stop = poll(data);
    } catch (...) {
        error = std::current_exception();
        stop = true;
    }
    if (*epoch_now != epoch) forked = true;
    if (stop || forked) {
        job.cancel();
        poll = nullptr;
    }
}

// Closes the job to workers that have not entered it and waits for those inside, which
// hold its last tasks, polling meanwhile.
void WorkerPool::wait_for_job(JobControl& job, CallerPoll& poll, std::chrono::microseconds spin) {
    // The poller forked while the caller ran its tasks; this is the child, where the
    // workers inside the job do not exist.
    if (poll.forked) VELMARQUIST_FAIL(kForkedDuringJob);
    auto finished = [&] { return (admission_.load(std::memory_order_acquire) & kInsideMask) == 0; };
    admission_.fetch_or(kClosed, std::memory_order_acq_rel);
    bool forked = false;
    if (!spin_until(spin, false, finished)) {
        std::unique_lock lock(sync().state);
        while (!finished()) {
            if (poll.poll == nullptr) {
                sync().done.wait(lock, finished);
                break;
            }
            if (sync().done.wait_for(lock, std::chrono::milliseconds(kPollIntervalMs), finished)) break;
            lock.unlock();
            poll.next = std::chrono::steady_clock::time_point{};   // due now
            poll.maybe_poll(job);
            lock.lock();
            if (poll.forked) {   // the poller forked; this is the child
                forked = true;
                break;
            }
        }
    }
    if (forked) VELMARQUIST_FAIL(kForkedDuringJob);
    // A broken invariant outranks an interruption.
    if (job.error()) std::rethrow_exception(job.error());
    if (poll.error) std::rethrow_exception(poll.error);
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
    pool.admission_.store(0, std::memory_order_relaxed);
    pool.retire_ = false;
    ++pool.epoch_;
}

}  // namespace

void configure_global_pool(unsigned threads) { WorkerPool::instance().configure(threads, false); }

namespace {
// The caller's WorkerLimit: the threads, the caller's own included, that the jobs it
// submits may run on (0: every worker and the caller).
thread_local unsigned tls_worker_limit = 0;
}  // namespace

WorkerLimit::WorkerLimit(unsigned threads) noexcept : previous_(tls_worker_limit) { tls_worker_limit = threads; }
WorkerLimit::~WorkerLimit() { tls_worker_limit = previous_; }

void ensure_global_pool(unsigned threads) { WorkerPool::instance().configure(threads, true); }

void set_wait_poller(bool (*poll)(void*), void* data) noexcept {
    try {
        WorkerPool::instance().set_poller(poll, data);
    } catch (...) {   // the pool could not even be allocated
    }
}

namespace {

// The job of a caller under a WorkerLimit: workers of a lane at or past `workers`
// leave it at once, and the others and the caller claim every task.
struct LimitedJob {
    JobBody body;
    void* context;
    unsigned workers;

    static void run(void* limited, JobControl& job) noexcept {
        const LimitedJob& l = *static_cast<const LimitedJob*>(limited);
        if (tls_lane < l.workers || tls_caller_poll != nullptr) l.body(l.context, job);
    }
};

// Runs the job on the pool (or inline, see worker_pool.hpp) and returns when every
// thread has left it; then rethrows the first failure, or throws JobCancelled.
// A single task runs inline: the caller would claim it itself.
void run_job(std::size_t tasks, JobBody body, void* context) {
    WorkerPool& pool = WorkerPool::instance();
    const unsigned threads = pool.configured_threads();
    // A limit of n threads leaves the caller n - 1 workers. Under a limit of 1 the job
    // still goes through the pool, which the workers leave at once: the caller then runs
    // every task and polls between them, as it does beside workers.
    LimitedJob limited{body, context, tls_worker_limit == 0 ? threads : tls_worker_limit - 1};
    const bool is_limited = limited.workers < threads;
    JobControl job(tasks, (is_limited ? limited.workers : threads) + 1);
    if (tasks > 1 && !tls_is_worker && !tls_in_job && threads != 0 &&
        pool.execute(job, is_limited ? &LimitedJob::run : body, is_limited ? &limited : context)) {
        return;
    }
    body(context, job);
    if (job.error()) std::rethrow_exception(job.error());
}

// A job over the tasks of [0, n): on_task(task, range) for each non-empty task. A task
// that throws is recorded and its thread goes on with the next one.
template <class OnTask>
void run_tasks(const TaskRanges& tasks, OnTask& on_task) {
    auto body = [](void* context, JobControl& job) noexcept {
        auto& [ranges, on] = *static_cast<std::pair<const TaskRanges*, OnTask*>*>(context);
        std::size_t task = 0;
        while (job.claim(task)) {
            const Range range = ranges->ranges[task];
            if (range.begin == range.end) continue;
            try {
                (*on)(task, range);
            } catch (...) {
                job.fail(std::current_exception());
            }
        }
    };
    std::pair<const TaskRanges*, OnTask*> context{&tasks, &on_task};
    run_job(tasks.count, body, &context);
}

// A job of `count` tasks, on_task(t) for each; failures are kept as in run_tasks.
template <class OnTask>
void run_each_task(std::size_t count, OnTask& on_task) {
    auto body = [](void* context, JobControl& job) noexcept {
        OnTask& on = *static_cast<OnTask*>(context);
        std::size_t task = 0;
        while (job.claim(task)) {
            try {
                on(task);
            } catch (...) {
                job.fail(std::current_exception());
            }
        }
    };
    run_job(count, body, &on_task);
}

}  // namespace

namespace detail {

void run_each(std::size_t count, RangeCallback task) {
    auto on_task = [&task](std::size_t t) { task.run(task.context, t, t + 1); };
    run_each_task(count, on_task);
}

void run_chunks(std::size_t n, RangeCallback chunk) {
    TaskRanges tasks;
    split_into_tasks(n, tasks);
    auto on_task = [&chunk](std::size_t, Range range) { chunk.run(chunk.context, range.begin, range.end); };
    run_tasks(tasks, on_task);
}

double sum_leaves(std::size_t n, RangeCallback leaf) {
    TaskRanges tasks;
    split_into_tasks(n, tasks);
    // Empty tasks keep -0.0, the sum of an empty leaf (n == 0).
    std::array<double, kMaxTasks> task_sums;
    for (std::size_t t = 0; t < tasks.count; ++t) task_sums[t] = -0.0;
    auto leaf_sum = [&leaf](std::size_t begin, std::size_t end, std::size_t) {
        return leaf.run(leaf.context, begin, end);
    };
    auto on_task = [&](std::size_t task, Range range) {
        task_sums[task] = fold(range.begin, range.end, kUncut, 0, leaf_sum);
    };
    run_tasks(tasks, on_task);
    auto task_sum = [&task_sums](std::size_t, std::size_t, std::size_t task) { return task_sums[task]; };
    return fold(0, n, task_depth(n), 0, task_sum);
}

}  // namespace detail
}  // namespace velmarquist::pool
