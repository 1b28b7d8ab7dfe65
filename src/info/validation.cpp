// Argument checks of the info estimators and the NaN refusal.
//
//     def validate_*(samples..., k) -> ok | EstimationError   # lengths, then n == 0, then k range
//     def refuse_nan(v, name) -> None                         # raises InternalError("<name> contains NaN")
#include "info/validation.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "common/internal_error.hpp"
#include "common/interrupt_poll.hpp"
#include "common/same_length.hpp"
#include "common/sample_loader.hpp"
#include "neighbours/kd_dims.hpp"

namespace velmarquist::info {

namespace {

constexpr const char* kTripleLengthMessage = "x, y and z must have same length";
constexpr const char* kPluralEmptyMessage = "arrays must be non-empty";
constexpr const char* kSingularEmptyMessage = "array must be non-empty";
constexpr const char* kNanMessageSuffix = " contains NaN";
constexpr const char* kNoColumnSuffix = " must have at least one column";
constexpr const char* kColumnsLengthSuffix = "'s columns must have same length";
constexpr const char* kNotFiniteSuffix = " contains NaN or infinity";

Check check_non_empty(std::size_t n, EmptyWording wording) {
    if (n != 0) return ok();
    return estimation_error(wording == EmptyWording::singular ? kSingularEmptyMessage : kPluralEmptyMessage);
}

}  // namespace

std::string k_range_message(std::string_view k, std::uint64_t n) {
    // "\xE2\x89\xA4" is U+2264 LESS-THAN OR EQUAL TO, spelled in bytes so that the
    // text does not depend on the compiler's execution character set.
    return "k must satisfy 1 \xE2\x89\xA4 k < n (got k=" + std::string(k) + ", n=" + std::to_string(n) + ")";
}

std::string k_range_message(std::uint64_t k, std::uint64_t n) { return k_range_message(std::to_string(k), n); }

Check check_k_range(std::uint64_t k, std::size_t n) {
    if (k >= 1 && k < n) return ok();
    return estimation_error(k_range_message(k, n));
}

Check validate_sample(SampleView x, std::uint64_t k, EmptyWording wording) {
    if (Check c = check_non_empty(x.size(), wording); !c) return c;
    return check_k_range(k, x.size());
}

Check validate_pair(SampleView x, SampleView y, std::uint64_t k) {
    if (Check c = check_same_length(x.size(), y.size()); !c) return c;
    return validate_sample(x, k);
}

Check validate_triple(SampleView x, SampleView y, SampleView z, std::uint64_t k) {
    // x against y, then x against z; both failures read the same.
    if (x.size() != y.size() || x.size() != z.size()) return estimation_error(kTripleLengthMessage);
    return validate_sample(x, k);
}

std::size_t max_joint_columns() noexcept { return static_cast<std::size_t>(neighbours::kMaxTreeDim); }

namespace {

// A value is NaN or infinite exactly when its exponent bits are all ones, that is when
// t = ~bits & exponent is 0; then t - 1 has its top bit set, which it never has for a
// nonzero t (below 2^63). Or-ing t - 1 over a block keeps the loop free of branches and
// comparisons, so that over a contiguous column it vectorises. Polls for an interrupt
// every kPollElements values: a column may hold billions.
constexpr std::uint64_t kExponentBits = 0x7ff0000000000000;
constexpr std::size_t kFiniteBlock = 4096;
static_assert(kPollElements % kFiniteBlock == 0);

template <class Load>
bool all_finite_by(Load load, std::size_t n) {
    for (std::size_t begin = 0; begin < n; begin += kFiniteBlock) {
        const std::size_t end = std::min(n, begin + kFiniteBlock);
        std::uint64_t flags = 0;
        for (std::size_t i = begin; i < end; ++i) flags |= (~std::bit_cast<std::uint64_t>(load(i)) & kExponentBits) - 1;
        if ((flags >> 63) != 0) return false;
        if (end % kPollElements == 0) poll_for_interrupt();
    }
    return true;
}

bool all_finite(SampleView v) {
    if (v.is_contiguous()) return all_finite_by(contiguous_loader(v), v.size());
    return all_finite_by(StridedLoader<double>{v}, v.size());
}

// "x has 70 columns; ..." or "x, y and z have 70 columns together; ...".
std::string too_many_columns_message(std::span<const NamedColumns> samples, std::size_t columns) {
    std::string names;
    for (std::size_t s = 0; s < samples.size(); ++s) {
        if (s > 0) names += s + 1 == samples.size() ? " and " : ", ";
        names += samples[s].name;
    }
    const std::string count = std::to_string(columns) + " columns";
    const std::string limit = "; at most " + std::to_string(max_joint_columns()) + " are supported";
    if (samples.size() == 1) return names + " has " + count + limit;
    return names + " have " + count + " together" + limit;
}

}  // namespace

Check validate_columns(std::span<const NamedColumns> samples, std::uint64_t k) {
    for (const NamedColumns& sample : samples) {
        if (sample.columns.empty()) return estimation_error(std::string(sample.name) + kNoColumnSuffix);
    }
    const std::size_t n = samples[0].columns[0].size();
    std::size_t columns = 0;
    for (const NamedColumns& sample : samples) {
        for (const SampleView& column : sample.columns) {
            if (column.size() != sample.columns[0].size()) {
                return estimation_error(std::string(sample.name) + kColumnsLengthSuffix);
            }
        }
        if (sample.columns[0].size() != n) {
            return estimation_error(samples.size() == 3 ? kTripleLengthMessage : kPairLengthMessage);
        }
        columns += sample.columns.size();
    }
    if (Check c = validate_sample(samples[0].columns[0], k); !c) return c;
    if (columns > max_joint_columns()) return estimation_error(too_many_columns_message(samples, columns));
    for (const NamedColumns& sample : samples) {
        for (const SampleView& column : sample.columns) {
            if (!all_finite(column)) return estimation_error(std::string(sample.name) + kNotFiniteSuffix);
        }
    }
    return ok();
}

void refuse_nan(SampleView v, const char* name) {
    const std::size_t n = v.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (std::isnan(v[i])) VELMARQUIST_FAIL(std::string(name) + kNanMessageSuffix);
    }
}

}  // namespace velmarquist::info
