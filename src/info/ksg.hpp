// Kraskov-Stoegbauer-Grassberger estimates of mutual, conditional mutual and
// interaction information, in nats.
//
//     def ksg_mi(x, y, k, normalize) -> float:
//         validate_pair(x, y, k)            # ValueError: lengths, "arrays must be non-empty", k range
//         refuse_nan(x, "x"); refuse_nan(y, "y")       # InternalError "x contains NaN" ...
//         S, H_X, H_Y = mi_marginal_sum(x, y, k, entropies=normalize)
//         I = clamped(mi_estimate(k, n, S))
//         if normalize: I = capped_normalisation(I, sqrt(H_X * H_Y))
//         return I
//
//     def ksg_cmi(x, y, z, k, normalize) -> float:
//         validate_triple(x, y, z, k); refuse_nan(x, "x"); refuse_nan(y, "y"); refuse_nan(z, "z")
//         S, H_XZ, H_YZ, H_Z = cmi_conditional_sum(x, y, z, k, entropies=normalize)
//         I = clamped(cmi_estimate(k, n, S))
//         if normalize: I = capped_normalisation(I, sqrt((H_YZ - H_Z) * (H_XZ - H_Z)))
//         return I
//
//     def ksg_ii(x, y, z, k, normalize) -> float:
//         validate_triple(...); refuse_nan(x, y, z in that order)
//         MI = mi_estimate(k, n, mi_marginal_sum(x, y, k).sum)           # not clamped
//         CMI = cmi_estimate(k, n, cmi_conditional_sum(x, y, z, k).sum)  # not clamped
//         II = CMI - MI
//         if normalize: return ii_normalisation(II, MI, CMI)
//         return II
//
// The sums and entropies are defined in ksg_sums.hpp, the formulas (mi_estimate,
// clamped, capped_normalisation, ...) in ksg_formulas.hpp, the checks and their
// messages in validation.hpp. A negative product under a root gives NaN, which
// capped_normalisation leaves unnormalised.
// Distances are maximum-norm; every count excludes the sample itself. Equal
// coordinates of any multiplicity are fine. Sums run on the worker pool with a
// fixed grouping, so every result is reproducible bit for bit.
#pragma once

#include <cstdint>

#include "common/result.hpp"
#include "common/sample_view.hpp"

namespace velmarquist::info {

Result<double> ksg_mi(SampleView x, SampleView y, std::uint64_t k, bool normalize);
Result<double> ksg_cmi(SampleView x, SampleView y, SampleView z, std::uint64_t k, bool normalize);
Result<double> ksg_ii(SampleView x, SampleView y, SampleView z, std::uint64_t k, bool normalize);

}  // namespace velmarquist::info
