// Argument checks of the info estimators and the NaN refusal.
//
//     def validate_*(samples..., k) -> ok | EstimationError   # lengths, then n == 0, then k range
//     def refuse_nan(v, name) -> None                         # raises InternalError("<name> contains NaN")
#include "info/validation.hpp"

#include <cmath>

#include "common/internal_error.hpp"

namespace velmarquist::info {

namespace {

constexpr const char* pair_length_message = "x and y must have same length";
constexpr const char* triple_length_message = "x, y and z must have same length";
constexpr const char* plural_empty_message = "arrays must be non-empty";
constexpr const char* singular_empty_message = "array must be non-empty";
constexpr const char* nan_message_suffix = " contains NaN";

Check check_non_empty(std::size_t n, EmptyWording wording) {
    if (n != 0) return ok();
    return estimation_error(wording == EmptyWording::singular ? singular_empty_message
                                                              : plural_empty_message);
}

}  // namespace

std::string k_range_message(std::uint64_t k, std::uint64_t n) {
    // "\xE2\x89\xA4" is U+2264 LESS-THAN OR EQUAL TO, spelled in bytes so that the
    // text does not depend on the compiler's execution character set.
    return "k must satisfy 1 \xE2\x89\xA4 k < n (got k=" + std::to_string(k) + ", n=" +
           std::to_string(n) + ")";
}

Check check_k_range(std::uint64_t k, std::size_t n) {
    if (k >= 1 && k < n) return ok();
    return estimation_error(k_range_message(k, n));
}

Check validate_sample(SampleView x, std::uint64_t k, EmptyWording wording) {
    if (Check c = check_non_empty(x.size(), wording); !c) return c;
    return check_k_range(k, x.size());
}

Check validate_pair(SampleView x, SampleView y, std::uint64_t k) {
    if (x.size() != y.size()) return estimation_error(pair_length_message);
    return validate_sample(x, k);
}

Check validate_triple(SampleView x, SampleView y, SampleView z, std::uint64_t k) {
    // x against y, then x against z; both failures read the same.
    if (x.size() != y.size() || x.size() != z.size()) return estimation_error(triple_length_message);
    return validate_sample(x, k);
}

void refuse_nan(SampleView v, const char* name) {
    const std::size_t n = v.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (std::isnan(v[i])) VELMARQUIST_FAIL(std::string(name) + nan_message_suffix);
    }
}

}  // namespace velmarquist::info
