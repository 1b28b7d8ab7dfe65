// The conditional surrogate estimates of conditional_surrogates.hpp.
#include "info/conditional_surrogates.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <vector>

#include "info/ksg_formulas.hpp"
#include "info/ksg_sum_parts.hpp"
#include "info/multivariate_side_counts.hpp"
#include "info/multivariate_spaces.hpp"
#include "info/neighbour_distances.hpp"
#include "info/neighbour_lists.hpp"
#include "neighbours/kd_dims.hpp"

namespace velmarquist::info {

namespace {

// Past this many samples whose lists run out, a surrogate builds its joint tree and asks
// it for their k-th distances, instead of a pass over all n rows for each (a selection
// among n - 1 distances): measured at n = 1000 to 1e4, the build costs about as much as
// sixteen such passes.
constexpr std::size_t kMaxBruteRows = 16;

// The k smallest of the joint distances offered, unordered, and the largest of them:
// k slots, each offer below the largest taking that one's slot. The rescan of the
// slots has no branch to mispredict, where keeping them sorted moves a few per offer
// after a comparison that goes either way.
class SmallestK {
public:
    SmallestK(double* slots, std::size_t k) noexcept : slots_(slots), k_(k) {}

    // Takes the first k distances.
    template <class Distance>
    void fill(Distance distance) noexcept {
        for (std::size_t s = 0; s < k_; ++s) slots_[s] = distance(s);
        rescan();
    }
    double kth() const noexcept { return kth_; }
    // Requires d < kth().
    void replace_kth(double d) noexcept {
        slots_[at_] = d;
        rescan();
    }

private:
    void rescan() noexcept {
        std::size_t at = 0;
        double largest = slots_[0];
        for (std::size_t s = 1; s < k_; ++s) {
            const bool larger = slots_[s] > largest;
            largest = larger ? slots_[s] : largest;
            at = larger ? s : at;
        }
        kth_ = largest;
        at_ = at;
    }

    double* slots_;
    std::size_t k_;
    double kth_ = 0.0;
    std::size_t at_ = 0;
};

// Entries of each sample's list for n rows and k: kListEntriesPerK * k (or all the
// other rows), or none where that takes more than kListBytes: shorter lists send so
// many samples past them that the surrogates cost more than single calls (measured at
// n = 1e5 and k = 10, with lists of 55 entries).
std::size_t list_length(std::size_t n, std::uint64_t k) {
    const std::size_t length = std::min(n - 1, ConditionalSurrogates::kListEntriesPerK * static_cast<std::size_t>(k));
    return length <= ConditionalSurrogates::kListBytes / (12 * n) ? length : 0;
}

}  // namespace

class ConditionalSurrogates::Shared {
public:
    virtual ~Shared() = default;
    virtual double estimate(Columns x) const = 0;
};

namespace {

template <int Z>
class ListedNeighbours final : public ConditionalSurrogates::Shared {
public:
    ListedNeighbours(Columns y, Columns z, std::uint64_t k, std::size_t length)
        : y_(y),
          z_(z),
          k_(k),
          n_(z[0].size()),
          yz_(joined({y, z})),
          tree_(tree_of<Z>(tree_coords<Z>(z))),
          lists_(yz_, length),
          yz_rows_(LargeArray<double>::uninitialised(n_ * yz_.size())) {
        fill_rows(yz_, nullptr, yz_rows_.get());
    }

    double estimate(Columns x) const override {
        const std::size_t n = n_, dx = x.size();
        const LargeArray<double> x_rows = LargeArray<double>::uninitialised(n * dx);
        fill_rows(x, nullptr, x_rows.get());
        const LargeArray<double> radii = LargeArray<double>::uninitialised(n);
        std::vector<std::uint32_t> unlisted;
        unlisted.reserve(n);
        const double* xs = x_rows.get();
        if (dx == 1) {
            kth_distances(radii.get(), unlisted,
                          [xs](std::size_t i, std::size_t j) { return max_ignoring_nan(0.0, std::fabs(xs[i] - xs[j])); });
        } else {
            kth_distances(radii.get(), unlisted,
                          [xs, dx](std::size_t i, std::size_t j) { return row_distance(xs + i * dx, xs + j * dx, dx); });
        }
        if (unlisted.size() > kMaxBruteRows) {
            joint_tree_radii(x, unlisted, radii.get());
        } else if (!unlisted.empty()) {
            std::vector<double> scratch(n - 1);
            for (std::uint32_t i : unlisted) radii[i] = floored(brute_force_kth(xs, dx, i, scratch));
        }
        std::vector<LargeArray<std::uint64_t>> counts;
        for (int s = 0; s < 3; ++s) counts.push_back(LargeArray<std::uint64_t>::uninitialised(n));
        neighbours::KdSideCounts<Z> sides(tree_, x, y_);
        sides.fill(0, n);
        SideChunk<std::uint64_t, Z>{&sides, &tree_, radii.get(), counts[0].get(), counts[1].get(), counts[2].get()}(0, n);
        return cmi_estimate(k_, n, conditional_sum(counts[0], counts[1], counts[2], n));
    }

private:
    // radii[i] = eps_i from each sample's visit of its list, d_x(i, j) = x_distance(i, j);
    // a sample whose list ends before the visit may stop goes to unlisted instead.
    template <class XDistance>
    void kth_distances(double* radii, std::vector<std::uint32_t>& unlisted, XDistance x_distance) const {
        const std::size_t length = lists_.length(), k = k_;
        const bool complete = lists_.complete();
        std::vector<double> slots(k);
        SmallestK best(slots.data(), k);
        for (std::size_t i = 0; i < n_; ++i) {
            const std::uint32_t* items = lists_.items(i);
            const double* d_yz = lists_.distances(i);
            // The first k entries fill the k smallest (length >= k); a later one is
            // offered only while its d_yz is below the k-th.
            best.fill([&](std::size_t e) { return max_ignoring_nan(d_yz[e], x_distance(i, items[e])); });
            double kth = best.kth();
            std::size_t e = k;
            for (; e < length && d_yz[e] < kth; ++e) {
                const double joint = max_ignoring_nan(d_yz[e], x_distance(i, items[e]));
                if (joint < kth) {
                    best.replace_kth(joint);
                    kth = best.kth();
                }
            }
            if (e == length && !complete) {
                unlisted.push_back(static_cast<std::uint32_t>(i));
            } else {
                radii[i] = floored(kth);
            }
        }
    }

