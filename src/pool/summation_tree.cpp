// Task depth and task ranges of the summation tree (summation_tree.hpp).
#include "pool/summation_tree.hpp"

namespace velmarquist::pool {

// Sizes at one depth of the halving differ by at most one, so the ceiling of n / 2^d
// bounds them all.
unsigned task_depth(std::size_t n) noexcept {
    unsigned depth = 0;
    while (depth < kMaxTaskDepth) {
        const std::size_t largest = (n >> depth) + (((n & ((std::size_t{1} << depth) - 1)) != 0) ? 1 : 0);
        if (largest <= kSumGrain) break;
        ++depth;
    }
    return depth;
}

void split_into_tasks(std::size_t n, TaskRanges& out) noexcept {
    const unsigned depth = task_depth(n);
    out.count = std::size_t{1} << depth;
    for (std::size_t t = 0; t < out.count; ++t) out.ranges[t] = Range{};
    auto record = [&out](std::size_t begin, std::size_t end, std::size_t task) {
        out.ranges[task] = Range{begin, end};
        return 0.0;
    };
    fold(0, n, depth, 0, record);
}

}  // namespace velmarquist::pool
