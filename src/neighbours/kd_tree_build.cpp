// The build of the k-d tree (kd_tree.hpp).
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

#include "common/internal_error.hpp"
#include "neighbours/kd_tree.hpp"
#include "neighbours/kd_tree_build.hpp"
#include "neighbours/kd_tree_select.hpp"

namespace velmarquist::neighbours {

namespace {

constexpr const char* kCapacityExceeded = "index capacity exceeded: at most 68719476736 points";
constexpr const char* kNanCoordinate = "index refused a NaN coordinate";

// Most records sampled for estimating the widest axis.
constexpr std::size_t kMaxAxisSample = 31;

// The axis along which an evenly spaced sample of the records spreads most. Only the
// quality of the tree depends on this choice, never its answers.
template <int Dim>
std::size_t widest_axis(const KdPoint<Dim>* records, std::size_t count) {
    if constexpr (Dim == 1) {
        (void)records;
        (void)count;
        return 0;
    } else {
        const std::size_t samples = std::min(count, kMaxAxisSample);
        const std::size_t step = count / samples;
        std::array<double, Dim> lo = records[0].c;
        std::array<double, Dim> hi = records[0].c;
        for (std::size_t i = 0; i < samples; ++i) {
            const KdPoint<Dim>& e = records[i * step];
            for (std::size_t a = 0; a < kAxisCount<Dim>; ++a) {
                lo[a] = std::min(lo[a], e.c[a]);
                hi[a] = std::max(hi[a], e.c[a]);
            }
        }
        std::size_t axis = 0;
        double widest = 0.0;
        for (std::size_t a = 0; a < kAxisCount<Dim>; ++a) {
            const double extent = hi[a] - lo[a];  // NaN when both ends are one infinity: never widest
            if (extent > widest) {
                widest = extent;
                axis = a;
            }
        }
        return axis;
    }
}

template <int Dim>
struct BuildTarget {
    KdPoint<Dim>* records;
    unsigned leaf_depth;
    std::size_t first_leaf;
    KdBox<Dim>* boxes;
    std::uint64_t* leaf_start;
};

// A leaf's records [begin, end) become its block in place: the records are copied
// out, then their words are written back axis by axis, the items' bits last. The
// block occupies exactly the bytes the records did.
template <int Dim>
void make_leaf(const BuildTarget<Dim>& t, std::size_t node, std::size_t begin, std::size_t end) {
    const std::size_t count = end - begin;
    std::array<KdPoint<Dim>, KdTree<Dim>::kLeafCapacity> records;
    std::memcpy(records.data(), t.records + begin, count * sizeof(KdPoint<Dim>));
    double* block = reinterpret_cast<double*>(t.records + begin);
    KdBox<Dim>& box = t.boxes[node];
    box.lo = records[0].c;
    box.hi = records[0].c;
    for (std::size_t i = 0; i < count; ++i) {
        for (std::size_t a = 0; a < kAxisCount<Dim>; ++a) {
            block[a * count + i] = records[i].c[a];
            box.lo[a] = std::min(box.lo[a], records[i].c[a]);
            box.hi[a] = std::max(box.hi[a], records[i].c[a]);
        }
        block[Dim * count + i] = std::bit_cast<double>(records[i].item);
    }
    t.leaf_start[node - t.first_leaf] = begin;
}

template <int Dim>
void build_node(const BuildTarget<Dim>& t, std::size_t node, std::size_t begin, std::size_t end, unsigned level) {
    if (level == t.leaf_depth) {
        make_leaf(t, node, begin, end);
        return;
    }
    KdPoint<Dim>* const records = t.records;
    const std::size_t count = end - begin;
    const std::size_t mid = begin + count / 2;
    kd_select::select<Dim>(records + begin, records + mid, records + end, widest_axis<Dim>(records + begin, count));
    build_node(t, 2 * node + 1, begin, mid, level + 1);
    build_node(t, 2 * node + 2, mid, end, level + 1);
    KdBox<Dim>& box = t.boxes[node];
    const KdBox<Dim>& left = t.boxes[2 * node + 1];
    const KdBox<Dim>& right = t.boxes[2 * node + 2];
    for (std::size_t a = 0; a < kAxisCount<Dim>; ++a) {
        box.lo[a] = std::min(left.lo[a], right.lo[a]);
        box.hi[a] = std::max(left.hi[a], right.hi[a]);
    }
}

}  // namespace

// The build:
//
//   KdTree(coords, n):
//       if n > 2**36: raise InternalError("index capacity exceeded: at most 68719476736 points")
//       if any coordinate is NaN: raise InternalError("index refused a NaN coordinate")
//       records = [(point i, item i) for i in range(n)]       # in the tree's own store
//       split(root, all records):
//           at leaf depth: rewrite the leaf's records in place as its axis-major block,
//                          box = their bounds
//           else: axis = widest axis of a sample of the records
//                 select the median along axis (record mid = begin + count // 2), split there,
//                 recurse left and right, box = union of the children's boxes
//
// The records are reordered in place (kd_tree_select.hpp), so storage order is the
// order the splits leave behind and the build needs no memory beyond the tree's own.
template <int Dim>
void KdTree<Dim>::allocate(std::size_t n) {
    VELMARQUIST_ASSERT(n <= kMaxPoints, kCapacityExceeded);
    size_ = n;
    // The shallowest depth whose 2^depth leaves of near-equal size hold at most
    // kLeafCapacity points each: halving a range gives sizes floor and ceil of
    // n / 2^depth, so every leaf holds at least kLeafCapacity / 2 points when depth > 0.
    depth_ = 0;
    while ((kLeafCapacity << depth_) < n) ++depth_;
    first_leaf_ = (std::size_t{1} << depth_) - 1;
    leaves_per_point_ = n > 0 ? static_cast<double>(first_leaf_ + 1) / static_cast<double>(n) : 0.0;
    boxes_ = LargeArray<KdBox<Dim>>::uninitialised(2 * first_leaf_ + 1);
    leaf_start_.assign(first_leaf_ + 2, 0);
    leaf_start_.back() = n;
    store_ = LargeArray<KdPoint<Dim>>::uninitialised(n);
}

template <int Dim>
KdTree<Dim>::KdTree(std::array<const double*, Dim> coords, std::size_t n) {
    allocate(n);
    if (n == 0) return;
    bool has_nan = false;
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t a = 0; a < kAxisCount<Dim>; ++a) {
            const double v = coords[a][i];
            store_[i].c[a] = v;
            has_nan |= std::isnan(v);
        }
        store_[i].item = i;
    }
    VELMARQUIST_ASSERT(!has_nan, kNanCoordinate);
    const BuildTarget<Dim> target{store_.get(), depth_, first_leaf_, boxes_.get(), leaf_start_.data()};
    build_node(target, 0, 0, n, 0);
}

