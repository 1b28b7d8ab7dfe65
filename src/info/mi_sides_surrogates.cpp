// The batch of mi_sides_surrogates.hpp.
#include "info/mi_sides_surrogates.hpp"

#include "info/ksg_sum_parts.hpp"

namespace velmarquist::info {

namespace {

// The index of one space, built now on the pool.
template <class Item>
std::unique_ptr<SpaceIndex<Item>> built(Columns columns) {
    // The index goes through three steps in this order: build() hands its stages to the pool,
    // build_side_by_side runs them to the end, and take() stores the finished index. count_pass
    // reads what take() stored, so an index must not be counted before it.
    std::unique_ptr<SpaceIndex<Item>> index = space_index<Item>(columns);
    pool::build_side_by_side({index->build()});
    index->take();
    return index;
}

// Radii and counts are both indexed by the sample numbers of the index, not by its storage
// positions. The pass is owned here and stays alive until the pool has finished with it.
template <class Item>
void count(const SpaceIndex<Item>& index, const double* radii, Item* counts) {
    const std::unique_ptr<pool::StagedBuild> pass = index.count_pass(radii, counts);
    pool::build_side_by_side({pass.get()});
}

}  // namespace

// Columns are spans, so the views behind x and y must outlive this object.
MiSidesSurrogates::MiSidesSurrogates(Columns x, Columns y, std::uint64_t k)
    : x_(x), y_(y), k_(k), x_index_(built<Item>(x)), y_index_(built<Item>(y)), psi_(x[0].size()) {}

std::optional<double> MiSidesSurrogates::estimate(const OrderView& order) const {
    const std::size_t n = x_[0].size();
    // row_of[j]: the row of x[order] that holds x[j]; n while none does.
    std::vector<Item> row_of(n, static_cast<Item>(n));
    // Among n entries below n, having no repeat makes order a permutation. With order {0, 0, 1},
    // the second 0 finds row_of[0] already 0 instead of 3, and the call gives up.
    for (std::size_t i = 0; i < n; ++i) {
        const auto j = static_cast<std::size_t>(order[i]);
        if (row_of[j] != n) return std::nullopt;
        row_of[j] = static_cast<Item>(i);
    }
    // Sized once for all columns, since the joint views point into it and a reallocation would
    // leave them dangling.
    std::vector<double> moved(n * x_.size());
    std::vector<SampleView> joint;
    for (std::size_t c = 0; c < x_.size(); ++c) {
        double* out = moved.data() + c * n;
        for (std::size_t i = 0; i < n; ++i) out[i] = x_[c][static_cast<std::size_t>(order[i])];
        joint.push_back(SampleView::contiguous(out, n));
    }
    // y keeps its own row order, so joint row i pairs x[order[i]] with y[i].
    joint.insert(joint.end(), y_.begin(), y_.end());
    std::vector<double> radii(n);
    with_tree_dim(joint.size(), [&](auto dim) {
        constexpr int D = decltype(dim)::value;
        const neighbours::KdTree<D> tree = tree_of<D>(tree_coords<D>(joint));
        radius_pass<D>(tree, k_, radii.data());
    });
    // x's index counts around its own points: point j of x is row row_of[j].
    std::vector<double> x_radii(n);
    // With order {2, 0, 1}, row_of is {1, 2, 0}, so point 0 of x is counted with the radius of
    // joint row 1.
    for (std::size_t j = 0; j < n; ++j) x_radii[j] = radii[row_of[j]];
    std::vector<Item> by_point(n), n_x(n), n_y(n);
    count(*x_index_, x_radii.data(), by_point.data());
    for (std::size_t j = 0; j < n; ++j) n_x[row_of[j]] = by_point[j];
    count(*y_index_, radii.data(), n_y.data());
    return mi_estimate(k_, n, marginal_sum(psi_, n_x.data(), n_y.data(), n));
}

}  // namespace velmarquist::info
