// Kraskov-Stoegbauer-Grassberger estimates of mutual, conditional mutual and
// interaction information, in nats.
//
//     def ksg_mi(x, y, k, normalize) -> float:
//         validate_pair(x, y, k)            # ValueError: lengths, "arrays must be non-empty", k range
//         refuse_nan(x, "x"); refuse_nan(y, "y")       # InternalError "x contains NaN" ...
//         eps_i = max(kth distance of (x_i, y_i) in the XY plane, 1e-7)
//         S = sum over i of psi(n_x(i) + 1) + psi(n_y(i) + 1)   # counts strictly inside eps_i
//         I = max((psi(k) + psi(n)) - S / n, 0)                 # NaN -> 0.0
//         if normalize: I = capped(I, sqrt(H(x) * H(y)))        # H as kl_h(., k)
//         return I
//
//     def ksg_cmi(x, y, z, k, normalize) -> float:
//         validate_triple(x, y, z, k); refuse_nan(x, "x"); refuse_nan(y, "y"); refuse_nan(z, "z")
//         eps_i = max(kth distance of (x_i, y_i, z_i), 1e-7)
//         S = sum over i of (psi(n_z + 1) - psi(n_xz + 1)) - psi(n_yz + 1)
//         I = max(S / n + psi(k), 0)
//         if normalize: I = capped(I, sqrt((H(y, z) - H(z)) * (H(x, z) - H(z))))
//         return I
//
//     def ksg_ii(x, y, z, k, normalize) -> float:
//         validate_triple(...); refuse_nan(x, y, z in that order)
//         MI = (psi(k) + psi(n)) - S1 / n      # S1 as in ksg_mi, not clamped
//         CMI = S2 / n + psi(k)                # S2 as in ksg_cmi, not clamped
//         II = CMI - MI
//         if normalize: d = |MI| + |CMI|; return 0.0 if d < 1e-10 else II / d
//         return II
//
//     capped(I, D) = min(I / D, 1) if D >= 1e-10 and D is finite else I
//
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
