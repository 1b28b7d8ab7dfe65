// DoubleBuffer: a heap array of float64 that a body fills: handed to the module
// boundary, it becomes a NumPy array without a copy (the array's base object takes
// ownership and frees it with the array); kept inside, it is read through view().
#pragma once

#include <cstddef>
#include <memory>

#include "common/huge_pages.hpp"
#include "common/sample_view.hpp"

namespace velmarquist {

struct DoubleBuffer {
    static constexpr std::size_t kHugePageAdviceMin = std::size_t{8} << 20;

    std::unique_ptr<double[]> data;
    std::size_t size = 0;

    // Uninitialised storage for n values; throws std::bad_alloc when memory is short.
    // Large buffers are filled by scattered writes (kl_s's terms), which in 4 KiB pages
    // miss the TLB nearly every time; the C library maps them fresh, so the hint takes.
    static DoubleBuffer uninitialised(std::size_t n) {
        DoubleBuffer out{std::unique_ptr<double[]>(new double[n == 0 ? 1 : n]), n};
        if (n * sizeof(double) >= kHugePageAdviceMin) advise_huge_pages(out.data.get(), n * sizeof(double));
        return out;
    }

    SampleView view() const noexcept { return SampleView::contiguous(data.get(), size); }
};

}  // namespace velmarquist
