// The window count of a sorted marginal, as the KSG passes take it.
//
//     def window_count_at(v, j, eps) -> int:     # v ascending, centre v[j]
//         lo = v[j] - eps; hi = v[j] + eps         # each rounded to float64
//         return 0 if not lo < hi else len([u for u in v if lo < u < hi])
//
//     class WindowCounter:                       # window_count_at for a pass over many centres
//         def count_at(v, j, eps) -> int         # == window_count_at(v, j, eps), always
//         def count_four(v, js, epss) -> 4 ints  # the same for four centres at once
//
//     prefetch_slots(radii, counts, i)           # announces the slots a pass visits next
//
// A window count gallops from a starting guess to each of the two ends of its window
// and finishes each with a branch-free bisection, so it costs the logarithm of the
// distance from the guess to the end instead of the logarithm of n. window_count_at
// starts both searches at the centre's own sorted position; a WindowCounter guesses
// each end from the last window it counted, as that window's positions per unit of
// radius times this eps, which on a pass in sorted order (neighbouring centres,
// similar density) lands within a few times the square root of the window's size. The
// gallop's steps grow eightfold: its probes are the ones that miss the cache on large
// samples, and the bisection after it reads lines the gallop has mostly brought in.
// count_four skips the gallop where it can: a bracket of positions around each guess,
// checked at its two edges, is bisected without branches, the four centres' eight
// ends a step at a time, which at n = 1e6 takes about two thirds of the time of four
// count_at calls.
// The guesses change where the searches start, never what they find: the count is
// always the definition's, values exactly at lo or hi are outside, and a window whose
// bounds round to the same value (a large centre with a small eps) holds nothing.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace velmarquist::info {

// The sorted marginals' NaN refusal; the estimators refuse NaN before sorting, so
// it is never seen.
inline constexpr const char* kMarginalNanMessage = "sorted marginal of a sample that contains NaN";

// The counting passes read a radius and write a count at the sample index of each
// position they visit: accesses scattered over arrays of n entries, which past the
// caches would each wait on memory in turn. So each pass announces the two slots of
// the position this far ahead of the one it counts.
inline constexpr std::size_t kSlotsAhead = 16;

// Prefetches radii[i] for reading and counts[i] for writing.
template <class Item>
inline void prefetch_slots(const double* radii, const Item* counts, std::uint64_t i) noexcept {
    __builtin_prefetch(radii + i, 0);
    __builtin_prefetch(counts + i, 1);
}

