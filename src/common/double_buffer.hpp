// DoubleBuffer: a heap array of float64 that a body fills: handed to the module
// boundary, it becomes a NumPy array without a copy (the array's base object takes
// ownership and frees it with the array); kept inside, it is read through view().
#pragma once

#include <cstddef>
#include <memory>

#include "common/sample_view.hpp"

namespace velmarquist {

struct DoubleBuffer {
    std::unique_ptr<double[]> data;
    std::size_t size = 0;

    // Uninitialised storage for n values; throws std::bad_alloc when memory is short.
    static DoubleBuffer uninitialised(std::size_t n) {
        return DoubleBuffer{std::unique_ptr<double[]>(new double[n == 0 ? 1 : n]), n};
    }

    SampleView view() const noexcept { return SampleView::contiguous(data.get(), size); }
};

}  // namespace velmarquist
