// DoubleBuffer: a heap array of float64 handed from a body to the module boundary,
// which gives it to a NumPy array without copying (the array's base object takes
// ownership and frees it with the array).
#pragma once

#include <cstddef>
#include <memory>

namespace velmarquist {

struct DoubleBuffer {
    std::unique_ptr<double[]> data;
    std::size_t size = 0;

    // Uninitialised storage for n values; throws std::bad_alloc when memory is short.
    static DoubleBuffer uninitialised(std::size_t n) {
        return DoubleBuffer{std::unique_ptr<double[]>(new double[n == 0 ? 1 : n]), n};
    }
};

}  // namespace velmarquist
