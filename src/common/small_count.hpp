// One dispatch from a run-time count to code compiled for it, for the neighbour
// queries that unroll their loops over the first few counts.
//
//     def with_small_count(m, f, largest) -> bool:
//         if 1 <= m <= largest: f(m as a compile-time constant); return True
//         return False          # the caller's general path
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

namespace velmarquist {

// Calls f(std::integral_constant<std::size_t, m>{}) when 1 <= m <= Largest and
// returns true; returns false, calling nothing, otherwise.
template <std::size_t Largest, class F>
inline bool with_small_count(std::uint64_t m, F&& f) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
        return ((m == I + 1 ? (f(std::integral_constant<std::size_t, I + 1>{}), true) : false) || ...);
    }(std::make_index_sequence<Largest>{});
}

}  // namespace velmarquist
