// Shared by the worker pool tests: terms whose sum depends on the grouping of the
// additions, and an independent serial implementation of the pool's fixed grouping.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "common/interrupt_poll.hpp"
#include "pool/worker_pool.hpp"
#include "test_support.hpp"

namespace pool_test {

using test_support::bits;
using test_support::kChildAlarmSeconds;
using test_support::reap;
using test_support::run_child;

// While it lives, `poll` is installed (common/interrupt_poll.hpp) and, unless
// `polling_thread` is false, this thread polls with it, as a module call does: the
// pool's caller then polls while it runs and waits for its jobs.
class InstalledPoll {
public:
    InstalledPoll(bool (*poll)(void*), void* data, bool polling_thread = true) noexcept {
        velmarquist::set_interrupt_poller(poll, data);
        if (polling_thread) polling_.emplace();
    }
    ~InstalledPoll() { velmarquist::set_interrupt_poller(nullptr, nullptr); }
    InstalledPoll(const InstalledPoll&) = delete;
    InstalledPoll& operator=(const InstalledPoll&) = delete;

private:
    std::optional<velmarquist::PollingThread> polling_;
};

inline std::uint64_t splitmix64(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Values of either sign with random mantissas in [1, 2): the rounding of every
// addition depends on the partial sum it lands on, so a change in the grouping of the
// sum changes its bits for most seeds (about 85% for the neighbouring groupings that
// the tests compare; several seeds make a miss unlikely).
inline std::vector<double> mixed_terms(std::size_t n, std::uint64_t seed) {
    std::vector<double> terms(n);
    std::uint64_t state = seed;
    for (double& term : terms) {
        const std::uint64_t r = splitmix64(state);
        const double mantissa = 1.0 + static_cast<double>(r >> 11) * 0x1p-53;
        term = (r & 1) != 0 ? -mantissa : mantissa;
    }
    return terms;
}

// The grouping the pool promises: halve [lo, hi) at lo + (hi - lo) / 2 until a piece
// holds at most `grain` indexes; sum a piece left to right from -0.0; a divided range
// sums to (left) + (right). `round_up` moves the split point up by one on odd sizes, a
// neighbouring grouping that the tests use to show their terms notice the difference.
inline double grouped_sum(const std::vector<double>& terms, std::size_t lo, std::size_t hi,
                          std::size_t grain = velmarquist::pool::kSumGrain, bool round_up = false) {
    if (hi - lo <= grain) {
        double sum = -0.0;
        for (std::size_t i = lo; i < hi; ++i) sum += terms[i];
        return sum;
    }
    const std::size_t mid = lo + (hi - lo + (round_up ? 1 : 0)) / 2;
    return grouped_sum(terms, lo, mid, grain, round_up) + grouped_sum(terms, mid, hi, grain, round_up);
}

inline double reference_sum(const std::vector<double>& terms) { return grouped_sum(terms, 0, terms.size()); }

// out[i] = f(i) for i in [0, n), a chunk at a time on the pool, each chunk in index
// order: a throwing f stops its chunk at that index.
template <class F>
void map_in_chunks(std::size_t n, double* out, F&& f) {
    velmarquist::pool::parallel_for_chunks(n, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) out[i] = f(i);
    });
}

}  // namespace pool_test
