// The fixed summation tree of the worker pool, and the tasks that cover it.
//
//     def fold(lo, hi, depth, first, node):     # the tree over [lo, hi), cut at `depth`
//         if hi - lo <= kSumGrain or depth == 0:
//             return node(lo, hi, first)         # a leaf, or a node where the cut falls
//         mid = lo + (hi - lo) // 2
//         return fold(lo, mid, depth - 1, first, node) + fold(mid, hi, depth - 1, first + 2**(depth - 1), node)
//
//     sum over [lo, hi)  = fold(lo, hi, kUncut, _, leaf_sum)
//     task_depth(n)      = the first depth whose nodes are all leaves, at most kMaxTaskDepth
//     tasks of [0, n)    = the 2**task_depth(n) nodes at that depth, numbered left to right
//                          (`first`); a leaf above it is its first task, the others are empty
//     sum over [0, n)    = fold(0, n, task_depth(n), 0, lambda lo, hi, t: sum of task t)
//
// So the grouping of every addition depends on n alone, never on which thread summed
// which task. Plain arithmetic: no threads here.
#pragma once

#include <array>
#include <cstddef>

namespace velmarquist::pool {

// A leaf of the tree holds at most this many indexes.
inline constexpr std::size_t kSumGrain = 256;

// Tasks are the nodes at this depth at most, so a job has at most 1024 tasks.
inline constexpr unsigned kMaxTaskDepth = 10;
inline constexpr std::size_t kMaxTasks = std::size_t{1} << kMaxTaskDepth;

// A depth the halving never reaches (n < 2^64 leaves it within 56 levels of the root).
inline constexpr unsigned kUncut = 63;

struct Range {
    std::size_t begin = 0;
    std::size_t end = 0;
};

unsigned task_depth(std::size_t n) noexcept;

template <class Node>
double fold(std::size_t begin, std::size_t end, unsigned depth, std::size_t first, Node& node) {
    if (end - begin <= kSumGrain || depth == 0) return node(begin, end, first);
    const std::size_t mid = begin + (end - begin) / 2;
    const double left = fold(begin, mid, depth - 1, first, node);
    return left + fold(mid, end, depth - 1, first + (std::size_t{1} << (depth - 1)), node);
}

// The tasks of a job over [0, n): their count and each one's range (empty past the
// first task under a shallow leaf).
struct TaskRanges {
    std::size_t count = 0;
    std::array<Range, kMaxTasks> ranges;
};
void split_into_tasks(std::size_t n, TaskRanges& out) noexcept;

}  // namespace velmarquist::pool
