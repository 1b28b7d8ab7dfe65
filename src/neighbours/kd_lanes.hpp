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

// Bit l set where lane l of a comparison holds (is all ones). On x86-64 a pair of
// lanes is one movmskpd, which reads the lanes' sign bits (SSE2, so every build has
// it; under AVX2 the halves of a 4-lane mask come apart in one extract).
template <std::size_t Width>
[[gnu::always_inline]] inline unsigned lane_bits(const typename Lanes<Width>::mask& m) noexcept {
#if defined(__x86_64__)
    using Pair = typename Lanes<2>::value;
    if constexpr (Width == 2) {
        return static_cast<unsigned>(__builtin_ia32_movmskpd(reinterpret_cast<Pair>(m)));
    } else {
        const typename Lanes<2>::mask low = __builtin_shufflevector(m, m, 0, 1);
        const typename Lanes<2>::mask high = __builtin_shufflevector(m, m, 2, 3);
        return static_cast<unsigned>(__builtin_ia32_movmskpd(reinterpret_cast<Pair>(low))) |
               static_cast<unsigned>(__builtin_ia32_movmskpd(reinterpret_cast<Pair>(high))) << 2;
    }
#else
    unsigned bits = 0;
    for (std::size_t l = 0; l < Width; ++l) bits |= static_cast<unsigned>(m[l] != 0) << l;
    return bits;
#endif
}

}  // namespace velmarquist::neighbours
