// The forms in which the KSG passes read their samples.
//
//     class ContiguousSample(sample):        # the values in index order, contiguous
//         data() -> pointer to n float64     # the caller's memory when already contiguous
//
//     class SortedMarginal(sample):          # sample must not hold NaN
//         values() -> the n values, ascending
//
//     class WindowCounter(marginal):         # one per thread and run of queries
//         count(centre, eps) -> int:
//             lo = centre - eps; hi = centre + eps          # each rounded to float64
//             return 0 if not lo < hi else len([v for v in values() if lo < v < hi])
//
// A counter remembers where its last window ended and gallops from there to the two
// ends of the next one, finishing each with a branch-free bisection. Fed with centres
// that follow each other closely (the storage order of a neighbour index), a count
// costs the logarithm of how far the window moved instead of the logarithm of n. The
// count itself is always the definition's, whatever came before.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/sample_view.hpp"

namespace velmarquist::info {

class ContiguousSample {
public:
    explicit ContiguousSample(SampleView sample);
    const double* data() const noexcept { return data_; }

private:
    std::unique_ptr<double[]> copy_;   // empty when the caller's memory is used directly
    const double* data_ = nullptr;
};

class SortedMarginal {
public:
    // Raises InternalError when the sample holds NaN (callers refuse NaN first).
    explicit SortedMarginal(SampleView sample);

    std::size_t size() const noexcept { return size_; }
    const double* values() const noexcept { return values_.get(); }

private:
    std::size_t size_ = 0;
    std::unique_ptr<double[]> values_;
};

namespace ksg_detail {

// The length of the prefix of the ascending v[0, n) on which below(v) holds (below is
// monotone: true, then false), searched from hint < n outwards by doubling steps.
template <class Below>
inline std::size_t prefix_length_from(const double* v, std::size_t n, std::size_t hint, Below below) noexcept {
    // The answer lies in [lo, lo + len].
    std::size_t lo = 0;
    std::size_t len = 0;
    if (below(v[hint])) {
        lo = hint + 1;
        for (std::size_t step = 1;; step += step) {
            if (n - lo < step) {
                len = n - lo;
                break;
            }
            const std::size_t probe = lo + step - 1;
            if (!below(v[probe])) {
                len = step - 1;
                break;
            }
            lo = probe + 1;
        }
    } else {
        std::size_t hi = hint;   // below(v[hi]) fails
        for (std::size_t step = 1;; step += step) {
            if (hi < step) {
                len = hi;
                break;
            }
            const std::size_t probe = hi - step;
            if (below(v[probe])) {
                lo = probe + 1;
                len = hi - lo;
                break;
            }
            hi = probe;
        }
    }
    if (len == 0) return lo;
    // Branch-free: the outcome of each comparison picks the half by a conditional move.
    const double* base = v + lo;
    while (len > 1) {
        const std::size_t half = len / 2;
        base = below(base[half]) ? base + half : base;
        len -= half;
    }
    return static_cast<std::size_t>(base - v) + (below(*base) ? 1 : 0);
}

}  // namespace ksg_detail

class WindowCounter {
public:
    explicit WindowCounter(const SortedMarginal& marginal) noexcept
        : values_(marginal.values()), size_(marginal.size()), lo_hint_(size_ / 2), hi_hint_(size_ / 2) {}

    // Values strictly inside (centre - eps, centre + eps), the bounds computed in
    // float64; 0 unless lo < hi (the bounds rounded to the same value, or one is NaN).
    std::uint64_t count(double centre, double eps) noexcept {
        const double lo = centre - eps;
        const double hi = centre + eps;
        if (!(lo < hi)) return 0;
        const std::size_t below_hi =
            ksg_detail::prefix_length_from(values_, size_, hi_hint_, [hi](double v) { return v < hi; });
        const std::size_t up_to_lo =
            ksg_detail::prefix_length_from(values_, size_, lo_hint_, [lo](double v) { return v <= lo; });
        hi_hint_ = std::min(below_hi, size_ - 1);
        lo_hint_ = std::min(up_to_lo, size_ - 1);
        return below_hi - up_to_lo;
    }

private:
    const double* values_;
    std::size_t size_;   // at least 1
    std::size_t lo_hint_;
    std::size_t hi_hint_;
};

}  // namespace velmarquist::info
