// The digamma sums of the KSG estimators (and, on request, the entropies their sorted
// marginals and trees give for free), each built by per-sample passes that build and
// release their own indexes and sorted marginals. Inputs have passed validation (equal lengths n,
// 1 <= k < n) and the NaN refusal.
//
//     def mi_marginal_sum(x, y, k, entropies) -> (S, H_X, H_Y):
//         eps = radius_pass(XY tree, k)                          # eps[i], sample order
//         S = sum over i of psi(n_x(i) + 1) + psi(n_y(i) + 1)
//             # n_x(i) = neighbours(window_count_at(sorted x, x[i], eps[i])), n_y likewise
//         if entropies: H_X, H_Y = kl_h(x, k), kl_h(y, k) over the sorted marginals (else NaN)
//
//     def cmi_conditional_sum(x, y, z, k, entropies) -> (S, H_XZ, H_YZ, H_Z):
//         eps = radius_pass(XYZ tree, k)
//         S = sum over i of (psi(n_z + 1) - psi(n_xz + 1)) - psi(n_yz + 1)
//             # n_xz(i) = neighbours(count of XZ points strictly within eps[i] of (x_i, z_i)),
//             # n_yz likewise in YZ, n_z = neighbours(window_count_at(sorted z, z[i], eps[i]))
//         if entropies: H_XZ, H_YZ = entropy_2d_estimate over the log radii of the XZ
//                       and YZ trees; H_Z = kl_h(z, k) over the sorted z (else NaN)
//
//     def interaction_sums(x, y, z, k) -> (S_MI, S_CMI):
//         the S of mi_marginal_sum(x, y, k) and of cmi_conditional_sum(x, y, z, k), bit
//         for bit, with each sample sorted once and both joint trees built side by side
//
// psi(m + 1) is digamma_of_count(m), neighbours() and entropy_2d_estimate are in
// ksg_formulas.hpp, radius_pass and log_radius_pass in ksg_radius.hpp. The sums are
// parallel sums with the pool's fixed grouping over sample order; the entropies sum
// their log terms in sample order on the calling thread. Each sample is sorted once.
#pragma once

#include <cstdint>
#include <limits>

#include "common/sample_view.hpp"

namespace velmarquist::info {

// An entropy the caller did not ask for.
inline constexpr double kNotAsked = std::numeric_limits<double>::quiet_NaN();

struct MarginalSums {
    double sum = 0.0;
    double h_x = kNotAsked;
    double h_y = kNotAsked;
};

MarginalSums mi_marginal_sum(SampleView x, SampleView y, std::uint64_t k, bool entropies);

struct ConditionalSums {
    double sum = 0.0;
    double h_xz = kNotAsked;
    double h_yz = kNotAsked;
    double h_z = kNotAsked;
};

ConditionalSums cmi_conditional_sum(SampleView x, SampleView y, SampleView z, std::uint64_t k, bool entropies);

struct InteractionSums {
    double mi_sum = 0.0;
    double cmi_sum = 0.0;
};

InteractionSums interaction_sums(SampleView x, SampleView y, SampleView z, std::uint64_t k);

}  // namespace velmarquist::info
