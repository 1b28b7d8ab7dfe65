// The one-dimensional sorted index, and the sort under it, against brute force.
//
//     input -> n <= 600 values through a strided view (ties, +-0, infinities, NaN in
//              some inputs), k, queries, radii, bounds
//     NaN in the sample:   construction raises InternalError(nan_message), nothing else
//     otherwise:
//         values() ascending, items() a permutation, values()[p] is sample[items[p]] bit for bit
//         kth_distance_at(values(), p, k) == the (k+1)-th smallest distance from values()[p]
//         overwrite_with_kth_distances(values(), k) writes the same distances
//         from a query q added to the sample, at the position q took:
//         kth_distance_at(values(), p, m) == the m-th smallest distance from q to the sample
//         window_count_at(values, p, r) == #{v : q - r < v < q + r}, 0 unless q - r < q + r
//         a WindowCounter's count_at and count_four over the sorted positions, with their
//         k-th distances or any radii, == window_count_at
//     with distance(a, b) = 0 if a == b else |a - b|  (equal infinities are at distance 0)
//     The 32- and 64-bit item variants agree, and the sample is never written.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "common/internal_error.hpp"
#include "fuzz_input.hpp"
#include "info/ksg_windows.hpp"
#include "neighbours/sorted_index.hpp"

namespace {

using velmarquist::InternalError;
using velmarquist::SampleView;
using velmarquist::info::window_count_at;
using velmarquist::info::WindowCounter;
using velmarquist::neighbours::kth_distance_at;
using velmarquist::neighbours::overwrite_with_kth_distances;
using velmarquist::neighbours::SortedIndex;

constexpr std::size_t kMaxValues = 600;
constexpr const char* kNanMessage = "x contains NaN";
constexpr double kInf = std::numeric_limits<double>::infinity();

double distance(double a, double b) { return a == b ? 0.0 : std::fabs(a - b); }

std::vector<double> sorted_distances(const std::vector<double>& values, double q) {
    std::vector<double> d(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) d[i] = distance(values[i], q);
    std::sort(d.begin(), d.end());
    return d;
}

// The (k+1)-th smallest distance from q to the values (q's own value counted): O(n).
double kth_smallest_distance(const std::vector<double>& values, double q, std::size_t k, std::vector<double>& scratch) {
    scratch.resize(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) scratch[i] = distance(values[i], q);
    std::nth_element(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(k), scratch.end());
    return scratch[k];
}

template <class Item>
void check_index(const SortedIndex<Item>& index, const std::vector<double>& sample, fuzz::FuzzInput& in) {
    const std::size_t n = sample.size();
    FUZZ_CHECK(index.size() == n, "size() is not the sample size");
    const std::span<const double> values = index.values();
    const std::span<const Item> items = index.items();
    std::vector<bool> seen(n, false);
    for (std::size_t p = 0; p < n; ++p) {
        FUZZ_CHECK(p == 0 || values[p - 1] <= values[p], "values() is not ascending");
        FUZZ_CHECK(items[p] < n && !seen[items[p]], "items() is not a permutation");
        seen[items[p]] = true;
        FUZZ_CHECK(fuzz::same_bits(values[p], sample[items[p]]), "values()[p] is not sample[items()[p]]");
    }
    if (n < 2) return;

    const std::uint64_t k = (in.byte() & 1) ? 1 + in.below(std::min<std::size_t>(n - 1, 9))
                                            : 1 + in.below(n - 1);
    std::vector<double> expected(n);
    std::vector<double> scratch;
    for (std::size_t p = 0; p < n; ++p) {
        expected[p] = kth_smallest_distance(sample, values[p], static_cast<std::size_t>(k), scratch);
        FUZZ_CHECK(kth_distance_at(values.data(), n, p, k) == expected[p], "kth_distance_at differs from brute force");
    }
    std::vector<double> swept(values.begin(), values.end());
    overwrite_with_kth_distances(swept.data(), n, k);
    for (std::size_t p = 0; p < n; ++p)
        FUZZ_CHECK(swept[p] == expected[p], "overwrite_with_kth_distances differs from brute force");

    // A pass in sorted order as the estimators make it, one radius a position (mostly
    // its k-th distance, sometimes any value), counted one and four at a time.
    {
        const double* v = values.data();
        std::vector<double> radius(n);
        for (std::size_t p = 0; p < n; ++p) radius[p] = (in.byte() & 3) != 0 ? expected[p] : std::fabs(in.value(false));
        WindowCounter single;
        WindowCounter lanes;
        constexpr std::size_t kLanes = WindowCounter::kLanes;
        for (std::size_t p = 0; p < n; ++p) {
            FUZZ_CHECK(single.count_at(v, n, p, radius[p]) == window_count_at(v, n, p, radius[p]),
                       "WindowCounter::count_at differs from window_count_at");
        }
        for (std::size_t first = 0; first + kLanes <= n; first += kLanes) {
            const std::size_t centres[kLanes] = {first, first + 1, first + 2, first + 3};
            std::uint64_t counts[kLanes];
            lanes.count_four(v, n, centres, radius.data() + first, counts);
            for (std::size_t c = 0; c < kLanes; ++c) {
                FUZZ_CHECK(counts[c] == window_count_at(v, n, first + c, radius[first + c]),
                           "WindowCounter::count_four differs from window_count_at");
            }
        }
    }

    const std::size_t queries = 1 + in.below(6);
    for (std::size_t j = 0; j < queries; ++j) {
        const double q = (in.byte() & 1) ? sample[in.below(n)] : in.value(false);
        const std::vector<double> d = sorted_distances(sample, q);
        std::vector<double> with_q = sample;
        with_q.push_back(q);
        const SortedIndex<Item> probe(SampleView::contiguous(with_q.data(), with_q.size()), kNanMessage);
        std::size_t at = 0;
        while (probe.items()[at] != n) ++at;
        const double* v = probe.values().data();
        const std::size_t m = 1 + in.below(n);
        FUZZ_CHECK(kth_distance_at(v, n + 1, at, m) == d[m - 1], "kth_distance_at from a query differs from brute force");
        FUZZ_CHECK(kth_distance_at(v, n + 1, at, n) == d[n - 1], "kth_distance_at from a query differs from brute force");

        const double radii[] = {d[in.below(n)], std::nextafter(d[in.below(n)], kInf), 1e-7, 0.0, kInf,
                                std::fabs(in.value(false))};
        for (const double r : radii) {
            const double lo = q - r;
            const double hi = q + r;
            std::size_t within = 0;
            if (lo < hi) {
                for (double u : with_q) within += lo < u && u < hi ? 1 : 0;
            }
            FUZZ_CHECK(window_count_at(v, n + 1, at, r) == within, "window_count_at differs from brute force");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzInput in(data, size);
    const bool allow_nan = (in.byte() & 7) == 0;
    const int stride = fuzz::decode_stride(in, false);
    const std::size_t n = std::min(in.below(kMaxValues + 1), in.remaining());
    const fuzz::Strided<double> laid_out(in.sample(n, allow_nan), stride);
    const std::vector<double> before = laid_out.storage();
    const std::vector<double> sample = laid_out.logical();
    const SampleView view = laid_out.view();

    if (fuzz::any_nan(sample)) {
        std::string message;
        try {
            const SortedIndex<std::uint32_t> index(view, kNanMessage);
        } catch (const InternalError& error) {
            message = error.what();
        }
        FUZZ_CHECK(message == kNanMessage, "NaN was not refused with the caller's message");
        return 0;
    }
    const std::size_t mark = in.remaining();
    const SortedIndex<std::uint32_t> narrow(view, kNanMessage);
    check_index(narrow, sample, in);
    // The same decisions again for the 64-bit items: replay from the same input bytes.
    fuzz::FuzzInput again(data + (size - mark), mark);
    const SortedIndex<std::uint64_t> wide(view, kNanMessage);
    check_index(wide, sample, again);
    FUZZ_CHECK(laid_out.unchanged_since(before), "the index wrote to its sample");
    return 0;
}
