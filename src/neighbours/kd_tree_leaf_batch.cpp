// own_leaf_best of kd_tree_leaf_batch.hpp: the leaf's queries in vector lanes.
#include "neighbours/kd_tree_leaf_batch.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>

#include "common/processor_features.hpp"
#include "neighbours/kd_lanes.hpp"
#include "neighbours/kd_tree.hpp"

namespace velmarquist::neighbours::leaf_batch {

namespace {

// Finds, for each point of a leaf block, its M smallest maximum-norm distances within that block.
// own_leaf_best turns away an empty leaf, then picks a lane width and hands over to
// own_leaf_lanes. There the points are taken as queries in groups of two vectors, each group scans
// the whole block once, and each distance is inserted into places kept sorted per lane. Only after
// the scan are the lanes written out, one row of M per query.
constexpr std::size_t kCapacity = 32;
// The query buffer is sized by kCapacity, so a larger leaf would overrun it in the copy below.
static_assert(KdTree<1>::kLeafCapacity == kCapacity && KdTree<3>::kLeafCapacity == kCapacity);

// Every lane of a vector comparison is the scalar comparison of kd_tree.cpp and
// kd_tree_best.hpp on that lane's query:
//   max_ignoring_nan(acc, d) = d > acc ? d : acc
//   std::min(a, b)           = b < a ? b : a
//   std::max(a, b)           = a < b ? b : a
// Two vectors of queries go through each pass, so that the two insertion chains,
// each waiting on its own previous step, overlap.
template <int Dim, std::size_t M, std::size_t Width>
[[gnu::always_inline]] inline void own_leaf_lanes(const double* block, std::size_t count, double* places) noexcept {
    using V = typename Lanes<Width>::value;
    using Bits = typename Lanes<Width>::bits;
    constexpr std::size_t kGroup = 2 * Width;
    constexpr double kInf = std::numeric_limits<double>::infinity();
    // Clears only the sign bit, which gives the absolute value of a lane without a branch.
    const Bits magnitude = Bits{} + ~(std::uint64_t{1} << 63);
    // The queries' coordinates, padded to whole groups with copies of the last point
    // (their lanes are computed and dropped).
    double queries[Dim][kCapacity + kGroup];
    for (std::size_t a = 0; a < kAxisCount<Dim>; ++a) {
        std::memcpy(queries[a], block + a * count, count * sizeof(double));
        // Needs count >= 1, as it reads point count - 1. It keeps the last group's loads on
        // initialised memory.
        std::fill(queries[a] + count, queries[a] + kCapacity + kGroup, block[a * count + count - 1]);
    }
    for (std::size_t g = 0; g < count; g += kGroup) {
        V qa[Dim];
        V qb[Dim];
        for (std::size_t a = 0; a < kAxisCount<Dim>; ++a) {
            std::memcpy(&qa[a], queries[a] + g, sizeof(V));
            std::memcpy(&qb[a], queries[a] + g + Width, sizeof(V));
        }
        V pa[M];
        V pb[M];
        // Places that no distance reaches stay infinite: with count = 2 and M = 4, the last two
        // do.
        for (std::size_t j = 0; j < M; ++j) pa[j] = pb[j] = V{} + kInf;
        for (std::size_t t = 0; t < count; ++t) {
            V da = V{};
            V db = V{};
            for (std::size_t a = 0; a < kAxisCount<Dim>; ++a) {
                const V p = V{} + block[a * count + t];
                const V xa = __builtin_bit_cast(V, __builtin_bit_cast(Bits, qa[a] - p) & magnitude);
                const V xb = __builtin_bit_cast(V, __builtin_bit_cast(Bits, qb[a] - p) & magnitude);
                // A NaN difference, as between two equal infinities, compares false and leaves da
                // as it was, so da is never NaN.
                da = xa > da ? xa : da;
                db = xb > db ? xb : db;
            }
            // Inserts da into the ascending places, dropping the largest. With places 1, 4, 6 and
            // da = 3, the first stays 1, the second becomes min(max(1, 3), 4) = 3 and the third
            // min(max(4, 3), 6) = 4.
            V before_a = pa[0];
            V before_b = pb[0];
            pa[0] = da < before_a ? da : before_a;
            pb[0] = db < before_b ? db : before_b;
            for (std::size_t j = 1; j < M; ++j) {
                const V here_a = pa[j];
                const V here_b = pb[j];
                const V up_a = before_a < da ? da : before_a;
                const V up_b = before_b < db ? db : before_b;
                pa[j] = up_a < here_a ? up_a : here_a;
                pb[j] = up_b < here_b ? up_b : here_b;
                // Carries the old value, not the one just stored; otherwise the example would end
                // 1, 3, 3 and lose the 4.
                before_a = here_a;
                before_b = here_b;
            }
        }
        for (std::size_t lane = 0; lane < Width; ++lane) {
            // Padding lanes have no row in places. With count = 5 and Width = 2, the second group
            // keeps only its first lane.
            if (g + lane < count)
                for (std::size_t j = 0; j < M; ++j) places[(g + lane) * M + j] = pa[j][lane];
            if (g + Width + lane < count)
                for (std::size_t j = 0; j < M; ++j) places[(g + Width + lane) * M + j] = pb[j][lane];
        }
    }
}

#if defined(__x86_64__)
// Only this instantiation is built for AVX2, so it must run only where the processor has it.
template <int Dim, std::size_t M>
[[gnu::target("avx2")]] void own_leaf_avx2(const double* block, std::size_t count, double* places) noexcept {
    own_leaf_lanes<Dim, M, 4>(block, count, places);
}
#endif

}  // namespace

#if VELMARQUIST_TREE_DIM_GROUP == 0
// Defined once, in the group every build has.
bool use_wide_lanes() noexcept {
    static const bool wide = processor_has_avx2();
    return wide;
}
#endif

template <int Dim, std::size_t M>
void own_leaf_best(const double* block, std::size_t count, double* places, bool wide) noexcept {
    if (count == 0) return;
#if defined(__x86_64__)
    if (wide) {
        own_leaf_avx2<Dim, M>(block, count, places);
        return;
    }
#else
    (void)wide;
#endif
    own_leaf_lanes<Dim, M, 2>(block, count, places);
}

#define VELMARQUIST_OWN_LEAF_BEST(Dim)                                                        \
    template void own_leaf_best<Dim, 1>(const double*, std::size_t, double*, bool) noexcept; \
    template void own_leaf_best<Dim, 2>(const double*, std::size_t, double*, bool) noexcept; \
    template void own_leaf_best<Dim, 3>(const double*, std::size_t, double*, bool) noexcept; \
    template void own_leaf_best<Dim, 4>(const double*, std::size_t, double*, bool) noexcept; \
    template void own_leaf_best<Dim, 5>(const double*, std::size_t, double*, bool) noexcept; \
    template void own_leaf_best<Dim, 6>(const double*, std::size_t, double*, bool) noexcept; \
    template void own_leaf_best<Dim, 7>(const double*, std::size_t, double*, bool) noexcept; \
    template void own_leaf_best<Dim, 8>(const double*, std::size_t, double*, bool) noexcept;
VELMARQUIST_TREE_DIMS_HERE(VELMARQUIST_OWN_LEAF_BEST)
#undef VELMARQUIST_OWN_LEAF_BEST

}  // namespace velmarquist::neighbours::leaf_batch
