// The conditional surrogate estimates of conditional_surrogates.hpp.
#include "info/conditional_surrogates.hpp"

#include <algorithm>
#include <limits>
#include <vector>

#include "info/ksg_formulas.hpp"
#include "info/ksg_sum_parts.hpp"
#include "info/ksg_windows.hpp"
#include "info/neighbour_distances.hpp"

namespace velmarquist::info {

namespace {

// Past this many samples whose lists run out, a surrogate is the single call: a brute
// force costs a pass over all n rows, the single call about a thousand such passes'
// worth of work at the n the lists serve.
constexpr std::size_t kMaxBruteRows = 256;

// The k smallest of the joint distances offered, ascending; full() once k were offered.
class SmallestK {
public:
    SmallestK(double* slots, std::size_t k) noexcept : best_(slots), k_(k) {}

    void clear() noexcept { filled_ = 0; }
    bool full() const noexcept { return filled_ == k_; }
    double kth() const noexcept { return best_[k_ - 1]; }

    void offer(double d) noexcept {
        std::size_t at;
        if (filled_ < k_) {
            at = filled_++;
        } else if (d < best_[k_ - 1]) {
            at = k_ - 1;
        } else {
            return;
        }
        for (; at > 0 && best_[at - 1] > d; --at) best_[at] = best_[at - 1];
        best_[at] = d;
    }

private:
    double* best_;
    std::size_t k_;
    std::size_t filled_ = 0;
};

// A neighbour list may hold at most this many entries of 20 bytes for n rows.
std::size_t list_length(std::size_t n) {
    return std::min(n - 1, ConditionalSurrogates::kListBytes / (20 * n));
}

}  // namespace

struct ConditionalSurrogates::Counts {
    LargeArray<std::uint64_t> n_z, n_xz, n_yz;
    std::vector<double> best;
    std::vector<std::uint32_t> unlisted;   // samples whose lists ran out, in order
    std::vector<double> scratch;           // the brute force's n - 1 joint distances
};

ConditionalSurrogates::ConditionalSurrogates(Columns y, Columns z, std::uint64_t k)
    : y_(y), z_(z), k_(k), n_(z[0].size()) {
    if (n_ > std::numeric_limits<std::uint32_t>::max()) return;
    const std::size_t dy = y.size();
    if (z.size() == 1) {
        sorted_.emplace(sorted_marginal<std::uint32_t>(z[0]));
        y_rows_ = LargeArray<double>::uninitialised(n_ * dy);
        fill_rows(y, sorted_->items().data(), y_rows_.get());
        return;
    }
    const std::size_t length = list_length(n_);
    // Lists that end about where the visits stop would send most samples to the brute force.
    if (length < 4 * k) return;
    lists_.emplace(z, length);
    y_rows_ = LargeArray<double>::uninitialised(n_ * dy);
    fill_rows(y, nullptr, y_rows_.get());
    z_rows_ = LargeArray<double>::uninitialised(n_ * z.size());
    fill_rows(z, nullptr, z_rows_.get());
    yz_distances_ = LargeArray<double>::uninitialised(n_ * length);
    pool::parallel_for_chunks(n_, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            const std::uint32_t* items = lists_->items(i);
            const double* dz = lists_->distances(i);
            double* out = yz_distances_.get() + i * length;
            const double* row_i = y_rows_.get() + i * dy;
            for (std::size_t e = 0; e < length; ++e) {
                out[e] = max_ignoring_nan(dz[e], row_distance(row_i, y_rows_.get() + std::size_t{items[e]} * dy, dy));
            }
        }
    });
}

Result<Estimate> ConditionalSurrogates::estimate(Columns x) const {
    if (!sorted_ && !lists_) return conditional_mutual_info(x, y_, z_, k_, false);
    Counts counts{LargeArray<std::uint64_t>::uninitialised(n_), LargeArray<std::uint64_t>::uninitialised(n_),
                  LargeArray<std::uint64_t>::uninitialised(n_), std::vector<double>(k_), {}, {}};
    if (sorted_) {
        sorted_counts(x, counts);
    } else {
        list_counts(x, counts);
        if (counts.unlisted.size() > kMaxBruteRows) return conditional_mutual_info(x, y_, z_, k_, false);
        if (!counts.unlisted.empty()) {
            const LargeArray<double> x_rows = LargeArray<double>::uninitialised(n_ * x.size());
            fill_rows(x, nullptr, x_rows.get());
            counts.scratch.resize(n_ - 1);
            for (std::uint32_t i : counts.unlisted) brute_force_counts(x_rows.get(), x.size(), i, counts);
        }
    }
    Estimate out;
    out.value = cmi_estimate(k_, n_, conditional_sum(counts.n_z, counts.n_xz, counts.n_yz, n_));
    return out;
}

