// Loaders: a view's elements read through the fastest route its layout allows.
//
//     contiguous_loader(v)(i) == v[i]   # v contiguous: a plain load the compiler can
//                                       # vectorise; prefetch(i) for a software prefetch
//     StridedLoader<T>{v}(i) == v[i]    # any layout; prefetch(i) does nothing
//     for_each_prefetched(n, ahead, step, loaders...)
//         step(i) for i = 0 .. n-1 in order, each loader's prefetch(i + ahead) before
//         it while i + ahead < n; polls for an interrupt between blocks
//
// A loop over samples is written once, as a template over the loader, and
// instantiated for the two layouts.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "common/interrupt_poll.hpp"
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

// A pass that streams a sample from memory: past the last-level cache the hardware
// prefetcher alone leaves bandwidth unused, and a software prefetch a few KiB ahead
// takes it. Where no element lies that far ahead the tail runs without one, so
// nothing is prefetched past the samples.
template <class Step, class... Loaders>
inline void for_each_prefetched(std::size_t n, std::size_t ahead, Step&& step, const Loaders&... loaders) {
    const std::size_t prefetched_end = n > ahead ? n - ahead : 0;
    for_each_polled_block(n, [&](std::size_t begin, std::size_t end) {
        const std::size_t ahead_end = std::min(end, prefetched_end);   // below begin: none here
        std::size_t i = begin;
        for (; i < ahead_end; ++i) {
            (loaders.prefetch(i + ahead), ...);
            step(i);
        }
        for (; i < end; ++i) step(i);
    });
}

}  // namespace velmarquist
