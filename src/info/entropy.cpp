// The Kozachenko-Leonenko entropy estimate and its per-sample terms.
//
//     def kl_h(x, k) -> float              # ValueError texts from validation
//         index = SortedIndex(x)               # InternalError "x contains NaN" from the sort
//         return entropy_estimate_1d(index, k)
//     def entropy_estimate_1d(index, k) -> float:
//         terms[items[p]] = log(max(d_p, 1e-7)) for every sorted position p
//         return (sum(terms, start=-0.0) / n) + ((digamma(n) - digamma(k)) + LN2)
//     def kl_s(x, k) -> DoubleBuffer       # same raises; out[items[p]] = log(max(d_p, 1e-7)) + w
#include "info/entropy.hpp"

#include <cmath>

#include "common/large_array.hpp"
#include "info/digamma.hpp"
#include "info/validation.hpp"

namespace velmarquist::info {

namespace {

// ln of the volume of the unit ball of the maximum norm in one dimension (length 2).
constexpr double ln_2 = 0.6931471805599453;
// Distances below this are taken as this before their logarithm.
constexpr double distance_floor = 1e-7;

constexpr const char* unrefused_nan_message = "entropy estimate of a sample that contains NaN";

// ln(max(d, 1e-7)); a NaN d counts as below the floor.
inline double log_distance(double d) { return std::log(d > distance_floor ? d : distance_floor); }

// (psi(n) - psi(k)) + ln 2; psi(k) is evaluated first.
double offset(std::uint64_t k, std::size_t n) {
    const double psi_k = digamma(static_cast<double>(k));
    const double psi_n = digamma(static_cast<double>(n));
    return (psi_n - psi_k) + ln_2;
}

// Sorted positions ahead of the current one whose scattered slot is prefetched: past
// the caches, the stores to random slots would otherwise miss one after another.
constexpr std::size_t scatter_ahead = 64;

// out[items[p]] = term(d_p) for every sorted position p, d_p its k-th neighbour distance.
template <class Item, class Term>
void scatter_terms(const neighbours::SortedIndex<Item>& index, std::uint64_t k, double* out, Term term) {
    const std::size_t n = index.size();
    const Item* items = index.items().data();
    index.for_each_kth_distance(k, [&](std::size_t p, double d) {
        if (p + scatter_ahead < n) __builtin_prefetch(out + items[p + scatter_ahead], 1);
        out[items[p]] = term(d);
    });
}

}  // namespace

template <class Item>
double entropy_estimate_1d(const neighbours::SortedIndex<Item>& index, std::uint64_t k) {
    const std::size_t n = index.size();
    // Distances come out in sorted order, but the sum runs in index order: each term
    // is scattered to its sample's slot first. The grouping of the sum is observable.
    const LargeArray<double> terms = LargeArray<double>::uninitialised(n);
    scatter_terms(index, k, terms.get(), log_distance);
    double sum = -0.0;
    for (std::size_t i = 0; i < n; ++i) sum = sum + terms[i];
    return (sum / static_cast<double>(n)) + offset(k, n);
}

template double entropy_estimate_1d(const neighbours::SortedIndex<std::uint32_t>&, std::uint64_t);
template double entropy_estimate_1d(const neighbours::SortedIndex<std::uint64_t>&, std::uint64_t);

double entropy_estimate_1d(SampleView values, std::uint64_t k) {
    return neighbours::with_sorted_index(values, unrefused_nan_message,
                             [k](const auto& index) { return entropy_estimate_1d(index, k); });
}

Result<double> kl_h(SampleView x, std::uint64_t k) {
    if (Check c = validate_sample(x, k); !c) return c.failure();
    return neighbours::with_sorted_index(x, x_nan_message, [k](const auto& index) { return entropy_estimate_1d(index, k); });
}

Result<DoubleBuffer> kl_s(SampleView x, std::uint64_t k) {
    if (Check c = validate_sample(x, k, EmptyWording::singular); !c) return c.failure();
    const std::size_t n = x.size();
    const double w = offset(k, n);
    return neighbours::with_sorted_index(x, x_nan_message, [&](const auto& index) {
        // Allocated once the sort's scratch is gone, so the call's peak is the sort's.
        DoubleBuffer terms = DoubleBuffer::uninitialised(n);
        // The logarithm first, then the offset: ln(max(d, 1e-7)) + w.
        scatter_terms(index, k, terms.data.get(), [w](double d) { return log_distance(d) + w; });
        return terms;
    });
}

}  // namespace velmarquist::info
