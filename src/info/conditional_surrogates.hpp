// The estimates of a conditional surrogate batch (surrogate_batch.hpp), with what the
// surrogates share found once: each reorders x's rows only, so z's tree, and every
// sample's neighbours in the joined y and z, are the same for all of them.
//
//     batch = ConditionalSurrogates(y, z, k, surrogates)   # on the pool; inputs validated, 1 <= k < n
//     batch.estimate(x) -> Estimate            # == conditional_mutual_info(x, y, z, k, False)
//                                              #    bit for bit; on the calling thread alone
//
// The k-th joint distance of sample i: its neighbours in (y, z) are visited nearest first
// (neighbour_lists.hpp), keeping the k smallest joint distances max(d_x, d_yz). The joint
// distance is never below d_yz, so the visit stops at the first neighbour whose d_yz is at
// or past the k-th kept, which is then the exact k-th joint distance, floored as the
// radius pass floors it into eps_i. The counts n_z, n_xz and n_yz within eps_i are the
// single call's one walk of z's tree (multivariate_side_counts.hpp), over the tree built
// once, and their sum is the single call's conditional_sum: every count and every bit is
// the single call's.
//
// A list holds kListEntriesPerK * k entries (or every other row). A sample whose
// list runs out before its visit can stop has its k-th distance found by brute force over
// every row or, in a surrogate with more such samples than brute forces are worth, by the
// surrogate's own joint tree, as the single call finds it. A z of one column (the single
// call's own pass over z sorted costs less than the visits), a small batch, and lists that
// would take more than kListBytes (n past about 7e4 at k = 10) leave every surrogate to
// the single call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/result.hpp"
#include "info/multivariate.hpp"

namespace velmarquist::info {

class ConditionalSurrogates {
public:
    // Bytes of neighbour lists a batch may hold (12 bytes an entry), and the entries of a
    // list per unit of k: at n = 1000, k = 10 and z of 3 columns a visit reads about 36
    // entries, and 1 in 100 more than 160; lists of 16k or 32k entries cost more to build
    // than the brute forces and joint trees they save (measured at n = 1000 to 1e4).
    static constexpr std::size_t kListBytes = std::size_t{64} << 20;
    static constexpr std::size_t kListEntriesPerK = 8;
    // Fewest surrogates in a batch for which the lists are built: building them takes
    // about the time of five single calls.
    static constexpr std::size_t kFewestSurrogates = 16;

    // For a batch of `surrogates` estimates.
    ConditionalSurrogates(Columns y, Columns z, std::uint64_t k, std::size_t surrogates);
    ~ConditionalSurrogates();

    Result<Estimate> estimate(Columns x) const;

    // What the batch holds for every surrogate, by the dimension of z's tree.
    class Shared;

private:
    Columns y_;
    Columns z_;
    std::uint64_t k_;
    std::unique_ptr<const Shared> shared_;   // null: every surrogate is the single call
};

}  // namespace velmarquist::info
