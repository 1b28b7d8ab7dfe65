// The checks every info estimator applies to its converted arguments, and the NaN
// refusal that follows them.
//
//     def validate_sample(x, k, wording=PLURAL):       # kl_h (plural), kl_s (singular)
//     def validate_pair(x, y, k):                      # ksg_mi
//     def validate_triple(x, y, z, k):                 # ksg_cmi, ksg_ii
//         # first failure wins, in this order:
//         if lengths differ: return "x and y must have same length"
//                                 # or "x, y and z must have same length"
//         if n == 0:         return "arrays must be non-empty"   # "array ..." for kl_s
//         if not 1 <= k < n: return "k must satisfy 1 ≤ k < n (got k=<k>, n=<n>)"
//         return ok
//
//     def refuse_nan(v, name):   # raises InternalError(f"{name} contains NaN")
//
//     def validate_columns(samples, k):       # the multivariate estimators (multivariate.hpp)
//         for each sample: no columns -> "<name> must have at least one column"
//         lengths differ -> the pair or triple message above
//         n == 0, k range -> as above
//         more than 64 columns in all -> "x has 70 columns; at most 64 are supported"
//                                        # or "x, y and z have 70 columns together; ..."
//         for each sample, column by column: "<name> contains NaN or infinity"
//
// The checks return an EstimationError (ValueError at the boundary) and touch no
// sample value; refuse_nan reads every value and is meant to run after them, one
// sample at a time in parameter order (x, then y, then z).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "common/sample_view.hpp"

namespace velmarquist::info {

// kl_s alone says "array must be non-empty"; every other estimator says "arrays".
enum class EmptyWording { plural, singular };

// The text of the k range failure: "k must satisfy 1 ≤ k < n (got k=<k>, n=<n>)",
// both numbers in plain decimal, ≤ being U+2264 (UTF-8).
std::string k_range_message(std::uint64_t k, std::uint64_t n);
// The same with k as written by the caller (a negative or huge integer).
std::string k_range_message(std::string_view k, std::uint64_t n);

// 1 <= k < n, or the k range failure.
Check check_k_range(std::uint64_t k, std::size_t n);

Check validate_sample(SampleView x, std::uint64_t k, EmptyWording wording = EmptyWording::plural);
Check validate_pair(SampleView x, SampleView y, std::uint64_t k);
Check validate_triple(SampleView x, SampleView y, SampleView z, std::uint64_t k);

// Throws InternalError "<name> contains NaN" if any value of v is NaN, whatever the
// size of v. Infinities pass.
void refuse_nan(SampleView v, const char* name);

// A sample of several columns and the parameter name its messages use.
struct NamedColumns {
    const char* name;
    std::span<const SampleView> columns;
};

// The most columns the multivariate estimators take in all (their joint space).
std::size_t max_joint_columns() noexcept;

// The checks of the multivariate estimators, for one, two or three samples (x, y, z
// in that order); the only one that reads values comes last.
Check validate_columns(std::span<const NamedColumns> samples, std::uint64_t k);

// refuse_nan(x, "x")'s message, for the one-sample estimators: their sort of x reads
// every value anyway and refuses NaN with it, which saves a pass over the sample.
inline constexpr const char* kXNanMessage = "x contains NaN";

}  // namespace velmarquist::info
