// The fixed summation tree of the worker pool, and how a job's tasks cover it.
//
//     task_count(n)          -> 2**depth, depth = min(first depth whose nodes are all leaves, kMaxTaskDepth)
//     task_range(n, t)       -> [begin, end) of task t (empty when t is not the first task under a leaf)
//     combine_task_sums(n, s) -> the top of the tree: tree(0, n) with s[t] standing for task t's subtree
//
// The tree: [lo, hi) is a leaf when hi - lo <= kSumGrain, else it splits at
// lo + (hi - lo) / 2 into a left and a right child, and sums to left + right.
#include "info/worker_pool.hpp"

namespace velmarquist::info {
namespace detail {
namespace {

// The depth of a job's tasks: where every node of the halving tree is a leaf (sizes at
// one depth differ by at most one, so the ceiling of n / 2^d bounds them all), or
// kMaxTaskDepth.
unsigned task_depth(std::size_t n) noexcept {
    unsigned depth = 0;
    while (depth < kMaxTaskDepth) {
        const std::size_t largest = (n >> depth) + (((n & ((std::size_t{1} << depth) - 1)) != 0) ? 1 : 0);
        if (largest <= kSumGrain) break;
        ++depth;
    }
    return depth;
}

double combine(std::size_t begin, std::size_t end, unsigned depth, unsigned task_depth_of_job,
               std::size_t prefix, const double* task_sums) noexcept {
    if (end - begin <= kSumGrain || depth == task_depth_of_job) return task_sums[prefix << (task_depth_of_job - depth)];
    const std::size_t mid = begin + (end - begin) / 2;
    const double left = combine(begin, mid, depth + 1, task_depth_of_job, 2 * prefix, task_sums);
    return left + combine(mid, end, depth + 1, task_depth_of_job, 2 * prefix + 1, task_sums);
}

}  // namespace

std::size_t task_count(std::size_t n) noexcept { return std::size_t{1} << task_depth(n); }

Range task_range(std::size_t n, std::size_t task) noexcept {
    const unsigned depth = task_depth(n);
    std::size_t begin = 0;
    std::size_t end = n;
    for (unsigned level = 0; level < depth; ++level) {
        if (end - begin <= kSumGrain) {
            // A leaf above the task depth: it belongs to the first task beneath it.
            const std::size_t below = (std::size_t{1} << (depth - level)) - 1;
            if ((task & below) != 0) return {begin, begin};
            break;
        }
        const std::size_t mid = begin + (end - begin) / 2;
        if (((task >> (depth - 1 - level)) & 1) == 0) {
            end = mid;
        } else {
            begin = mid;
        }
    }
    return {begin, end};
}

double combine_task_sums(std::size_t n, const double* task_sums) noexcept {
    return combine(0, n, 0, task_depth(n), 0, task_sums);
}

}  // namespace detail
}  // namespace velmarquist::info
