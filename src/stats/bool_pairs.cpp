// The 2x2 table by wide loads: counts of false bytes in byte lanes, folded before they wrap.
#include "stats/bool_pairs.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "common/processor_features.hpp"

namespace velmarquist::stats {
namespace {

// Counts of false elements, from which the four cells follow exactly:
//     n00 = both, n01 = x - both, n10 = y - both, n11 = n - x - y + both
struct FalseCounts {
    std::uint64_t x = 0;
    std::uint64_t y = 0;
    std::uint64_t both = 0;
};

// The tally of one element pair, for the tails and strided views.
[[gnu::always_inline]] inline void count_false(FalseCounts& f, std::uint8_t x, std::uint8_t y) noexcept {
    const std::uint64_t zx = x == 0;
    const std::uint64_t zy = y == 0;
    f.x += zx;
    f.y += zy;
    f.both += zx & zy;
}

PairTable table_of(const FalseCounts& f, std::size_t n) noexcept {
    PairTable t;
    t.n00 = f.both;
    t.n01 = f.x - f.both;
    t.n10 = f.y - f.both;
    t.n11 = static_cast<std::uint64_t>(n) - f.x - f.y + f.both;
    return t;
}

// Byte lanes, Width of them per vector (GCC/clang vector extensions, mapped to SSE2
// or AVX2 on x86-64 and to NEON on ARM). Comparing lanes gives all ones (-1) where
// true, so subtracting the comparison adds one to a lane's count.
// (GCC does not apply vector_size through a dependent alias: one typedef per width.)
template <std::size_t Width>
struct LaneVector;
template <>
struct LaneVector<16> {
    typedef std::uint8_t type __attribute__((vector_size(16)));
};
template <>
struct LaneVector<32> {
    typedef std::uint8_t type __attribute__((vector_size(32)));
};
template <std::size_t Width>
using Lanes = typename LaneVector<Width>::type;
// A lane grows by at most one per vector, so it is folded every 255 vectors.
constexpr std::size_t kVectorsPerFold = 255;

template <std::size_t Width>
[[gnu::always_inline]] inline std::uint64_t lane_sum(const Lanes<Width>& v) noexcept {
    std::uint8_t bytes[Width];
    std::memcpy(bytes, &v, sizeof bytes);
    std::uint64_t sum = 0;
    for (std::uint8_t b : bytes) sum += b;
    return sum;
}

// Inlined into each caller, so it is compiled for the caller's instruction set.
template <std::size_t Width>
[[gnu::always_inline]] inline FalseCounts count_false_wide(const std::uint8_t* x, const std::uint8_t* y,
                                                           std::size_t n) noexcept {
    using V = Lanes<Width>;
    FalseCounts f;
    std::size_t i = 0;
    while (n - i >= Width) {
        const std::size_t vectors = std::min((n - i) / Width, kVectorsPerFold);
        V fx{};
        V fy{};
        V both{};
        for (std::size_t v = 0; v < vectors; ++v, i += Width) {
            V a;
            V b;
            std::memcpy(&a, x + i, sizeof a);  // arrays may be unaligned
            std::memcpy(&b, y + i, sizeof b);
            const V zx = reinterpret_cast<V>(a == 0);
            const V zy = reinterpret_cast<V>(b == 0);
            fx -= zx;
            fy -= zy;
            both -= zx & zy;
        }
        f.x += lane_sum<Width>(fx);
        f.y += lane_sum<Width>(fy);
        f.both += lane_sum<Width>(both);
    }
    for (; i < n; ++i) count_false(f, x[i], y[i]);
    return f;
}

#if defined(__x86_64__)
// Twice the lanes where the processor has AVX2; the wheel's baseline is SSE2.
[[gnu::target("avx2")]] FalseCounts count_false_avx2(const std::uint8_t* x, const std::uint8_t* y,
                                                     std::size_t n) noexcept {
    return count_false_wide<32>(x, y, n);
}
#endif

FalseCounts count_false_contiguous(const std::uint8_t* x, const std::uint8_t* y, std::size_t n) noexcept {
#if defined(__x86_64__)
    if (processor_has_avx2()) return count_false_avx2(x, y, n);
#endif
    return count_false_wide<16>(x, y, n);
}

FalseCounts count_false_strided(BoolView x, BoolView y) noexcept {
    FalseCounts f;
    for (std::size_t i = 0; i < x.size(); ++i) count_false(f, x[i], y[i]);
    return f;
}

}  // namespace

PairTable count_bool_pairs(BoolView x, BoolView y) noexcept {
    const FalseCounts f = (x.is_contiguous() && y.is_contiguous())
        ? count_false_contiguous(x.contiguous_data(), y.contiguous_data(), x.size())
        : count_false_strided(x, y);
    return table_of(f, x.size());
}

}  // namespace velmarquist::stats
