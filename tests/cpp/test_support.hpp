// Small helpers every core test uses: the bits of a double, and views over vectors.
#pragma once

#include <bit>
#include <cstdint>
#include <vector>

#include "common/sample_view.hpp"

namespace test_support {

inline std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

inline velmarquist::SampleView view(const std::vector<double>& v) {
    return velmarquist::SampleView::contiguous(v.data(), v.size());
}

inline velmarquist::BoolView view(const std::vector<std::uint8_t>& v) {
    return velmarquist::BoolView::contiguous(v.data(), v.size());
}

}  // namespace test_support
