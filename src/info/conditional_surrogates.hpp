// The estimates of a conditional surrogate batch (surrogate_batch.hpp), with what the
// surrogates share found once: each reorders x's rows only, so z's neighbourhoods, and y's
// distances within them, are the same for all of them.
//
//     batch = ConditionalSurrogates(y, z, k)   # on the pool; inputs validated, 1 <= k < n
//     batch.estimate(x) -> Estimate            # == conditional_mutual_info(x, y, z, k, False)
//                                              #    bit for bit; on the calling thread alone
//
// For each sample i, its neighbours in z are visited nearest first, keeping the k smallest
// joint distances max(d_x, d_y, d_z). The joint distance is never below d_z, so the visit
// stops at the first neighbour whose d_z is at or past the k-th kept: that k-th is the
// exact k-th joint distance, floored as the radius pass floors it into eps_i. The counts
// n_z, n_xz and n_yz are then taken over the visited prefix with d_z < eps_i, and summed
// by the single call's conditional_sum, so every count and every bit is the single call's.
//
// One column of z: the visit walks both ways along z sorted, and n_z is the single call's
// window count on that sorted z (ksg_windows.hpp). Several: the neighbour lists of
// neighbour_lists.hpp, of as many entries as kListBytes allows. A sample whose list runs
// out before the visit can stop is counted by brute force over every row; a surrogate
// with more such samples than a brute force is worth, or a batch whose lists would be too
// short to serve (n past about 1e5), is the single call itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "common/large_array.hpp"
#include "common/result.hpp"
#include "info/multivariate.hpp"
#include "info/neighbour_lists.hpp"
#include "neighbours/sorted_index.hpp"

namespace velmarquist::info {

class ConditionalSurrogates {
public:
    // Bytes of neighbour lists a batch may hold (20 bytes an entry).
    static constexpr std::size_t kListBytes = std::size_t{64} << 20;

    ConditionalSurrogates(Columns y, Columns z, std::uint64_t k);

    Result<Estimate> estimate(Columns x) const;

private:
    struct Counts;
    void sorted_counts(Columns x, Counts& counts) const;
    void list_counts(Columns x, Counts& counts) const;
    void brute_force_counts(const double* x_rows, std::size_t dx, std::size_t i, Counts& counts) const;

    Columns y_;
    Columns z_;
    std::uint64_t k_;
    std::size_t n_;
    // One column of z: z sorted, and y's rows in its order.
    std::optional<neighbours::SortedIndex<std::uint32_t>> sorted_;
    // Several: the lists, max(d_y, d_z) of each entry, and y's and z's rows for the brute force.
    std::optional<NeighbourLists> lists_;
    LargeArray<double> yz_distances_;
    LargeArray<double> y_rows_;
    LargeArray<double> z_rows_;
};

}  // namespace velmarquist::info
