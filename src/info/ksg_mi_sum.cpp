// mi_marginal_sum of ksg_sums.hpp.
#include <utility>

#include "common/index_type.hpp"
#include "info/ksg_sum_parts.hpp"
#include "info/ksg_sums.hpp"

namespace velmarquist::info {

namespace {

// The joint tree is built and gone before the marginals are sorted: each sorted
// marginal lives only while its windows are counted (and its entropy estimated),
// beside the radii and the counts (marginal_pair_counts).
template <class Item>
MarginalSums marginal_sums(SampleView x, SampleView y, std::uint64_t k, bool entropies) {
    MarginalSums out;
    const LargeArray<double> radii = joint_radii<2>({x, y}, k);
    const auto [n_x, n_y] = marginal_pair_counts<Item>(x, y, radii.get(), k, entropies ? &out.h_x : nullptr,
                                                       entropies ? &out.h_y : nullptr);
    out.sum = marginal_sum(n_x, n_y, x.size());
    return out;
}

// Below kPiecedSortMin values, where each marginal is sorted whole by one task, a
// call is a chain of jobs of tens of microseconds each, and the workers idle between
// the few long tasks of one and the start of the next. So the work that does not
// wait for the other runs in one job: the radius pass beside both sorts (the pass's
// many chunks keep the workers busy around the two sort tasks, listed first so that
// they start first), then both marginals' window counts. The tree, the sorted
// marginals and the counts are the same as marginal_sums', and so is the sum.
template <class Item>
MarginalSums small_marginal_sums(SampleView x, SampleView y, std::uint64_t k, bool entropies) {
    const std::size_t n = x.size();
    MarginalSums out;
    const LargeArray<double> radii = LargeArray<double>::uninitialised(n);
    neighbours::SortedIndexBuild<Item> build_x(x, kMarginalNanMessage);
    neighbours::SortedIndexBuild<Item> build_y(y, kMarginalNanMessage);
    {
        const neighbours::KdTree<2> joint = tree_of<2>({x, y});
        pool::ChunkedPass radius(n, radius_chunks<2>(joint, k, radii.get()));
        pool::build_side_by_side({&build_x, &build_y, &radius});
    }
    neighbours::SortedIndex<Item> sorted_x = build_x.take();
    neighbours::SortedIndex<Item> sorted_y = build_y.take();
    const LargeArray<Item> n_x = LargeArray<Item>::uninitialised(n);
    const LargeArray<Item> n_y = LargeArray<Item>::uninitialised(n);
    pool::ChunkedPass count_x(n, WindowChunk<Item>{&sorted_x, radii.get(), n_x.get()});
    pool::ChunkedPass count_y(n, WindowChunk<Item>{&sorted_y, radii.get(), n_y.get()});
    pool::build_side_by_side({&count_x, &count_y});
    if (entropies) {
        out.h_x = entropy_estimate_1d(std::move(sorted_x), k);
        out.h_y = entropy_estimate_1d(std::move(sorted_y), k);
    }
    out.sum = marginal_sum(n_x, n_y, n);
    return out;
}

}  // namespace

MarginalSums mi_marginal_sum(SampleView x, SampleView y, std::uint64_t k, bool entropies) {
    return with_index_type(x.size(), [&](auto item) {
        using Item = decltype(item);
        if (x.size() < neighbours::kPiecedSortMin) return small_marginal_sums<Item>(x, y, k, entropies);
        return marginal_sums<Item>(x, y, k, entropies);
    });
}

}  // namespace velmarquist::info
