// The jobs of worker_pool.hpp: chunks, tasks and sums as claims of one job, and the
// caller's WorkerLimit.
#include "pool/worker_pool.hpp"

#include <array>
#include <exception>
#include <utility>

#include "pool/job_control.hpp"
#include "pool/worker_threads.hpp"

namespace velmarquist::pool {
namespace {

using detail::JobBody;
using detail::JobControl;
using detail::Seat;
using detail::WorkerPool;

// The caller's WorkerLimit: the threads, the caller's own included, that the jobs it
// submits may run on (0: every worker and the caller).
constinit thread_local unsigned tls_worker_limit = 0;

// The job of a caller under a WorkerLimit: workers of a lane at or past `workers`
// leave it at once, and the others and the caller claim every task.
struct LimitedJob {
    JobBody body;
    void* context;
    unsigned workers;

    static void run(void* limited, JobControl& job, const Seat& seat) noexcept {
        const LimitedJob& l = *static_cast<const LimitedJob*>(limited);
        if (seat.lane < l.workers || seat.caller != nullptr) l.body(l.context, job, seat);
    }
};

// Runs the job on the pool (or inline, see worker_pool.hpp) and returns when every
// thread has left it; then rethrows the first failure, or Interrupted.
// A single task runs inline: the caller would claim it itself.
void run_job(std::size_t tasks, JobBody body, void* context) {
    WorkerPool& pool = WorkerPool::instance();
    const unsigned threads = pool.configured_threads();
    // A limit of n threads leaves the caller n - 1 workers. Under a limit of 1 the caller
    // runs every task and polls between them, as it does beside workers, but without the
    // pool: its workers stay free for another caller's job.
    LimitedJob limited{body, context, tls_worker_limit == 0 ? threads : tls_worker_limit - 1};
    const bool is_limited = limited.workers < threads;
    JobControl job(tasks, (is_limited ? limited.workers : threads) + 1);
    if (tasks > 1 && threads != 0) {
        if (is_limited && limited.workers == 0) {
            if (pool.execute_alone(job, body, context)) return;
        } else if (pool.execute(job, is_limited ? &LimitedJob::run : body, is_limited ? &limited : context)) {
            return;
        }
    }
    body(context, job, Seat{});
    if (job.error()) std::rethrow_exception(job.error());
}

// A job over the tasks of [0, n): on_task(task, range) for each non-empty task. A task
// that throws is recorded and its thread goes on with the next one.
template <class OnTask>
void run_tasks(const TaskRanges& tasks, OnTask& on_task) {
    auto body = [](void* context, JobControl& job, const Seat& seat) noexcept {
        auto& [ranges, on] = *static_cast<std::pair<const TaskRanges*, OnTask*>*>(context);
        std::size_t task = 0;
        while (job.claim(seat, task)) {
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
    auto body = [](void* context, JobControl& job, const Seat& seat) noexcept {
        OnTask& on = *static_cast<OnTask*>(context);
        std::size_t task = 0;
        while (job.claim(seat, task)) {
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

void configure_global_pool(unsigned threads) { WorkerPool::instance().configure(threads); }

WorkerLimit::WorkerLimit(unsigned threads) noexcept : previous_(tls_worker_limit) { tls_worker_limit = threads; }
WorkerLimit::~WorkerLimit() { tls_worker_limit = previous_; }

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
