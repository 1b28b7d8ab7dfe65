// ContiguousSample of ksg_windows.hpp.
#include "info/ksg_windows.hpp"

namespace velmarquist::info {

ContiguousSample::ContiguousSample(SampleView sample) {
    if (sample.is_contiguous()) {
        // Borrowed memory: it must stay alive and in place for as long as data() is used.
        data_ = sample.contiguous_data();
        return;
    }
    const std::size_t n = sample.size();
    copy_ = LargeArray<double>::uninitialised(n);
    for (std::size_t i = 0; i < n; ++i) copy_[i] = sample[i];
    // Set last, once every slot is filled.
    data_ = copy_.get();
}

}  // namespace velmarquist::info
