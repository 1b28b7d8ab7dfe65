// The 2x2 table by wide loads: counts of false bytes in byte lanes, folded before they wrap.
#include "stats/bool_pairs.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace velmarquist::stats {
namespace {

// Counts of false elements, from which the four cells follow exactly:
//     n00 = both, n01 = x - both, n10 = y - both, n11 = n - x - y + both
struct FalseCounts {
    std::uint64_t x = 0;
    std::uint64_t y = 0;
    std::uint64_t both = 0;
};

PairTable table_of(const FalseCounts& f, std::size_t n) noexcept {
    PairTable t;
    t.n00 = f.both;
    t.n01 = f.x - f.both;
    t.n10 = f.y - f.both;
    t.n11 = static_cast<std::uint64_t>(n) - f.x - f.y + f.both;
    return t;
}

// Sixteen byte lanes. Comparing lanes gives all ones (-1) where true, so
// subtracting the comparison adds one to a lane's count. The compiler maps this to
// SSE2 (NEON on ARM) without target-specific code.
using Lanes = std::uint8_t __attribute__((vector_size(16)));
constexpr std::size_t kLaneCount = sizeof(Lanes);
// A lane grows by at most one per vector, so it is folded every 255 vectors.
constexpr std::size_t kVectorsPerFold = 255;

Lanes load_lanes(const std::uint8_t* p) noexcept {
    Lanes v;
    std::memcpy(&v, p, sizeof v);  // arrays may be unaligned
    return v;
}

std::uint64_t lane_sum(Lanes v) noexcept {
    std::uint8_t bytes[kLaneCount];
    std::memcpy(bytes, &v, sizeof bytes);
    std::uint64_t sum = 0;
    for (std::uint8_t b : bytes) sum += b;
    return sum;
}

FalseCounts count_false_contiguous(const std::uint8_t* x, const std::uint8_t* y, std::size_t n) noexcept {
    FalseCounts f;
    std::size_t i = 0;
    while (n - i >= kLaneCount) {
        const std::size_t vectors = std::min((n - i) / kLaneCount, kVectorsPerFold);
        Lanes fx{};
        Lanes fy{};
        Lanes both{};
        for (std::size_t v = 0; v < vectors; ++v, i += kLaneCount) {
            const Lanes zx = reinterpret_cast<Lanes>(load_lanes(x + i) == 0);
            const Lanes zy = reinterpret_cast<Lanes>(load_lanes(y + i) == 0);
            fx -= zx;
            fy -= zy;
            both -= zx & zy;
        }
        f.x += lane_sum(fx);
        f.y += lane_sum(fy);
        f.both += lane_sum(both);
    }
    for (; i < n; ++i) {
        const std::uint64_t zx = x[i] == 0;
        const std::uint64_t zy = y[i] == 0;
        f.x += zx;
        f.y += zy;
        f.both += zx & zy;
    }
    return f;
}

FalseCounts count_false_strided(BoolView x, BoolView y) noexcept {
    FalseCounts f;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const std::uint64_t zx = x[i] == 0;
        const std::uint64_t zy = y[i] == 0;
        f.x += zx;
        f.y += zy;
        f.both += zx & zy;
    }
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