    // radii[i] for the unlisted samples i, from the surrogate's joint tree, as the
    // single call's radius pass finds them.
    void joint_tree_radii(Columns x, const std::vector<std::uint32_t>& unlisted, double* radii) const {
        std::vector<bool> wanted(n_, false);
        for (std::uint32_t i : unlisted) wanted[i] = true;
        const std::vector<SampleView> joint = joined({x, y_, z_});
        with_tree_dim(joint.size(), [&](auto dim) {
            constexpr int D = decltype(dim)::value;
            const neighbours::KdTree<D> tree = tree_of<D>(tree_coords<D>(joint));
            std::vector<double> scratch(k_ + 1);
            for (std::size_t leaf = 0; leaf < tree.leaves(); ++leaf) {
                const std::size_t first = tree.leaf_begin(leaf);
                for (std::size_t p = first; p < tree.leaf_begin(leaf + 1); ++p) {
                    const std::uint64_t i = tree.item_in_leaf(leaf, p - first);
                    if (wanted[i]) radii[i] = floored(tree.kth_distance_at(p, k_ + 1, scratch.data()));
                }
            }
        });
    }

    // Sample i's k-th joint distance over every other row.
    double brute_force_kth(const double* xs, std::size_t dx, std::size_t i, std::vector<double>& scratch) const {
        const std::size_t d_yz = yz_.size();
        const double* yz_i = yz_rows_.get() + i * d_yz;
        std::size_t t = 0;
        for (std::size_t j = 0; j < n_; ++j) {
            if (j == i) continue;
            scratch[t++] = max_ignoring_nan(row_distance(yz_i, yz_rows_.get() + j * d_yz, d_yz),
                                            row_distance(xs + i * dx, xs + j * dx, dx));
        }
        const auto kth = scratch.begin() + static_cast<std::ptrdiff_t>(k_ - 1);
        std::nth_element(scratch.begin(), kth, scratch.end());
        return *kth;
    }

    Columns y_;
    Columns z_;
    std::uint64_t k_;
    std::size_t n_;
    std::vector<SampleView> yz_;
    neighbours::KdTree<Z> tree_;
    NeighbourLists lists_;
    LargeArray<double> yz_rows_;
};

}  // namespace

ConditionalSurrogates::ConditionalSurrogates(Columns y, Columns z, std::uint64_t k, std::size_t surrogates)
    : y_(y), z_(z), k_(k) {
    const std::size_t n = z[0].size();
    if (surrogates < kFewestSurrogates || z.size() == 1 || n > std::numeric_limits<std::uint32_t>::max()) return;
    if (y.size() + z.size() > static_cast<std::size_t>(neighbours::kMaxTreeDim)) return;
    const std::size_t length = list_length(n, k);
    if (length == 0) return;
    with_tree_dim(z.size(), [&](auto dim) {
        shared_ = std::make_unique<const ListedNeighbours<decltype(dim)::value>>(y, z, k, length);
    });
}

ConditionalSurrogates::~ConditionalSurrogates() = default;

Result<Estimate> ConditionalSurrogates::estimate(Columns x) const {
    // The joint tree of the samples past their lists, and the sides of the walk, must fit.
    const std::size_t sides = x.size() + y_.size();
    if (shared_ && sides <= neighbours::KdSideCounts<1>::kMaxSideColumns &&
        sides + z_.size() <= static_cast<std::size_t>(neighbours::kMaxTreeDim)) {
        Estimate out;
        out.value = shared_->estimate(x);
        return out;
    }
    return conditional_mutual_info(x, y_, z_, k_, false);
}

}  // namespace velmarquist::info