// One column of z: the samples in z's sorted order, each visit walking outwards from its
// position, always to the nearer side. Along z sorted, d_z never decreases outwards
// (d_z = |v_p - v_c| rounded, with inf - inf as 0), so the strict neighbourhood in z of a
// radius is one run of positions around the centre.
void ConditionalSurrogates::sorted_counts(Columns x, Counts& counts) const {
    const std::size_t n = n_, dx = x.size(), dy = y_.size();
    const double* v = sorted_->values().data();
    const std::uint32_t* items = sorted_->items().data();
    const LargeArray<double> x_rows = LargeArray<double>::uninitialised(n * dx);
    fill_rows(x, items, x_rows.get());
    const double* xs = x_rows.get();
    const double* ys = y_rows_.get();
    SmallestK best(counts.best.data(), k_);
    for (std::size_t c = 0; c < n; ++c) {
        const double centre = v[c];
        const double* x_c = xs + c * dx;
        const double* y_c = ys + c * dy;
        auto z_distance = [&](std::size_t p) { return max_ignoring_nan(0.0, std::fabs(v[p] - centre)); };
        auto other_distance = [&](std::size_t p) {
            return max_ignoring_nan(row_distance(x_c, xs + p * dx, dx), row_distance(y_c, ys + p * dy, dy));
        };
        best.clear();
        std::size_t left = c;        // the next position to the left is left - 1
        std::size_t right = c + 1;   // and to the right, right
        double d_left = left > 0 ? z_distance(left - 1) : 0.0;
        double d_right = right < n ? z_distance(right) : 0.0;
        while (left > 0 || right < n) {
            const bool to_left = left > 0 && (right == n || d_left <= d_right);
            const double d_z = to_left ? d_left : d_right;
            if (best.full() && !(d_z < best.kth())) break;
            if (to_left) {
                best.offer(max_ignoring_nan(d_z, other_distance(--left)));
                if (left > 0) d_left = z_distance(left - 1);
            } else {
                best.offer(max_ignoring_nan(d_z, other_distance(right++)));
                if (right < n) d_right = z_distance(right);
            }
        }
        const double eps = floored(best.kth());
        std::uint64_t in_xz = 0, in_yz = 0;
        auto count = [&](std::size_t p) {
            in_xz += row_distance(x_c, xs + p * dx, dx) < eps ? 1 : 0;
            in_yz += row_distance(y_c, ys + p * dy, dy) < eps ? 1 : 0;
        };
        for (std::size_t p = c; p > 0 && z_distance(p - 1) < eps; --p) count(p - 1);
        for (std::size_t p = c + 1; p < n && z_distance(p) < eps; ++p) count(p);
        const std::size_t i = items[c];
        counts.n_z[i] = neighbours(window_count_at(v, n, c, eps));
        counts.n_xz[i] = in_xz;
        counts.n_yz[i] = in_yz;
    }
}

// Several columns of z: each sample's visit is its list. A sample whose list ends before
// the visit may stop, or before its d_z reaches eps_i, goes to counts.unlisted.
void ConditionalSurrogates::list_counts(Columns x, Counts& counts) const {
    const std::size_t n = n_, dx = x.size(), length = lists_->length();
    const bool complete = lists_->complete();
    const LargeArray<double> x_rows = LargeArray<double>::uninitialised(n * dx);
    fill_rows(x, nullptr, x_rows.get());
    const double* xs = x_rows.get();
    SmallestK best(counts.best.data(), k_);
    counts.unlisted.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t* items = lists_->items(i);
        const double* dz = lists_->distances(i);
        const double* dyz = yz_distances_.get() + i * length;
        const double* x_i = xs + i * dx;
        best.clear();
        std::size_t e = 0;
        for (; e < length; ++e) {
            if (best.full() && !(dz[e] < best.kth())) break;
            best.offer(max_ignoring_nan(dyz[e], row_distance(x_i, xs + std::size_t{items[e]} * dx, dx)));
        }
        if (e == length && !complete) {
            counts.unlisted.push_back(static_cast<std::uint32_t>(i));
            continue;
        }
        const double eps = floored(best.kth());
        std::uint64_t in_xz = 0, in_yz = 0;
        for (e = 0; e < length && dz[e] < eps; ++e) {
            in_xz += row_distance(x_i, xs + std::size_t{items[e]} * dx, dx) < eps ? 1 : 0;
            in_yz += dyz[e] < eps ? 1 : 0;
        }
        if (e == length && !complete) {
            counts.unlisted.push_back(static_cast<std::uint32_t>(i));
            continue;
        }
        counts.n_z[i] = e;
        counts.n_xz[i] = in_xz;
        counts.n_yz[i] = in_yz;
    }
}

// Sample i's k-th joint distance and counts over every other row (several columns of z).
void ConditionalSurrogates::brute_force_counts(const double* x_rows, std::size_t dx, std::size_t i,
                                               Counts& counts) const {
    const std::size_t dy = y_.size(), dz = z_.size();
    const double* x_i = x_rows + i * dx;
    const double* y_i = y_rows_.get() + i * dy;
    const double* z_i = z_rows_.get() + i * dz;
    std::size_t t = 0;
    for (std::size_t j = 0; j < n_; ++j) {
        if (j == i) continue;
        const double d_z = row_distance(z_i, z_rows_.get() + j * dz, dz);
        const double d_y = row_distance(y_i, y_rows_.get() + j * dy, dy);
        counts.scratch[t++] = max_ignoring_nan(max_ignoring_nan(d_z, d_y), row_distance(x_i, x_rows + j * dx, dx));
    }
    const auto kth = counts.scratch.begin() + static_cast<std::ptrdiff_t>(k_ - 1);
    std::nth_element(counts.scratch.begin(), kth, counts.scratch.end());
    const double eps = floored(*kth);
    std::uint64_t in_z = 0, in_xz = 0, in_yz = 0;
    for (std::size_t j = 0; j < n_; ++j) {
        if (j == i) continue;
        const double d_z = row_distance(z_i, z_rows_.get() + j * dz, dz);
        if (!(d_z < eps)) continue;
        ++in_z;
        in_xz += row_distance(x_i, x_rows + j * dx, dx) < eps ? 1 : 0;
        in_yz += row_distance(y_i, y_rows_.get() + j * dy, dy) < eps ? 1 : 0;
    }
    counts.n_z[i] = in_z;
    counts.n_xz[i] = in_xz;
    counts.n_yz[i] = in_yz;
}

}  // namespace velmarquist::info
