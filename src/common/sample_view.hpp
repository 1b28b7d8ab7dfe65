// Strided read-only views of one-dimensional samples.
//
// A view is a base pointer, an element count and a byte stride, so strided and
// reversed NumPy arrays are read in logical index order without a copy. Elements
// are loaded with memcpy: NumPy arrays may be unaligned, and the compiler turns
// the copy into a plain load.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace velmarquist {

template <class T>
class StridedView {
public:
    StridedView() = default;
    StridedView(const void* data, std::size_t size, std::ptrdiff_t stride_bytes)
        : data_(static_cast<const unsigned char*>(data)), size_(size), stride_(stride_bytes) {}

    // A contiguous view over size elements starting at data.
    static StridedView contiguous(const T* data, std::size_t size) {
        return StridedView(data, size, static_cast<std::ptrdiff_t>(sizeof(T)));
    }

    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    std::ptrdiff_t stride() const noexcept { return stride_; }
    bool is_contiguous() const noexcept { return stride_ == static_cast<std::ptrdiff_t>(sizeof(T)); }
    const T* contiguous_data() const noexcept { return reinterpret_cast<const T*>(data_); }

    T operator[](std::size_t i) const noexcept {
        T value;
        std::memcpy(&value, data_ + static_cast<std::ptrdiff_t>(i) * stride_, sizeof(T));
        return value;
    }

private:
    const unsigned char* data_ = nullptr;
    std::size_t size_ = 0;
    std::ptrdiff_t stride_ = static_cast<std::ptrdiff_t>(sizeof(T));
};

// A float64 sample.
using SampleView = StridedView<double>;

// A boolean sample: one byte per element, true when the byte is nonzero.
using BoolView = StridedView<std::uint8_t>;

}  // namespace velmarquist
