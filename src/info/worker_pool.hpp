// The process-wide worker pool: parallel map and reproducible parallel sum over an
// index range.
//
//     configure_global_pool(threads)      # once per process; the module passes 4
//         starts exactly `threads` workers and waits until each has signalled that it runs
//         raises InternalError "The global worker pool is already initialised"
//         raises InternalError "Could not start a worker thread of the global pool: <OS error>"
//     parallel_map(n, out, f)             # out[i] = f(i) for i in range(n)
//     parallel_sum(n, f) -> float         # sum of f(i), grouped by fixed index ranges:
//         def tree(lo, hi):
//             if hi - lo <= kSumGrain:
//                 s = -0.0
//                 for i in range(lo, hi): s += f(i)
//                 return s
//             mid = lo + (hi - lo) // 2
//             return tree(lo, mid) + tree(mid, hi)
//         return tree(0, n)
//     raises the first exception of a failed task, after every other task has run
//     raises JobCancelled when the wait poller asked to stop
//
// The pool knows nothing of Python. The calling thread is never a worker: it hands the
// job to the pool and blocks until every task has finished. A job's tasks are subtrees
// of the fixed halving above, so the grouping of every addition depends on n alone,
// never on the thread count or on which worker ran what: sums are bit-for-bit
// reproducible. Tasks are handed out through an atomic counter, so a slow task does
// not hold up the others.
//
// A job of one leaf (n <= kSumGrain), a job submitted from a worker task or from the
// thread that waits for a job, and any job before the pool is configured run on the
// calling thread instead; results are the same bits either way.
//
// Term functors and chunk functors are called concurrently from several threads: they
// must only read shared state, and write only the outputs of their own indexes.
//
// After fork() the child has none of the workers; the first job in the child starts
// `threads` new ones.
#pragma once

#include <atomic>
#include <cstddef>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace velmarquist::info {

// A leaf of the summation tree holds at most this many indexes.
inline constexpr std::size_t kSumGrain = 256;

// Tasks are the subtrees at this depth of the summation tree (or shallower leaves),
// so a job has at most 1024 tasks.
inline constexpr unsigned kMaxTaskDepth = 10;

// Thrown on the calling thread when the wait poller asked to stop the job. Tasks that
// had not started were skipped, so the job's outputs are incomplete. Not an
// InternalError: nothing is broken.
class JobCancelled : public std::exception {
public:
    const char* what() const noexcept override { return "The job was cancelled while it ran on the worker pool"; }
};

void configure_global_pool(unsigned threads);
// Configures the pool with `threads` workers unless it is configured already; throws
// InternalError when it is configured with a different count. For tests and tools that
// share one process.
void ensure_global_pool(unsigned threads);
bool global_pool_configured() noexcept;
unsigned global_pool_threads() noexcept;   // 0 until configured

// While it waits for a job the calling thread calls poll(data) about every
// kPollIntervalMs milliseconds; when it returns true (or throws) the job is cancelled.
// A null poll disables polling, and then the wait never wakes on a timer.
inline constexpr int kPollIntervalMs = 25;
void set_wait_poller(bool (*poll)(void*), void* data) noexcept;

namespace detail {

struct Range {
    std::size_t begin;
    std::size_t end;
};

// Tasks of a job over [0, n): task_count(n) is 2^depth; task t covers the node reached by
// following the depth bits of t from the root (0 = left). A leaf above that depth belongs
// to the first task beneath it; the others are empty.
std::size_t task_count(std::size_t n) noexcept;
Range task_range(std::size_t n, std::size_t task) noexcept;
// The top of the summation tree, from the subtree sums of the tasks (indexed by task).
double combine_task_sums(std::size_t n, const double* task_sums) noexcept;

// The shared state of one job: which task comes next, cancellation, the first failure.
class JobControl {
public:
    explicit JobControl(std::size_t tasks) noexcept : tasks_(tasks) {}
    JobControl(const JobControl&) = delete;
    JobControl& operator=(const JobControl&) = delete;

