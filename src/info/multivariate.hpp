// Estimators over samples of several columns, in nats: the Kozachenko-Leonenko
// entropy and the first KSG estimates of mutual and conditional mutual information,
// all under the maximum norm. The bodies of velmarquist_tools._native.
//
//     def entropy(x, k, local) -> Estimate:
//         validate_columns((x,), k)          # ValueError (validation.hpp)
//         if x has one column: kl_h(x, k), or kl_s(x, k) with local   # the same code
//         eps = radius_pass(tree over x, k)  # k-th neighbour distance, floored at 1e-7
//         H = (d * T) / n + ((psi(n) - psi(k)) + d ln 2),  T = sum of ln(eps_i) in sample order
//         local: [d * ln(eps_i) + ((psi(n) - psi(k)) + d ln 2) for i]
//
//     def mutual_info(x, y, k, local) -> Estimate:
//         validate_columns((x, y), k)
//         eps = radius_pass(tree over the columns of x and y, k)
//         n_x(i) = points of x's space strictly within eps_i of x_i, itself left out:
//                  window counts on the sorted column when x has one, tree counts otherwise
//         n_y likewise
//         I = (psi(k) + psi(n)) - S / n,  S = sum of psi(n_x + 1) + psi(n_y + 1)   # not clamped
//         local: [(psi(k) + psi(n)) - (psi(n_x(i) + 1) + psi(n_y(i) + 1)) for i]
//
//     def conditional_mutual_info(x, y, z, k, local) -> Estimate:
//         validate_columns((x, y, z), k)
//         eps = radius_pass(tree over x, y and z, k)
//         n_z in z's space, n_xz in the space of x's and z's columns, n_yz likewise:
//             all three in one walk of z's tree where z has at least three times the
//             columns of x and of y (multivariate_side_counts.hpp), else each in its own
//         I = S / n + psi(k),  S = sum of (psi(n_z + 1) - psi(n_xz + 1)) - psi(n_yz + 1)
//         local: [((psi(n_z + 1) - psi(n_xz + 1)) - psi(n_yz + 1)) + psi(k) for i]
//
// With one column per side the passes are ksg_mi's and ksg_cmi's own (ksg_sums.hpp),
// so the estimates are the bits of their raw estimates (of ksg_mi(x, y, k, false)
// and ksg_cmi(x, y, z, k, false) wherever those are not clamped to 0), and an entropy
// is kl_h's. The trees are the k-d tree of kd_tree.hpp in the dimension of each space
// (kd_dims.hpp); every count and distance is exact. Sums use the pool's fixed
// grouping, so every result is the same bits for any number of workers.
#pragma once

#include <cstdint>
#include <span>

#include "common/double_buffer.hpp"
#include "common/result.hpp"
#include "common/sample_view.hpp"

namespace velmarquist::info {

// The columns of one sample of n rows: column j is a view of n values.
using Columns = std::span<const SampleView>;

// The estimate, or with `local` the n per-sample terms (value unset).
struct Estimate {
    double value = 0.0;
    DoubleBuffer terms;
    bool local = false;
};

Result<Estimate> entropy(Columns x, std::uint64_t k, bool local);
Result<Estimate> mutual_info(Columns x, Columns y, std::uint64_t k, bool local);
Result<Estimate> conditional_mutual_info(Columns x, Columns y, Columns z, std::uint64_t k, bool local);

}  // namespace velmarquist::info
