// ContiguousSample and SortedMarginal (see ksg_samples.hpp).
#include "info/ksg_samples.hpp"

#include "common/sort_by_value.hpp"

namespace velmarquist::info {

namespace {

constexpr const char* marginal_nan_message = "sorted marginal of a sample that contains NaN";

}  // namespace

ContiguousSample::ContiguousSample(SampleView sample) {
    if (sample.is_contiguous()) {
        data_ = sample.contiguous_data();
        return;
    }
    const std::size_t n = sample.size();
    copy_.reset(new double[n > 0 ? n : 1]);
    for (std::size_t i = 0; i < n; ++i) copy_[i] = sample[i];
    data_ = copy_.get();
}

SortedMarginal::SortedMarginal(SampleView sample) : size_(sample.size()) {
    values_ = std::move(sort_values(sample, marginal_nan_message).values);
}

}  // namespace velmarquist::info
