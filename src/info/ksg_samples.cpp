// ContiguousSample and sorted_marginal (see ksg_samples.hpp).
#include "info/ksg_samples.hpp"

#include "sort/sort_by_value.hpp"

namespace velmarquist::info {

namespace {

constexpr const char* marginal_nan_message = "sorted marginal of a sample that contains NaN";

}  // namespace

ContiguousSample::ContiguousSample(SampleView sample) {
    if (sample.is_contiguous()) {
        // Only the pointer is kept, so the caller's array must outlive this object.
        data_ = sample.contiguous_data();
        return;
    }
    const std::size_t n = sample.size();
    // The storage starts without values; the loop below writes all n slots before data_ exposes
    // them.
    copy_ = LargeArray<double>::uninitialised(n);
    for (std::size_t i = 0; i < n; ++i) copy_[i] = sample[i];
    data_ = copy_.get();
}

template <class Item>
SortedIndex<Item> sorted_marginal(SampleView sample) {
    return SortedIndex<Item>(sort::sort_with_positions<Item>(sample, marginal_nan_message));
}

// The template's body is in this source file, so an Item type used from another one needs its own
// instantiation here.
template SortedIndex<std::uint32_t> sorted_marginal<std::uint32_t>(SampleView);
template SortedIndex<std::uint64_t> sorted_marginal<std::uint64_t>(SampleView);

}  // namespace velmarquist::info
