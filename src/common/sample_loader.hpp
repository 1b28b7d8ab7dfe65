// Loaders: a view's elements read through the fastest route its layout allows.
//
//     contiguous_loader(v)(i) == v[i]   # v contiguous: a plain load the compiler can
//                                       # vectorise; prefetch(i) for a software prefetch
//     StridedLoader<T>{v}(i) == v[i]    # any layout; prefetch(i) does nothing
//
// A loop over samples is written once, as a template over the loader, and
// instantiated for the two layouts.
#pragma once

#include <cstddef>
#include <cstring>

#include "common/sample_view.hpp"

namespace velmarquist {

template <class T>
struct ContiguousLoader {
    const unsigned char* base;

    // memcpy: NumPy data may be unaligned; the copy compiles to one load.
    T operator()(std::size_t i) const noexcept {
        T v;
        std::memcpy(&v, base + i * sizeof(T), sizeof(T));
        return v;
    }
    void prefetch(std::size_t i) const noexcept { __builtin_prefetch(base + i * sizeof(T)); }
};

template <class T>
struct StridedLoader {
    StridedView<T> view;

    T operator()(std::size_t i) const noexcept { return view[i]; }
    void prefetch(std::size_t) const noexcept {}
};

// The loader of a contiguous view (v.is_contiguous()).
template <class T>
ContiguousLoader<T> contiguous_loader(StridedView<T> v) noexcept {
    return {reinterpret_cast<const unsigned char*>(v.contiguous_data())};
}

}  // namespace velmarquist
