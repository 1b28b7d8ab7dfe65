// Claiming the tasks of one job, for the pool's machinery (not part of worker_pool.hpp).
//
//     JobControl(tasks, lanes)       # the tasks cut into `lanes` consecutive blocks
//     claim(seat, task) -> bool      # the next task for the thread in `seat`; false once
//                                    # none is left or the job is cancelled
//     fail(error)                    # keeps the first failure
//     cancel() / cancelled()
//     failed()                       # whether a task has failed yet
//
// A Seat is how one thread takes part in a job: its lane, and for the caller of a job
// on the pool, its poll (job_hand_over.cpp), run between the caller's tasks.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <utility>

namespace velmarquist::pool::detail {

class JobControl;

// The caller's part in its job on the pool: polls for an interrupt between the caller's
// own tasks, about every kPollIntervalMs, as the caller does while it waits
// (worker_pool.hpp), and counts those tasks.
struct CallerPoll {
    std::size_t tasks_run = 0;
    bool active = false;   // the calling thread polls (common/interrupt_poll.hpp)
    std::chrono::steady_clock::time_point next{};
    std::exception_ptr error;   // Interrupted, or what the poll threw
    // The pool's fork count, and its value when the job began: a poll that forks
    // leaves the child's caller in a job whose workers are gone.
    const std::uint64_t* epoch_now = nullptr;
    std::uint64_t epoch = 0;
    bool forked = false;

    void maybe_poll(JobControl& job) noexcept;
};

// A thread's place in a job: the block it claims from first, and the caller's poll
// (null on workers and for a job run inline).
struct Seat {
    unsigned lane = 0;
    CallerPoll* caller = nullptr;
};

// The shared state of one job: which task comes next, cancellation, the first failure.
//
// The tasks form `lanes` consecutive blocks. On the workers, worker w claims from
// block w first, then from the blocks after it, so that consecutive jobs over the same
// data (the stages of a build, a pass over what the last one wrote, the sum over the
// counts) give each worker the part it touched last, still in its own cache: at ten
// thousand samples a pass otherwise spends most of its time fetching lines from the
// other workers' caches. The others' blocks keep a slow task from holding up the job.
// A job run inline claims the blocks in order (lane 0), so it runs its tasks in order.
// On the pool the caller has a block of its own, after the workers'. Which thread runs
// which task never changes what a task computes.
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

    bool claim(const Seat& seat, std::size_t& task) noexcept {
        if (seat.caller != nullptr) seat.caller->maybe_poll(*this);
        if (cancelled_.load(std::memory_order_relaxed)) return false;
        const unsigned first = seat.lane < lanes_ ? seat.lane : 0;
        for (unsigned i = 0; i < lanes_; ++i) {
            Block& block = blocks_[(first + i) % lanes_];
            if (block.next.load(std::memory_order_relaxed) >= block.end) continue;
            task = block.next.fetch_add(1, std::memory_order_relaxed);
            if (task < block.end) {
                if (seat.caller != nullptr) ++seat.caller->tasks_run;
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
    bool failed() const noexcept { return failed_.load(std::memory_order_acquire); }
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
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> failed_{false};
    std::exception_ptr error_;
};

// Called once on every thread that takes part in a job; returns when no task is left.
using JobBody = void (*)(void* context, JobControl& job, const Seat& seat) noexcept;

}  // namespace velmarquist::pool::detail
