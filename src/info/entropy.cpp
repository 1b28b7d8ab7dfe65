// The Kozachenko-Leonenko entropy estimate and its per-sample terms.
//
//     def kl_h(x, k) -> float              # ValueError texts from validation; InternalError on NaN
//         return entropy_estimate_1d(x, k)
//     def entropy_estimate_1d(index, k) -> float:
//         terms[items[p]] = log(max(d_p, 1e-7)) for every sorted position p
//         return (sum(terms, start=-0.0) / n) + ((digamma(n) - digamma(k)) + LN2)
//     def kl_s(x, k) -> DoubleBuffer       # same raises; out[items[p]] = log(max(d_p, 1e-7)) + w
#include "info/entropy.hpp"

#include <cmath>
#include <memory>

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

}  // namespace

template <class Item>
double entropy_estimate_1d(const SortedIndex<Item>& index, std::uint64_t k) {
    const std::size_t n = index.size();
    // Distances come out in sorted order, but the sum runs in index order: each term
    // is scattered to its sample's slot first. The grouping of the sum is observable.
    const std::unique_ptr<double[]> terms(new double[n]);
    const Item* items = index.items().data();
    index.for_each_kth_distance(k, [&](std::size_t p, double d) { terms[items[p]] = log_distance(d); });
    double sum = -0.0;
    for (std::size_t i = 0; i < n; ++i) sum = sum + terms[i];
    return (sum / static_cast<double>(n)) + offset(k, n);
}

template double entropy_estimate_1d(const SortedIndex<std::uint32_t>&, std::uint64_t);
template double entropy_estimate_1d(const SortedIndex<std::uint64_t>&, std::uint64_t);

double entropy_estimate_1d(SampleView values, std::uint64_t k) {
    return with_sorted_index(values, unrefused_nan_message,
                             [k](const auto& index) { return entropy_estimate_1d(index, k); });
}

Result<double> kl_h(SampleView x, std::uint64_t k) {
    if (Check c = validate_sample(x, k); !c) return EstimationError{c.error()};
    refuse_nan(x, "x");
    return entropy_estimate_1d(x, k);
}

Result<DoubleBuffer> kl_s(SampleView x, std::uint64_t k) {
    if (Check c = validate_sample(x, k, EmptyWording::singular); !c) return EstimationError{c.error()};
    refuse_nan(x, "x");
    const std::size_t n = x.size();
    const double w = offset(k, n);
    return with_sorted_index(x, unrefused_nan_message, [&](const auto& index) {
        // Allocated once the sort's scratch is gone, so the call's peak is the sort's.
        DoubleBuffer terms = DoubleBuffer::uninitialised(n);
        double* out = terms.data.get();
        const auto* items = index.items().data();
        // The logarithm first, then the offset: ln(max(d, 1e-7)) + w.
        index.for_each_kth_distance(k, [&](std::size_t p, double d) { out[items[p]] = log_distance(d) + w; });
        return terms;
    });
}

}  // namespace velmarquist::info
