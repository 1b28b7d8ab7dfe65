// Handing a job to the workers, the caller's part in it and its wait (worker_threads.hpp).
#include <algorithm>
#include <exception>

#include "common/internal_error.hpp"
#include "common/interrupt_poll.hpp"
#include "pool/spin_wait.hpp"
#include "pool/worker_pool.hpp"
#include "pool/worker_threads.hpp"

namespace velmarquist::pool::detail {
namespace {

constexpr const char* kForkedDuringJob = "The process forked while it waited for the worker pool; the job's workers are gone";

class InJob {
public:
    InJob() noexcept { tls_in_job = true; }
    ~InJob() { tls_in_job = false; }
    InJob(const InJob&) = delete;
    InJob& operator=(const InJob&) = delete;
};

}  // namespace

bool WorkerPool::execute(JobControl& job, JobBody body, void* context) {
    if (tls_is_worker || tls_in_job) return false;
    // A caller that finds another caller's job running does its own job inline instead of
    // queueing: queueing could deadlock when the first caller's poll runs a signal
    // handler that waits for a lock (the GIL) the second caller holds while it queues.
    std::unique_lock submit(sync().submit, std::try_to_lock);
    if (!submit.owns_lock()) return false;
    const InJob in_job;
    std::unique_lock lock(sync().state);
    if (alive_ == 0) start_workers(lock, threads_);   // the first job after a fork
    CallerPoll poll;
    poll.active = polls_here();
    poll.epoch_now = &epoch_;
    poll.epoch = epoch_;
    poll.next = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPollIntervalMs);
    job_ = &job;
    body_ = body;
    context_ = context;
    const std::uint64_t generation = generation_.load(std::memory_order_relaxed) + 1;
    admission_.store(admission_tag(generation), std::memory_order_release);
    generation_.store(generation, std::memory_order_release);
    lock.unlock();
    sync().work.notify_all();
    const auto began = std::chrono::steady_clock::now();
    // The caller's own share: its block first, then whatever the workers have not
    // claimed, polling between tasks.
    body(context, job, Seat{threads_, &poll});
    // Twice the caller's mean task time; the longest spin when it ran none.
    std::chrono::microseconds spin = kCallerSpinMax;
    if (poll.tasks_run != 0) {
        const auto own = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began);
        spin = std::clamp(2 * own / static_cast<long>(poll.tasks_run), kCallerSpinMin, kCallerSpinMax);
    }
    wait_for_job(job, poll, spin);
    return true;
}

bool WorkerPool::execute_alone(JobControl& job, JobBody body, void* context) {
    if (tls_is_worker || tls_in_job) return false;
    const InJob in_job;
    CallerPoll poll;
    poll.active = polls_here();
    // No workers to lose: a fork in the poll leaves the child this caller's whole job.
    poll.epoch_now = &poll.epoch;
    poll.next = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPollIntervalMs);
    body(context, job, Seat{0, &poll});
    if (job.error()) std::rethrow_exception(job.error());
    if (poll.error) std::rethrow_exception(poll.error);
    return true;
}

// Interrupted from the poll, or whatever else it throws, is kept for the end of the
// job and stops it: tasks not yet claimed are skipped.
void CallerPoll::maybe_poll(JobControl& job) noexcept {
    if (!active) return;
    // A failed task (an interruption its own poll saw, or an error) already ends the job:
    // the caller asks no more, so a poll that said stop is the last one asked.
    if (job.failed()) {
        active = false;
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now < next) return;
    next = now + std::chrono::milliseconds(kPollIntervalMs);
    bool stop = false;
    try {
        poll_for_interrupt();
    } catch (...) {
        error = std::current_exception();
        stop = true;
    }
    if (*epoch_now != epoch) forked = true;
    if (stop || forked) {
        job.cancel();
        active = false;
    }
}

// Closes the job to workers that have not entered it and waits for those inside, which
// hold its last tasks, polling meanwhile.
void WorkerPool::wait_for_job(JobControl& job, CallerPoll& poll, std::chrono::microseconds spin) {
    // The poll forked while the caller ran its tasks; this is the child, where the
    // workers inside the job do not exist.
    if (poll.forked) VELMARQUIST_FAIL(kForkedDuringJob);
    auto finished = [&] { return (admission_.load(std::memory_order_acquire) & kInsideMask) == 0; };
    admission_.fetch_or(kClosed, std::memory_order_acq_rel);
    bool forked = false;
    if (!spin_until(spin, false, finished)) {
        std::unique_lock lock(sync().state);
        while (!finished()) {
            if (!poll.active) {
                sync().done.wait(lock, finished);
                break;
            }
            if (sync().done.wait_for(lock, std::chrono::milliseconds(kPollIntervalMs), finished)) break;
            lock.unlock();
            poll.next = std::chrono::steady_clock::time_point{};   // due now
            poll.maybe_poll(job);
            lock.lock();
            if (poll.forked) {   // the poll forked; this is the child
                forked = true;
                break;
            }
        }
    }
    if (forked) VELMARQUIST_FAIL(kForkedDuringJob);
    // A broken invariant outranks an interruption.
    if (job.error()) std::rethrow_exception(job.error());
    if (poll.error) std::rethrow_exception(poll.error);
}

}  // namespace velmarquist::pool::detail
