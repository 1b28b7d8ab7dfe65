// The MI surrogates of one column of x against one column of y, reusing what the
// reorderings of x leave unchanged.
//
//     batch = MiPairSurrogates(x, y, k)        # validated samples, 1 <= k < n <= 2**32 - 1
//     batch.estimate(order) -> float | None
//         mutual_info([x[order]], [y], k, False).value, bit for bit, when order is a
//         permutation of range(n); None otherwise (the caller estimates it whole)
//
// x[order] holds the values of x, so its sorted values are x's, and the sorted
// position of x[order][i] is that of x[order[i]]: both marginals are sorted once, in
// the constructor, and each surrogate's sorted x is a relabelling in O(n). The joint
// k-th distances come from a grid over the rank cells of both marginals
// (neighbours/rank_grid.hpp), whose cells' edges are fixed by the sorted values and
// so also built once; where the grid would compare too many points (x[order] and y
// far from independent, long runs of ties) the surrogate's joint k-d tree gives them,
// the same distances. The counts are ksg_mi's window counts over the same sorted
// values and the sum is marginal_sum's, so the value is the single call's bits.
// estimate() runs whole on the calling thread (inside a pool task); it may be called
// from several threads at once, each taking one estimate's arrays from a shelf that
// holds at most as many as there have been threads in estimate() at once.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "common/sample_view.hpp"
#include "info/ksg_formulas.hpp"
#include "info/surrogate_batch.hpp"
#include "neighbours/rank_grid.hpp"

namespace velmarquist::info {

class MiPairSurrogates {
public:
    MiPairSurrogates(SampleView x, SampleView y, std::uint64_t k);
    ~MiPairSurrogates();

    std::optional<double> estimate(const OrderView& order) const;

private:
    struct Scratch;
    std::unique_ptr<Scratch> take_scratch() const;
    void put_back(std::unique_ptr<Scratch> scratch) const;
    std::optional<double> estimate_with(const OrderView& order, Scratch& scratch) const;

    std::size_t n_;
    std::uint64_t k_;
    std::vector<double> sorted_x_, sorted_y_;
    std::vector<std::uint32_t> x_at_, y_at_;   // the sample at each sorted position
    std::vector<double> x_, y_;                // the samples, contiguous
    std::vector<std::uint32_t> x_column_;      // grid column of each sample of x
    std::vector<std::uint32_t> y_row_;         // grid row of each sample of y
    std::optional<neighbours::GridAxis> x_axis_, y_axis_;
    CountDigamma psi_;
    // One estimate's arrays per thread that has run one, reused by the next surrogate.
    mutable std::mutex shelf_mutex_;
    mutable std::vector<std::unique_ptr<Scratch>> shelf_;
};

}  // namespace velmarquist::info