    bool claim(std::size_t& task) noexcept {
        if (cancelled_.load(std::memory_order_relaxed)) return false;
        task = next_.fetch_add(1, std::memory_order_relaxed);
        return task < tasks_;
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
    std::atomic<std::size_t> next_{0};
    std::size_t tasks_;
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> failed_{false};
    std::exception_ptr error_;
};

// Called once on every thread that takes part in a job; returns when no task is left.
using JobBody = void (*)(void* context, JobControl& job) noexcept;

// Runs the job on the pool (or inline, see above) and returns when every thread has left
// it; then rethrows the first failure, or throws JobCancelled.
void run_job(std::size_t tasks, JobBody body, void* context);

template <class Body>
void invoke_body(void* context, JobControl& job) noexcept {
    try {
        (*static_cast<Body*>(context))(job);
    } catch (...) {
        job.fail(std::current_exception());
    }
}

// Takes tasks until none is left. The per-thread state is made on the first task this
// thread takes, so a thread that gets no task never makes one. A task that throws is
// recorded and the thread goes on with the next one.
template <class MakeState, class OnRange>
void drain(JobControl& job, std::size_t n, MakeState& make_state, OnRange& on_range) {
    using State = std::decay_t<std::invoke_result_t<MakeState&>>;
    std::optional<State> state;
    std::size_t task = 0;
    while (job.claim(task)) {
        const Range range = task_range(n, task);
        if (range.begin == range.end) continue;
        try {
            if (!state) state.emplace(make_state());
            on_range(*state, range, task);
        } catch (...) {
            job.fail(std::current_exception());
        }
    }
}

template <class MakeState, class OnRange>
void run_ranges(std::size_t n, MakeState& make_state, OnRange& on_range) {
    auto body = [&](JobControl& job) { drain(job, n, make_state, on_range); };
    run_job(task_count(n), &invoke_body<decltype(body)>, &body);
}

// The sum of [begin, end) grouped by the fixed halving; leaf(b, e) sums one leaf.
template <class Leaf>
double tree_sum(std::size_t begin, std::size_t end, Leaf& leaf) {
    if (end - begin <= kSumGrain) return leaf(begin, end);
    const std::size_t mid = begin + (end - begin) / 2;
    const double left = tree_sum(begin, mid, leaf);
    return left + tree_sum(mid, end, leaf);
}

template <class MakeState, class LeafOfState>
double sum_leaves(std::size_t n, MakeState& make_state, LeafOfState& leaf_of_state) {
    // Empty tasks leave their entry at -0.0, the sum of an empty leaf (n == 0).
    double task_sums[std::size_t{1} << kMaxTaskDepth];
    const std::size_t tasks = task_count(n);
    for (std::size_t t = 0; t < tasks; ++t) task_sums[t] = -0.0;
    auto on_range = [&](auto& state, Range range, std::size_t task) {
        auto leaf = [&](std::size_t b, std::size_t e) -> double { return leaf_of_state(state, b, e); };
        task_sums[task] = tree_sum(range.begin, range.end, leaf);
    };
    run_ranges(n, make_state, on_range);
    return combine_task_sums(n, task_sums);
}

struct NoState {};

template <class F>
struct FunctorRef {
    F* f;
    double operator()(std::size_t i) const { return (*f)(i); }
};

}  // namespace detail

// f(begin, end) once per chunk; the chunks are disjoint, non-empty, cover [0, n), and
// their boundaries depend on n alone. Per-chunk setup (scratch buffers) goes in f.
template <class F>
void parallel_for_chunks(std::size_t n, F&& f) {
    auto make_state = [] { return detail::NoState{}; };
    auto on_range = [&](detail::NoState&, detail::Range range, std::size_t) { f(range.begin, range.end); };
    detail::run_ranges(n, make_state, on_range);
}

// make_term() runs at most once per thread per job, on that thread, and returns a term
// functor term(i) -> double that may keep scratch of its own (it is never shared
// between threads). out[i] = term(i).
template <class MakeTerm>
void parallel_map_with(std::size_t n, double* out, MakeTerm&& make_term) {
    auto on_range = [&](auto& term, detail::Range range, std::size_t) {
        for (std::size_t i = range.begin; i < range.end; ++i) out[i] = term(i);
    };
    detail::run_ranges(n, make_term, on_range);
}

// out[i] = f(i) for i in [0, n).
template <class F>
void parallel_map(std::size_t n, double* out, F&& f) {
    using Fn = std::remove_reference_t<F>;
    auto make_term = [&] { return detail::FunctorRef<Fn>{&f}; };
    parallel_map_with(n, out, make_term);
}

// The sum of term(i), with term functors made as in parallel_map_with.
template <class MakeTerm>
double parallel_sum_with(std::size_t n, MakeTerm&& make_term) {
    auto leaf_of_state = [](auto& term, std::size_t begin, std::size_t end) -> double {
        double sum = -0.0;
        for (std::size_t i = begin; i < end; ++i) sum += term(i);
        return sum;
    };
    return detail::sum_leaves(n, make_term, leaf_of_state);
}

// The sum of f(i) for i in [0, n), grouped as described at the top of this file.
template <class F>
double parallel_sum(std::size_t n, F&& f) {
    using Fn = std::remove_reference_t<F>;
    auto make_term = [&] { return detail::FunctorRef<Fn>{&f}; };
    return parallel_sum_with(n, make_term);
}

// The sum over [0, n) where leaf(begin, end) -> double returns the sum of one leaf of the
// tree (at most kSumGrain indexes); for the documented grouping it sums its indexes in
// increasing order starting from -0.0.
template <class F>
double parallel_sum_chunks(std::size_t n, F&& leaf) {
    auto make_state = [] { return detail::NoState{}; };
    auto leaf_of_state = [&](detail::NoState&, std::size_t begin, std::size_t end) -> double {
        return leaf(begin, end);
    };
    return detail::sum_leaves(n, make_state, leaf_of_state);
}

}  // namespace velmarquist::info
