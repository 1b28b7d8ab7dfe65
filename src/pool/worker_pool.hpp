// The process-wide worker pool: chunked loops and reproducible sums over an index range.
//
//     configure_global_pool(threads)     # once per process; the module passes 4
//         starts exactly `threads` workers and waits until each has signalled that it runs
//         raises InternalError "The global worker pool is already initialised"
//         raises InternalError "Could not start a worker thread of the global pool: <OS error>"
//     WorkerLimit scope(threads)         # this thread's jobs run on at most `threads` threads, itself included
//     parallel_for_chunks(n, f)          # f(begin, end) once per chunk: the chunks are the
//                                        # job's tasks, disjoint, non-empty, covering [0, n),
//                                        # their bounds depending on n alone
//     parallel_tasks(count, f)           # f(t) once for each t in range(count), each call
//                                        # one task
//     parallel_sum(n, f) -> float        # sum of f(i) for i in range(n), grouped by the
//                                        # fixed summation tree (summation_tree.hpp): each
//                                        # leaf sums its indexes in order from -0.0
//     either raises the first exception of a failed task, after every other task has run,
//     or Interrupted (common/interrupt_poll.hpp) when the caller's poll asked to stop
//
// Staged jobs (several index builds and passes side by side) are in staged_jobs.hpp.
//
// The pool knows nothing of Python. The calling thread takes part in its own job: it
// hands the job to the workers, claims tasks beside them until none is left unclaimed,
// and then waits only for the workers that hold one. A worker that has not entered the
// job by then (asleep, or waiting for a core on a loaded machine) is left out of it, so
// a call never waits for a thread the scheduler is not running. The tasks are dealt in
// one block of consecutive tasks per thread, which each takes first (so that jobs over
// the same data in a row find it where the last one left it) before it helps with the
// others', so a slow task does not hold up the others.
//
// On a polling thread (a PollingThread scope, common/interrupt_poll.hpp) the caller
// polls for an interrupt about every kPollIntervalMs, between its own tasks and while
// it waits; a poll that raises Interrupted (or anything else) stops the job: tasks not
// yet started are skipped, so its outputs are incomplete, and the job throws what the
// poll raised once every thread has left it.
//
// The calling thread runs the job alone, inline, when the job is a single task (n <=
// kSumGrain, or count == 1), when the pool is not configured, when it is called from a
// task or from the poll of a waiting caller, and when another caller's job holds the
// workers; results are the same bits whoever runs which task.
//
// f is called concurrently from several threads: it must only read shared state, and
// write only the outputs of its own indexes. Per-chunk scratch goes inside f.
//
// After fork() the child has none of the workers; the first job in the child starts
// `threads` new ones.
#pragma once

#include <cstddef>
#include <type_traits>

#include "pool/summation_tree.hpp"

namespace velmarquist::pool {

void configure_global_pool(unsigned threads);

// While it lives, the jobs this thread submits run on at most `threads` threads, this
// thread included: on it and `threads` - 1 of the pool's workers (0: on all of them; 1:
// on this thread alone). Results are the same bits for every limit.
class WorkerLimit {
public:
    explicit WorkerLimit(unsigned threads) noexcept;
    ~WorkerLimit();
    WorkerLimit(const WorkerLimit&) = delete;
    WorkerLimit& operator=(const WorkerLimit&) = delete;

private:
    unsigned previous_;
};

// Off a polling thread the wait never wakes on a timer.
inline constexpr int kPollIntervalMs = 25;

namespace detail {

// The one callback the machinery sees: run(context, begin, end) on a range of
// indexes; its value is the range's sum (a leaf of parallel_sum), ignored for chunks.
struct RangeCallback {
    double (*run)(void* context, std::size_t begin, std::size_t end);
    void* context;
};

template <class F, class Call>
RangeCallback erase(F& f, Call) {
    using Fn = std::remove_reference_t<F>;
    return {[](void* context, std::size_t begin, std::size_t end) {
                return Call{}(*static_cast<Fn*>(context), begin, end);
            },
            const_cast<std::remove_const_t<Fn>*>(&f)};
}

void run_chunks(std::size_t n, RangeCallback chunk);
void run_each(std::size_t count, RangeCallback task);
double sum_leaves(std::size_t n, RangeCallback leaf);

}  // namespace detail

template <class F>
void parallel_for_chunks(std::size_t n, F&& f) {
    auto call = [](auto& fn, std::size_t begin, std::size_t end) {
        fn(begin, end);
        return 0.0;
    };
    detail::run_chunks(n, detail::erase(f, call));
}

template <class F>
void parallel_tasks(std::size_t count, F&& f) {
    auto call = [](auto& fn, std::size_t task, std::size_t) {
        fn(task);
        return 0.0;
    };
    detail::run_each(count, detail::erase(f, call));
}

template <class F>
double parallel_sum(std::size_t n, F&& f) {
    auto call = [](auto& fn, std::size_t begin, std::size_t end) {
        double sum = -0.0;
        for (std::size_t i = begin; i < end; ++i) sum += fn(i);
        return sum;
    };
    return detail::sum_leaves(n, detail::erase(f, call));
}

}  // namespace velmarquist::pool