namespace ksg_detail {

inline constexpr std::size_t kGallopGrowth = 8;

// The length of the prefix of the ascending v[0, n) on which below(v) holds (below is
// monotone: true, then false), searched from hint < n outwards by steps of 1, 8, 64, ...
template <class Below>
inline std::size_t prefix_length_from(const double* v, std::size_t n, std::size_t hint, Below below) noexcept {
    // The answer lies in [lo, lo + len].
    std::size_t lo = 0;
    std::size_t len = 0;
    if (below(v[hint])) {
        lo = hint + 1;
        for (std::size_t step = 1;; step *= kGallopGrowth) {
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
        for (std::size_t step = 1;; step *= kGallopGrowth) {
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

// The ends of the window around v[j], each search starting at its hint (< n):
// [up_to_lo, below_hi) are the positions strictly inside (lo, hi). Requires lo < hi.
struct WindowEnds {
    std::size_t up_to_lo;
    std::size_t below_hi;
};

inline WindowEnds window_ends_from(const double* v, std::size_t n, double lo, double hi, std::size_t lo_hint,
                                   std::size_t hi_hint) noexcept {
    // Either end may lie on either side of the centre (hi may round down onto it and lo
    // up onto it), and of its hint, so both searches gallop from where they start.
    const std::size_t below_hi = prefix_length_from(v, n, hi_hint, [hi](double u) { return u < hi; });
    const std::size_t up_to_lo = prefix_length_from(v, n, lo_hint, [lo](double u) { return u <= lo; });
    return {up_to_lo, below_hi};
}

}  // namespace ksg_detail

// Values of the ascending v[0, n) strictly inside (v[j] - eps, v[j] + eps), the bounds
// computed in float64; 0 unless lo < hi (the bounds rounded to the same value, or eps
// is NaN). Requires j < n.
inline std::uint64_t window_count_at(const double* v, std::size_t n, std::size_t j, double eps) noexcept {
    const double centre = v[j];
    const double lo = centre - eps;
    const double hi = centre + eps;
    if (!(lo < hi)) return 0;
    const ksg_detail::WindowEnds ends = ksg_detail::window_ends_from(v, n, lo, hi, j, j);
    return ends.below_hi - ends.up_to_lo;
}

// window_count_at over the centres of one pass, each pair of searches starting where
// the last window's shape puts this window's ends. One per thread and sorted array;
// the centres may come in any order (sorted order is what makes the guesses good).
class WindowCounter {
public:
    static constexpr std::size_t kLanes = 4;

    // Requires j < n.
    std::uint64_t count_at(const double* v, std::size_t n, std::size_t j, double eps) noexcept {
        const double centre = v[j];
        const double lo = centre - eps;
        const double hi = centre + eps;
        if (!(lo < hi)) return 0;
        const std::size_t above = steps_for(eps * above_per_radius_, n - 1 - j);
        const std::size_t below = steps_for(eps * below_per_radius_, j);
        const ksg_detail::WindowEnds ends = ksg_detail::window_ends_from(v, n, lo, hi, j - below, j + above);
        learn(j, eps, ends.up_to_lo, ends.below_hi);
        return ends.below_hi - ends.up_to_lo;
    }

    // out[c] = count_at(v, n, j[c], eps[c]) for the kLanes centres j[c] < n, the same
    // counts, found together: each of the eight ends is bisected within a bracket of
    // 2 * reach_ positions around its guess, all eight bisections a step at a time, so
    // that their loads wait on memory side by side instead of one after another, with
    // no branch on the data. An end outside its bracket (the bracket's edges tell) is
    // searched again by the gallop of count_at. The bracket follows the guesses' recent
    // misses.
    void count_four(const double* v, std::size_t n, const std::size_t* j, const double* eps,
                    std::uint64_t* out) noexcept {
        // Chain 2c bisects lane c's upper end (u < hi), chain 2c + 1 its lower end (u <= lo).
        Chain chains[2 * kLanes];
        const std::size_t reach = reach_;
        for (std::size_t c = 0; c < kLanes; ++c) {
            const double centre = v[j[c]];
            Chain& up = chains[2 * c];
            Chain& down = chains[2 * c + 1];
            up.bound = centre + eps[c];
            down.bound = centre - eps[c];
            up.hint = j[c] + steps_for(eps[c] * above_per_radius_, n - 1 - j[c]);
            down.hint = j[c] - steps_for(eps[c] * below_per_radius_, j[c]);
            up.held = bracket(v, n, reach, [t = up.bound](double u) { return u < t; }, up);
            down.held = bracket(v, n, reach, [t = down.bound](double u) { return u <= t; }, down);
        }
        // Every bracket is at most 2 * reach long, and a bisection of length len takes
        // ceil(log2(len)) steps; a step at length 1 changes nothing.
        const unsigned steps = static_cast<unsigned>(std::bit_width(2 * reach - 1));
        for (unsigned s = 0; s < steps; ++s) {
            for (std::size_t c = 0; c < kLanes; ++c) {
                Chain& up = chains[2 * c];
                const std::size_t up_half = up.len / 2;
                up.first = v[up.first + up_half] < up.bound ? up.first + up_half : up.first;
                up.len -= up_half;
                Chain& down = chains[2 * c + 1];
                const std::size_t down_half = down.len / 2;
                down.first = v[down.first + down_half] <= down.bound ? down.first + down_half : down.first;
                down.len -= down_half;
            }
        }
        std::size_t miss = 0;
        for (std::size_t c = 0; c < kLanes; ++c) {
            const Chain& up = chains[2 * c];
            const Chain& down = chains[2 * c + 1];
            if (!(down.bound < up.bound)) {
                out[c] = 0;
                continue;
            }
            const std::size_t below_hi = up.held
                ? up.first + (v[up.first] < up.bound ? 1 : 0)
                : ksg_detail::prefix_length_from(v, n, up.hint, [t = up.bound](double u) { return u < t; });
            const std::size_t up_to_lo = down.held
                ? down.first + (v[down.first] <= down.bound ? 1 : 0)
                : ksg_detail::prefix_length_from(v, n, down.hint, [t = down.bound](double u) { return u <= t; });
            miss = std::max({miss, distance(below_hi, up.hint), distance(up_to_lo, down.hint)});
            out[c] = below_hi - up_to_lo;
            // The shape comes from the last lane alone: the next four are nearer to it.
            if (c + 1 == kLanes) learn(j[c], eps[c], up_to_lo, below_hi);
        }
        reach_ = std::clamp<std::size_t>(2 * std::bit_ceil(miss + 1), kFirstReach, kMaxReach);
    }

private:
    static constexpr std::size_t kFirstReach = 16;
    static constexpr std::size_t kMaxReach = std::size_t{1} << 16;

    static std::size_t distance(std::size_t a, std::size_t b) noexcept { return a > b ? a - b : b - a; }

    // One end's bisection: its answer lies in [first, first + len] when held.
    struct Chain {
        double bound;
        std::size_t hint;
        std::size_t first;
        std::size_t len;
        bool held;
    };

    // Sets chain.first and len to [hint - reach, hint + reach] clipped to [0, n]; true
    // when that holds the prefix length of below (below holds just before its start and
    // fails at its end). Otherwise the bisection reads inside v and is not used.
    // Requires chain.hint < n.
    template <class Below>
    static bool bracket(const double* v, std::size_t n, std::size_t reach, Below below, Chain& chain) noexcept {
        const std::size_t first = chain.hint > reach ? chain.hint - reach : 0;
        const std::size_t last = std::min(n, chain.hint + reach);
        chain.first = first;
        chain.len = last - first;
        return (first == 0 || below(v[first - 1])) && (last == n || !below(v[last]));
    }

    // The shape is learnt from windows of a positive, finite radius only; the others
    // (eps 0 after an exact duplicate, infinite eps) say nothing about the density.
    void learn(std::size_t j, double eps, std::size_t up_to_lo, std::size_t below_hi) noexcept {
        if (eps > 0.0 && eps < std::numeric_limits<double>::infinity()) {
            above_per_radius_ = (static_cast<double>(below_hi) - static_cast<double>(j)) / eps;
            below_per_radius_ = (static_cast<double>(j) - static_cast<double>(up_to_lo)) / eps;
        }
    }

    // The guessed offset of an end from the centre, as a step count no larger than room
    // (NaN, negative and overlarge guesses are clamped: they only cost search steps).
    static std::size_t steps_for(double guess, std::size_t room) noexcept {
        if (!(guess > 0.0)) return 0;
        if (!(guess < static_cast<double>(room))) return room;
        return static_cast<std::size_t>(guess);
    }

    double above_per_radius_ = 0.0;   // positions from the centre to the upper end per unit of eps
    double below_per_radius_ = 0.0;   // likewise down to the lower end
    std::size_t reach_ = kFirstReach;   // half the width of count_four's brackets
};

}  // namespace velmarquist::info
