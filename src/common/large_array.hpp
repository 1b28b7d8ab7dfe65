// LargeArray<T>: uninitialised storage for the per-call arrays that grow with the
// sample (sorted copies, positions, per-sample terms, index stores).
//
//     LargeArray<T>.uninitialised(n)   # n values of T, contents unspecified;
//                                      # raises std::bad_alloc when memory is short
//     a.get(), a[i], a.size()          # move-only; freed on destruction
//
// Why not operator new: the C library hands arrays of a few MiB back to the kernel
// when they are freed, so a call on a million points spends a large share of its
// time faulting in and clearing fresh 4 KiB pages, and its scattered reads and
// writes then miss the TLB. An array of at least 2 MiB is therefore mapped directly,
// aligned to 2 MiB and marked for transparent huge pages (where the kernel offers
// them; elsewhere the mark does nothing), and when freed its mapping is kept for a
// later array that fits in it, the latest freed displacing the oldest, up to as many
// bytes as such arrays ever took at once (at least 64 MiB, at most 512 MiB; see
// large_array.cpp). Smaller arrays
// come from operator new, as do all arrays in builds under AddressSanitizer, which
// checks only those. Safe to use from any thread, and in a forked child.
#pragma once

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

namespace velmarquist {

namespace large_array_detail {

// At least bytes of storage aligned for any T (nullptr for 0); throws std::bad_alloc.
void* allocate(std::size_t bytes);
// Frees what allocate(bytes) returned.
void release(void* storage, std::size_t bytes) noexcept;

// The bound on the bytes of freed mappings kept for reuse: the most bytes of mapped
// arrays in use at once so far, clamped to [kKeptBytesMin, kKeptBytesMax].
inline constexpr std::size_t kKeptBytesMin = std::size_t{64} << 20;
inline constexpr std::size_t kKeptBytesMax = std::size_t{512} << 20;

// Unmaps every kept mapping and forgets the arrays in use so far (the bound falls
// back to what is in use now).
void drop_kept() noexcept;

}  // namespace large_array_detail

template <class T>
class LargeArray {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                  "LargeArray holds plain values: it runs no constructors or destructors");

public:
    LargeArray() noexcept = default;

    static LargeArray uninitialised(std::size_t n) {
        if (n > max_size()) throw std::bad_alloc();
        return LargeArray(static_cast<T*>(large_array_detail::allocate(n * sizeof(T))), n);
    }

    LargeArray(LargeArray&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
    LargeArray& operator=(LargeArray&& other) noexcept {
        LargeArray gone(std::move(*this));
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        return *this;
    }
    LargeArray(const LargeArray&) = delete;
    LargeArray& operator=(const LargeArray&) = delete;
    ~LargeArray() { large_array_detail::release(data_, size_ * sizeof(T)); }

    T* get() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }
    T& operator[](std::size_t i) const noexcept { return data_[i]; }

private:
    LargeArray(T* data, std::size_t size) noexcept : data_(data), size_(size) {}
    static constexpr std::size_t max_size() noexcept { return static_cast<std::size_t>(-1) / 2 / sizeof(T); }

    T* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace velmarquist