// The staged build (kd_tree_build.hpp) runs the same splits as build_node: the
// selections of the top split_levels_ levels as tasks of their own, then the subtrees
// below them, then the top boxes. The splits of one level work on disjoint ranges, so
// the tree comes out the same whichever thread made which split.
template <int Dim>
bool KdTreeBuild<Dim>::staged() const noexcept {
    return split_levels_ > 0;
}

template <int Dim>
std::pair<std::size_t, std::size_t> KdTreeBuild<Dim>::node_range(std::size_t node) const noexcept {
    if (node == 0) return {0, tree_.size_};
    const auto [begin, end] = node_range((node - 1) / 2);
    const std::size_t mid = begin + (end - begin) / 2;
    return node % 2 == 1 ? std::pair{begin, mid} : std::pair{mid, end};
}

template <int Dim>
KdTreeBuild<Dim>::KdTreeBuild(std::array<SampleView, Dim> coords) : coords_(coords) {
    tree_.allocate(coords[0].size());
    const unsigned levels = tree_.size_ >= kDeepStagedTreeMin ? 4 : 2;
    if (tree_.size_ >= kStagedTreeMin && tree_.depth_ >= levels) split_levels_ = levels;
}

template <int Dim>
std::size_t KdTreeBuild<Dim>::begin_stage(std::size_t stage) {
    const std::size_t n = tree_.size_;
    if (n == 0) return 0;
    switch (stage) {
        case 0: return staged() ? kFillTasks : 1;
        case 1:
            VELMARQUIST_ASSERT(std::none_of(has_nan_.begin(), has_nan_.end(), [](bool b) { return b; }),
                               kNanCoordinate);
            return 1;
        default: return stage <= split_levels_ + 1 ? std::size_t{1} << (stage - 1) : 0;
    }
}

template <int Dim>
void KdTreeBuild<Dim>::run_task(std::size_t stage, std::size_t task) {
    const std::size_t n = tree_.size_;
    const BuildTarget<Dim> target{tree_.store_.get(), tree_.depth_, tree_.first_leaf_, tree_.boxes_.get(),
                                  tree_.leaf_start_.data()};
    if (stage == 0) {
        const std::size_t tasks = staged() ? kFillTasks : 1;
        const std::size_t begin = n * task / tasks;
        const std::size_t end = n * (task + 1) / tasks;
        KdPoint<Dim>* const store = tree_.store_.get();
        bool has_nan = false;
        for (std::size_t i = begin; i < end; ++i) {
            for (std::size_t a = 0; a < kAxisCount<Dim>; ++a) {
                const double v = coords_[a][i];
                store[i].c[a] = v;
                has_nan |= std::isnan(v);
            }
            store[i].item = i;
        }
        has_nan_[task] = has_nan;
        return;
    }
    if (!staged()) {
        build_node(target, 0, 0, n, 0);
        return;
    }
    // Stage s works on the nodes of level s - 1: it splits them up to level
    // split_levels_ - 1 and builds the subtrees of level split_levels_.
    const std::size_t node = (std::size_t{1} << (stage - 1)) - 1 + task;
    const auto [begin, end] = node_range(node);
    if (stage == split_levels_ + 1) {
        build_node(target, node, begin, end, split_levels_);
        return;
    }
    KdPoint<Dim>* const records = target.records;
    kd_select::select<Dim>(records + begin, records + begin + (end - begin) / 2, records + end,
                           widest_axis<Dim>(records + begin, end - begin));
}

template <int Dim>
void KdTreeBuild<Dim>::finish() {
    if (!staged()) return;
    KdBox<Dim>* const boxes = tree_.boxes_.get();
    for (std::size_t node = (std::size_t{1} << split_levels_) - 1; node-- > 0;) {
        const KdBox<Dim>& left = boxes[2 * node + 1];
        const KdBox<Dim>& right = boxes[2 * node + 2];
        for (std::size_t a = 0; a < kAxisCount<Dim>; ++a) {
            boxes[node].lo[a] = std::min(left.lo[a], right.lo[a]);
            boxes[node].hi[a] = std::max(left.hi[a], right.hi[a]);
        }
    }
}

template <int Dim>
KdTree<Dim> KdTreeBuild<Dim>::take() noexcept {
    return std::move(tree_);
}

#define VELMARQUIST_TREE_BUILD(d)                                 \
    template class KdTreeBuild<d>;                                \
    template void KdTree<d>::allocate(std::size_t);               \
    template KdTree<d>::KdTree(std::array<const double*, d>, std::size_t);
VELMARQUIST_TREE_DIMS_HERE(VELMARQUIST_TREE_BUILD)
#undef VELMARQUIST_TREE_BUILD

}  // namespace velmarquist::neighbours
