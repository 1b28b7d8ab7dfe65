// Loaders: a view's elements read through the fastest route its layout allows.
//
//     with_loaders(a, b, f) -> f(load_a, load_b)    # load_x(i) == x[i]
//         both contiguous: ContiguousLoader (a plain load the compiler can vectorise,
//                          and prefetch(i) for a software prefetch)
//         otherwise:       StridedLoader    (view[i]; prefetch(i) does nothing)
//
// A loop over a pair of samples is written once, as a template over the loader, and
// instantiated for the two layouts.
#pragma once

#include <cstddef>
#include <cstring>
#include <utility>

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

template <class T, class F>
decltype(auto) with_loaders(StridedView<T> a, StridedView<T> b, F&& f) {
    if (a.is_contiguous() && b.is_contiguous()) {
        return std::forward<F>(f)(ContiguousLoader<T>{reinterpret_cast<const unsigned char*>(a.contiguous_data())},
                                  ContiguousLoader<T>{reinterpret_cast<const unsigned char*>(b.contiguous_data())});
    }
    return std::forward<F>(f)(StridedLoader<T>{a}, StridedLoader<T>{b});
}

}  // namespace velmarquist
