// Float64 lanes for the index's vector loops (GCC/clang vector extensions: SSE2 or
// AVX2 on x86-64, NEON on ARM), Width lanes a vector. A lane comparison gives an
// integer lane of all ones (-1) where true, so mask holds comparisons; bits serves bit
// operations on the values, such as clearing the sign for |x|. Private to the index.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velmarquist::neighbours {

// One specialisation per width: GCC does not apply vector_size through a dependent
// alias.
template <std::size_t Width>
struct Lanes;

template <>
struct Lanes<2> {
    typedef double value __attribute__((vector_size(16)));
    typedef std::int64_t mask __attribute__((vector_size(16)));
    typedef std::uint64_t bits __attribute__((vector_size(16)));
};

template <>
struct Lanes<4> {
    typedef double value __attribute__((vector_size(32)));
    typedef std::int64_t mask __attribute__((vector_size(32)));
    typedef std::uint64_t bits __attribute__((vector_size(32)));
};

}  // namespace velmarquist::neighbours
