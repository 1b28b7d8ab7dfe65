// The nearest-items query of the k-d tree (kd_tree_nearest.hpp).
#include "neighbours/kd_tree_nearest.hpp"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "common/internal_error.hpp"
#include "neighbours/kd_metric.hpp"

namespace velmarquist::neighbours {

namespace {

constexpr const char* kNearestOutOfRange = "index nearest items asked for m outside [1, size()]";
constexpr const char* kNearestPositionOutOfRange = "index position outside [0, size())";

// Explicit depth-first stack; one entry per level is pushed at most, and the depth of
// an index of kMaxPoints points is below 64.
constexpr std::size_t kStackCapacity = 64;

// The m best (distance, item) pairs met so far, ascending. The query's own item is
// offered at distance -1, so it holds the first place from the start.
class BestItems {
public:
    BestItems(double* distances, std::uint64_t* items, std::size_t m) : distances_(distances), items_(items), m_(m) {}

    // Whether a subtree whose points are at least `bound` away can hold a better pair:
    // a tie with the m-th distance can, through a lower item.
    bool reaches(double bound) const noexcept { return held_ < m_ || bound <= distances_[m_ - 1]; }

    void offer(double d, std::uint64_t item) noexcept {
        if (held_ == m_ && !before(d, item, m_ - 1)) return;
        std::size_t j = held_ < m_ ? held_++ : m_ - 1;
        for (; j > 0 && before(d, item, j - 1); --j) {
            distances_[j] = distances_[j - 1];
            items_[j] = items_[j - 1];
        }
        distances_[j] = d;
        items_[j] = item;
    }

private:
    bool before(double d, std::uint64_t item, std::size_t place) const noexcept {
        return d < distances_[place] || (d == distances_[place] && item < items_[place]);
    }

    double* distances_;
    std::uint64_t* items_;
    std::size_t m_;
    std::size_t held_ = 0;
};

}  // namespace

// The walk, with access to the tree's layout: the query's own leaf first, then the
// siblings of its ancestors, nearest level first, each searched depth-first with the
// nearer child first. Distances are computed as the k-th distance queries compute
// them (kd_metric.hpp), so the two agree on every distance.
template <int Dim>
class KdTreeNearest {
public:
    using Tree = KdTree<Dim>;

    static void at(const Tree& tree, std::size_t position, BestItems& best) {
        const std::size_t leaf = tree.leaf_of(position);
        const typename Tree::Point q = tree.point_in_leaf(leaf, position);
        const std::uint64_t self = tree.item_at(position);
        scan_leaf(tree, leaf, q, self, best);
        for (std::size_t node = tree.first_leaf_ + leaf; node != 0; node = (node - 1) / 2) {
            const std::size_t sibling = (node & 1) != 0 ? node + 1 : node - 1;
            const double bound = metric::box_lower<Dim>(tree.boxes_[sibling], q);
            if (best.reaches(bound)) search_subtree(tree, sibling, bound, q, self, best);
        }
    }

private:
    static void scan_leaf(const Tree& tree, std::size_t leaf, const typename Tree::Point& q, std::uint64_t self,
                          BestItems& best) {
        double distances[Tree::kLeafCapacity];
        const std::size_t count = tree.leaf_start_[leaf + 1] - tree.leaf_start_[leaf];
        const double* block = tree.block_of(leaf);
        metric::leaf_distances<Dim>(block, count, q, distances);
        const double* items = block + static_cast<std::size_t>(Dim) * count;
        for (std::size_t t = 0; t < count; ++t) {
            const std::uint64_t item = std::bit_cast<std::uint64_t>(items[t]);
            best.offer(item == self ? -1.0 : distances[t], item);
        }
    }

    static void search_subtree(const Tree& tree, std::size_t node, double bound, const typename Tree::Point& q,
                               std::uint64_t self, BestItems& best) {
        struct Pending {
            std::size_t node;
            double bound;
        };
        std::array<Pending, kStackCapacity> stack;
        std::size_t top = 0;
        for (;;) {
            if (best.reaches(bound)) {
                if (node >= tree.first_leaf_) {
                    scan_leaf(tree, node - tree.first_leaf_, q, self, best);
                } else {
                    const std::size_t left = 2 * node + 1;
                    const double to_left = metric::box_lower<Dim>(tree.boxes_[left], q);
                    const double to_right = metric::box_lower<Dim>(tree.boxes_[left + 1], q);
                    const bool right_first = to_right < to_left;
                    stack[top++] = right_first ? Pending{left, to_left} : Pending{left + 1, to_right};
                    node = right_first ? left + 1 : left;
                    bound = right_first ? to_right : to_left;
                    continue;
                }
            }
            if (top == 0) return;
            --top;
            node = stack[top].node;
            bound = stack[top].bound;
        }
    }
};

template <int Dim>
void NearestItems<Dim>::at(const KdTree<Dim>& tree, std::size_t position, std::uint64_t* out) {
    const std::size_t m = items_.size();
    VELMARQUIST_ASSERT(m >= 1 && m <= tree.size(), kNearestOutOfRange);
    VELMARQUIST_ASSERT(position < tree.size(), kNearestPositionOutOfRange);
    BestItems best(distances_.data(), items_.data(), m);
    KdTreeNearest<Dim>::at(tree, position, best);
    for (std::size_t j = 0; j < m; ++j) out[j] = items_[j];
}

#define VELMARQUIST_NEAREST(d) template class NearestItems<d>;
VELMARQUIST_TREE_DIMS_HERE(VELMARQUIST_NEAREST)
#undef VELMARQUIST_NEAREST

}  // namespace velmarquist::neighbours
