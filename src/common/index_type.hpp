// The narrowest unsigned type that numbers a sample, chosen at run time.
//
//     with_index_type(n, f) -> f(std::uint32_t{}) if n <= UINT32_MAX else f(std::uint64_t{})
//
// Positions, items and counts of up to n samples fit the type handed to f; the
// 32-bit one halves the memory traffic of every index array on ordinary sizes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>

namespace velmarquist {

template <class F>
decltype(auto) with_index_type(std::size_t n, F&& f) {
    if (n <= std::numeric_limits<std::uint32_t>::max()) return std::forward<F>(f)(std::uint32_t{});
    return std::forward<F>(f)(std::uint64_t{});
}

}  // namespace velmarquist
