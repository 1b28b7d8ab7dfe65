// Decoding libFuzzer's bytes into samples, counts and layouts, and the checks the
// fuzz targets share.
//
//     FuzzInput(data, size)
//         byte() / below(bound) / u64()      # 0 once the input is used up
//         value()   # a float64: small integers (heavy ties), a palette of edges
//                   # (+-0, +-inf, NaN, subnormals, 1e300, DBL_MAX, neighbours of
//                   # 1e10), or raw bits (any NaN payload included)
//         sample(n) # n values as above
//
//     Strided<T>(values, stride)   # the values laid out at a stride of `stride` elements
//                               # (negative: reversed in memory, 0: one broadcast value)
//
//     FUZZ_CHECK(cond, what)    # prints what and aborts: a finding for libFuzzer
//
// Every decision comes from the input, so every finding replays from its file.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "common/sample_view.hpp"

namespace fuzz {

[[noreturn]] inline void fail(const char* what, const char* file, int line) {
    std::fprintf(stderr, "fuzz check failed at %s:%d: %s\n", file, line, what);
    std::abort();
}

#define FUZZ_CHECK(condition, what)                                   \
    do {                                                              \
        if (!(condition)) ::fuzz::fail((what), __FILE__, __LINE__);   \
    } while (false)

inline std::uint64_t bits(double v) {
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// Equal as float64 bit patterns (distinguishes -0.0 from 0.0; NaN equals itself).
inline bool same_bits(double a, double b) { return bits(a) == bits(b); }

class FuzzInput {
public:
    FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool exhausted() const noexcept { return pos_ >= size_; }
    std::size_t remaining() const noexcept { return exhausted() ? 0 : size_ - pos_; }

    std::uint8_t byte() noexcept { return exhausted() ? 0 : data_[pos_++]; }

    // Uniform enough in [0, bound) for bound <= 65536; 0 when bound is 0.
    std::size_t below(std::size_t bound) noexcept {
        if (bound == 0) return 0;
        const std::size_t wide = static_cast<std::size_t>(byte()) << 8 | byte();
        return wide % bound;
    }

    std::uint64_t u64() noexcept {
        std::uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v = v << 8 | byte();
        return v;
    }

    double value(bool allow_nan = true) noexcept {
        const std::uint8_t selector = byte();
        double v;
        if (selector < 96) {
            v = static_cast<double>(static_cast<int>(selector % 12) - 6);   // ties
        } else if (selector < 160) {
            v = palette(selector - 96);
        } else if (selector < 224) {
            // A spread of ordinary values, fine-grained ties included.
            v = static_cast<double>(static_cast<std::int16_t>(byte() << 8 | byte())) / 64.0;
        } else {
            std::uint64_t b = u64();
            std::memcpy(&v, &b, sizeof v);
        }
        if (!allow_nan && std::isnan(v)) v = 0.5;
        return v;
    }

    std::vector<double> sample(std::size_t n, bool allow_nan = true) {
        std::vector<double> v(n);
        for (double& x : v) x = value(allow_nan);
        return v;
    }

private:
    static double palette(unsigned i) noexcept {
        constexpr double inf = std::numeric_limits<double>::infinity();
        constexpr double tiny = std::numeric_limits<double>::denorm_min();
        constexpr double big = std::numeric_limits<double>::max();
        const double table[] = {
            0.0, -0.0, inf, -inf, std::numeric_limits<double>::quiet_NaN(), 1e300, -1e300, tiny, -tiny,
            big, -big, std::numeric_limits<double>::min(), 1e10, std::nextafter(1e10, inf),
            std::nextafter(1e10, -inf), 1e-7, -1e-7, 2e-7, 0.5, 1e16, 1e16 + 2, -1e150, 1e150,
            1.0 + std::numeric_limits<double>::epsilon(), 1.0, 3.0,
        };
        constexpr unsigned count = sizeof(table) / sizeof(table[0]);
        return table[i % count];
    }

    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// The values of a sample laid out at a stride of `stride` elements, the way a NumPy
// view sees its base array: a negative stride starts at the highest address, stride
// 0 repeats one element (np.broadcast_to). view() reads the values in index order.
template <class T>
class Strided {
public:
    Strided(const std::vector<T>& values, int stride) : n_(values.size()), stride_(stride) {
        const std::size_t step = static_cast<std::size_t>(stride < 0 ? -stride : stride);
        storage_.assign(n_ == 0 ? 1 : (n_ - 1) * step + 1, filler());
        if (stride == 0) {
            if (n_ > 0) storage_[0] = values[0];
            return;
        }
        for (std::size_t i = 0; i < n_; ++i) storage_[slot(i)] = values[i];
    }

    velmarquist::StridedView<T> view() const {
        const std::size_t first = n_ == 0 ? 0 : slot(0);
        return velmarquist::StridedView<T>(storage_.data() + first, n_,
                                           static_cast<std::ptrdiff_t>(stride_) * static_cast<std::ptrdiff_t>(sizeof(T)));
    }

    // The values the view reads (for stride 0: the first value n times).
    std::vector<T> logical() const {
        std::vector<T> out(n_);
        const velmarquist::StridedView<T> v = view();
        for (std::size_t i = 0; i < n_; ++i) out[i] = v[i];
        return out;
    }

    // The whole backing store, to check that nothing wrote to it.
    const std::vector<T>& storage() const noexcept { return storage_; }
    bool unchanged_since(const std::vector<T>& before) const {
        return before.size() == storage_.size() &&
               std::memcmp(before.data(), storage_.data(), before.size() * sizeof(T)) == 0;
    }

private:
    // What lies between the elements: a value no reader should ever see.
    static T filler() {
        if constexpr (sizeof(T) == 1) return T{0xA5};
        else return T{-1234.5};
    }

    std::size_t slot(std::size_t i) const {
        if (stride_ >= 0) return i * static_cast<std::size_t>(stride_);
        return (n_ - 1 - i) * static_cast<std::size_t>(-stride_);
    }

    std::size_t n_;
    int stride_;
    std::vector<T> storage_;
};

// A stride in {-3, -1, 0, 1, 2}; 0 only when zero_allowed (the values are then all equal).
inline int decode_stride(FuzzInput& in, bool zero_allowed) {
    static constexpr int strides[] = {1, 1, 2, -1, -3, 0};
    const int s = strides[in.below(zero_allowed ? 6 : 5)];
    return s;
}

inline bool any_nan(const std::vector<double>& v) {
    for (double x : v)
        if (std::isnan(x)) return true;
    return false;
}

}  // namespace fuzz
