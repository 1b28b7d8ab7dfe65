// Every body of the module on decoded samples: lengths, k, flags, strides (reversed,
// broadcast), ties, signed zeros, infinities, subnormals, huge values and NaN.
//
//     input -> function, k (small, around n, or any 64-bit value), normalize,
//              n <= 300 (sometimes unequal lengths), per sample: stride, values
//     outcome, in the documented order of checks:
//         lengths differ                -> the function's length message
//         n == 0 / n < 3 (statistics)   -> the emptiness / size message
//         k outside [1, n)              -> "k must satisfy 1 ≤ k < n (got k=<k>, n=<n>)"
//         NaN (estimators)              -> InternalError "<x|y|z> contains NaN", first in order
//         NaN (spearman)                -> InternalError "cannot rank <x|y>: it contains NaN"
//         otherwise a value:  kl_h, kl_s never NaN; ksg_mi, ksg_cmi >= 0 and, normalised,
//                             <= 1 or the plain estimate; ksg_ii normalised in [-1, 1];
//                             statistics in [-1, 1] with p in [0, 1]
//     Every value equals, bit for bit, the value for contiguous copies of the samples,
//     and no sample is written. Pearson may refuse (InternalError) or report zero variance
//     only for samples with non-finite, huge (overflowing) or near-constant values.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/internal_error.hpp"
#include "fuzz_input.hpp"
#include "info/digamma.hpp"
#include "info/entropy.hpp"
#include "info/ksg.hpp"
#include "pool/worker_pool.hpp"
#include "stats/stats.hpp"

namespace {

using velmarquist::BoolView;
using velmarquist::DoubleBuffer;
using velmarquist::InternalError;
using velmarquist::Result;
using velmarquist::SampleView;
using velmarquist::stats::TestResult;

// Caps the drawn n at 300. A sample whose length is redrawn in decode_samples or fuzz_phi can
// reach n + 2, so 302 values at most.
constexpr std::size_t kMaxValues = 300;

// The first input byte modulo `count` picks the function, so `count` must stay last. Inserting or
// reordering entries changes which function a saved input exercises.
enum class Function { kl_h, kl_s, ksg_mi, ksg_cmi, ksg_ii, pearson_corr, spearman_corr, phi_coef, count };

// What a call produced: a value, a ValueError message, or an InternalError message.
template <class T>
struct Outcome {
    // outcome_of fills exactly one of the three, and the checks below rely on that: a value where
    // an error was expected leaves the message empty, and the comparison fails.
    std::optional<T> value;
    std::optional<std::string> value_error;
    std::optional<std::string> internal_error;
};

// T has to be named by the caller; Call is deduced. Only InternalError is turned into an outcome,
// so an exception of another type escapes and ends the fuzz run.
template <class T, class Call>
Outcome<T> outcome_of(Call&& call) {
    Outcome<T> out;
    try {
        Result<T> result = call();
        if (result) out.value = std::move(result).value();
        else out.value_error = result.error();
    } catch (const InternalError& error) {
        out.internal_error = error.what();
    }
    return out;
}

// Messages are compared as whole strings, so the text and number format must match exactly. k is
// printed unsigned: 2**64 - 1 appears as 18446744073709551615, not as -1.
std::string k_message(std::uint64_t k, std::size_t n) {
    return "k must satisfy 1 \u2264 k < n (got k=" + std::to_string(k) + ", n=" + std::to_string(n) + ")";
}

// The validation outcome of an estimator, or nothing when every check passes.
std::optional<std::string> expected_validation(const std::vector<std::size_t>& lengths, std::uint64_t k,
                                               bool singular) {
    // The order of the checks is part of what is tested. Lengths {0, 5} must give the length
    // message although the first sample is empty, and an empty sample with k = 0 must give the
    // emptiness message.
    for (std::size_t length : lengths) {
        if (length != lengths[0])
            return lengths.size() == 2 ? "x and y must have same length" : "x, y and z must have same length";
    }
    const std::size_t n = lengths[0];
    if (n == 0) return singular ? "array must be non-empty" : "arrays must be non-empty";
    // With n == 1 no k passes. The comparison is unsigned, so the huge values from decode_k fail
    // through k >= n.
    if (k < 1 || k >= n) return k_message(k, n);
    return std::nullopt;
}

// Bit equality, not ==: a NaN matches the same NaN, while -0.0 and 0.0 differ.
bool same_double(double a, double b) { return fuzz::same_bits(a, b); }

bool same_test(const TestResult& a, const TestResult& b) {
    return same_double(a.statistic, b.statistic) && same_double(a.p_value, b.p_value);
}

// `same` compares two values of T. The first check must come before the last: it proves b holds a
// value whenever a does, so dereferencing both is defined.
template <class T, class Same>
void check_same_outcome(const Outcome<T>& a, const Outcome<T>& b, Same same) {
    FUZZ_CHECK(a.value.has_value() == b.value.has_value(), "a strided view and its copy differ in outcome");
    FUZZ_CHECK(a.value_error == b.value_error, "a strided view and its copy differ in their ValueError");
    FUZZ_CHECK(a.internal_error == b.internal_error, "a strided view and its copy differ in their InternalError");
    if (a.value) FUZZ_CHECK(same(*a.value, *b.value), "a strided view and its copy give different bits");
}

// The sizes are compared first because the loop indexes both buffers up to a.size.
bool same_buffer(const DoubleBuffer& a, const DoubleBuffer& b) {
    if (a.size != b.size) return false;
    for (std::size_t i = 0; i < a.size; ++i)
        if (!same_double(a.data[i], b.data[i])) return false;
    return true;
}

// The samples of one call, strided and as contiguous copies.
struct Samples {
    // Owns the memory that view() points into, so a view is valid only while this object lives and
    // its vectors stay unchanged.
    std::vector<fuzz::Strided<double>> laid_out;
    std::vector<std::vector<double>> values;     // what the views read
    std::vector<std::vector<double>> before;     // backing stores, to detect writes

    SampleView view(std::size_t i) const { return laid_out[i].view(); }
    SampleView copy(std::size_t i) const { return SampleView::contiguous(values[i].data(), values[i].size()); }
    // Compares the whole backing store byte by byte, filler between strided elements included, so
    // a write into a gap is caught as well as one to an element.
    void check_untouched() const {
        for (std::size_t i = 0; i < laid_out.size(); ++i)
            FUZZ_CHECK(laid_out[i].unchanged_since(before[i]), "a body wrote to its sample");
    }
};

Samples decode_samples(fuzz::FuzzInput& in, std::size_t count) {
    // A value costs at least one byte, so n is held to one share of what is left, with a spare
    // share for the other choices. With 100 bytes left and two samples, n is at most 33. Values
    // may take up to nine bytes, so the input can still run out; the remaining values then decode
    // to -6.0.
    const std::size_t budget = in.remaining() / (count + 1);
    const std::size_t n = std::min(in.below(kMaxValues + 1), budget);
    Samples s;
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t length = n;
        // About one sample in 16 redraws its length from [0, n + 2], which may give n again. An
        // exhausted input yields byte 0 and takes this branch too, making the sample empty.
        if ((in.byte() & 15) == 0) length = in.below(n + 3);   // now and then unequal lengths
        // NaN is let through for about one sample in eight; elsewhere value() replaces it by 0.5.
        // Otherwise long samples would nearly always stop at the NaN refusal and seldom reach the
        // numeric code.
        const bool allow_nan = (in.byte() & 7) == 0;
        const int stride = fuzz::decode_stride(in, true);
        s.laid_out.emplace_back(in.sample(length, allow_nan), stride);
        // Read back through the view instead of keeping the decoded values, because stride 0
        // repeats the first one: {1, 2, 3} is seen as {1, 1, 1}, and the expectations must
        // describe that.
        s.values.push_back(s.laid_out.back().logical());
        s.before.push_back(s.laid_out.back().storage());
    }
    return s;
}

// Five selectors in eight take the default, 1 to min(n, 12), which is valid whenever n > 12. For
// smaller n it can hit the upper limit: n = 5 draws k from 1 to 5, and 5 is refused. For n == 0 it
// gives 1.
std::uint64_t decode_k(fuzz::FuzzInput& in, std::size_t n) {
    switch (in.byte() % 8) {
        case 0: return in.u64();                          // anything, 2**64 - 1 included
        case 1: return n + in.below(3);                   // at and past n
        case 2: return 0;
        default: return 1 + in.below(std::min<std::size_t>(n == 0 ? 1 : n, 12));
    }
}

// The first sample, in parameter order, that holds NaN, as "<name> contains NaN".
std::optional<std::string> expected_nan(const Samples& s) {
    // Indexed by sample position, so a call with more than three samples would need another name.
    static const char* const names[] = {"x", "y", "z"};
    for (std::size_t i = 0; i < s.values.size(); ++i)
        if (fuzz::any_nan(s.values[i])) return std::string(names[i]) + " contains NaN";
    return std::nullopt;
}

// Mirrors the estimators' order: validation, then NaN, then a value. A sample holding NaN together
// with k = 0 must therefore report k. Callers look at the value's range only after this has
// passed.
template <class T>
void check_validated(const Outcome<T>& got, const Samples& s, std::uint64_t k, bool singular) {
    std::vector<std::size_t> lengths;
    for (const auto& v : s.values) lengths.push_back(v.size());
    if (const auto message = expected_validation(lengths, k, singular)) {
        FUZZ_CHECK(got.value_error == message, "the estimator's validation outcome is wrong");
        return;
    }
    if (const auto nan = expected_nan(s)) {
        FUZZ_CHECK(got.internal_error == nan, "NaN was not refused with the sample's name");
        return;
    }
    FUZZ_CHECK(got.value.has_value(), "a valid estimator input gave no value");
}

// kl_s (per_sample) uses the singular "array must be non-empty", kl_h the plural, hence the
// different last argument to check_validated.
void fuzz_entropy(fuzz::FuzzInput& in, bool per_sample) {
    const Samples s = decode_samples(in, 1);
    const std::uint64_t k = decode_k(in, s.values[0].size());
    if (per_sample) {
        const auto got = outcome_of<DoubleBuffer>([&] { return velmarquist::info::kl_s(s.view(0), k); });
        check_validated(got, s, k, true);
        if (got.value) {
            FUZZ_CHECK(got.value->size == s.values[0].size(), "kl_s returned the wrong number of terms");
            for (std::size_t i = 0; i < got.value->size; ++i)
                FUZZ_CHECK(!std::isnan(got.value->data[i]), "kl_s returned a NaN term");
        }
        check_same_outcome(got, outcome_of<DoubleBuffer>([&] { return velmarquist::info::kl_s(s.copy(0), k); }),
                           same_buffer);
    } else {
        const auto got = outcome_of<double>([&] { return velmarquist::info::kl_h(s.view(0), k); });
        check_validated(got, s, k, false);
        if (got.value) {
            FUZZ_CHECK(!std::isnan(*got.value), "kl_h returned NaN");
            // kl_h puts its terms back in sample order in its sort's own arrays: the same
            // bits as terms scattered to their samples from a sorted index, summed in order.
            const velmarquist::neighbours::SortedIndex<std::uint32_t> index(s.copy(0), "x contains NaN");
            // A value was returned, so the sample holds no NaN and 1 <= k < n; the recomputation
            // below depends on both.
            const std::size_t n = index.size();
            // The distances replace the values in place, so this works on a copy and leaves the
            // index intact.
            std::vector<double> d(index.values().begin(), index.values().end());
            velmarquist::neighbours::overwrite_with_kth_distances(d.data(), n, k);
            std::vector<double> logs(n);
            // items()[p] is the sample position of sorted entry p: for {3, 1, 2} the term of the
            // smallest value goes to logs[1]. Ties give distance 0 and equal infinities give inf -
            // inf = NaN; both are raised to 1e-7 so that the logarithm stays finite.
            for (std::size_t p = 0; p < n; ++p)
                logs[index.items()[p]] = std::log(std::isnan(d[p]) || d[p] < 1e-7 ? 1e-7 : d[p]);
            // -0.0 is the exact identity of addition, whereas 0.0 would turn a sum of -0.0 into
            // 0.0. The terms are added one by one in sample order, since another order could round
            // differently and fail the bit comparison.
            double sum = -0.0;
            for (double t : logs) sum = sum + t;
            const double psi = velmarquist::info::digamma(static_cast<double>(n)) -
                               velmarquist::info::digamma(static_cast<double>(k));
            // The parentheses fix the rounding: the constant joins psi before the mean is added.
            // Regrouping may change the last bit.
            const double expected = (sum / static_cast<double>(n)) + (psi + 0.6931471805599453);
            FUZZ_CHECK(std::bit_cast<std::uint64_t>(expected) == std::bit_cast<std::uint64_t>(*got.value),
                       "kl_h differs from its terms scattered from a sorted index");
        }
        check_same_outcome(got, outcome_of<double>([&] { return velmarquist::info::kl_h(s.copy(0), k); }),
                           same_double);
    }
    s.check_untouched();
}

void fuzz_ksg(fuzz::FuzzInput& in, Function f) {
    const std::size_t count = f == Function::ksg_mi ? 2 : 3;
    const Samples s = decode_samples(in, count);
    const std::uint64_t k = decode_k(in, s.values[0].size());
    const bool normalize = in.byte() & 1;
    // Both switches are needed: `copies` selects contiguous samples for the layout comparison,
    // `norm` lets the plain estimate be recomputed from the same input.
    auto call = [&](bool copies, bool norm) {
        auto v = [&](std::size_t i) { return copies ? s.copy(i) : s.view(i); };
        return outcome_of<double>([&] {
            namespace info = velmarquist::info;
            if (f == Function::ksg_mi) return info::ksg_mi(v(0), v(1), k, norm);
            if (f == Function::ksg_cmi) return info::ksg_cmi(v(0), v(1), v(2), k, norm);
            return info::ksg_ii(v(0), v(1), v(2), k, norm);
        });
    };
    const auto got = call(false, normalize);
    check_validated(got, s, k, false);
    if (got.value) {
        const double r = *got.value;
        FUZZ_CHECK(!std::isnan(r), "a KSG estimate is NaN");
        // ksg_ii may be negative, so it has no lower bound unless normalised; the other two must
        // be at least 0 either way.
        if (f == Function::ksg_ii) {
            if (normalize) FUZZ_CHECK(r >= -1.0 && r <= 1.0, "normalised ksg_ii lies outside [-1, 1]");
        } else {
            FUZZ_CHECK(r >= 0.0, "a clamped KSG estimate is negative");
            if (normalize) {
                // A normalised result above 1 is accepted only as the unnormalised estimate
                // itself: 1.3 passes only if the plain call returns the same bits.
                const auto plain = call(false, false);
                FUZZ_CHECK(plain.value.has_value(), "the plain estimate failed where the normalised one did not");
                FUZZ_CHECK(r <= 1.0 || same_double(r, *plain.value),
                           "a normalised estimate above 1 is not the plain estimate");
            }
        }
    }
    check_same_outcome(got, call(true, normalize), same_double);
    s.check_untouched();
}

// Needs a non-empty sample without NaN; the caller's size check and its earlier `wild` test ensure
// that. Neighbours of 1e10 differ by about 2e-6, far above 1e-150, so they count as varying.
bool near_constant(const std::vector<double>& v) {
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    return *lo == *hi || (std::isfinite(*hi - *lo) && *hi - *lo < 1e-150);
}

// NaN and infinities fail the comparison and are not tame. At 1e150 a square is 1e300, so sums of
// squares over some 300 values stay finite.
bool tame(const std::vector<double>& v) {
    return std::all_of(v.begin(), v.end(), [](double x) { return std::fabs(x) <= 1e150; });
}

// Uses ==, so a mix of 0.0 and -0.0 counts as constant, as does a sample of equal infinities.
bool all_equal(const std::vector<double>& v) {
    return std::all_of(v.begin(), v.end(), [&](double x) { return x == v[0]; });
}

// Comparisons with NaN are false, so a NaN statistic or p-value fails here too.
void check_test_result(const TestResult& r) {
    FUZZ_CHECK(r.statistic >= -1.0 && r.statistic <= 1.0, "a correlation lies outside [-1, 1]");
    FUZZ_CHECK(r.p_value >= 0.0 && r.p_value <= 1.0, "a p-value lies outside [0, 1]");
}

void fuzz_correlation(fuzz::FuzzInput& in, bool ranked) {
    const Samples s = decode_samples(in, 2);
    auto call = [&](bool copies) {
        return outcome_of<TestResult>([&] {
            const SampleView x = copies ? s.copy(0) : s.view(0);
            const SampleView y = copies ? s.copy(1) : s.view(1);
            return ranked ? velmarquist::stats::spearman_corr(x, y) : velmarquist::stats::pearson_corr(x, y);
        });
    };
    const auto got = call(false);
    const auto& x = s.values[0];
    const auto& y = s.values[1];
    // One chain in the order the functions check: length, size, then for spearman_corr NaN in x,
    // NaN in y and constant samples. Each branch may assume the earlier ones did not apply.
    if (x.size() != y.size()) {
        FUZZ_CHECK(got.value_error == std::string("x and y must have same length"), "length check");
    } else if (x.size() < 3) {
        FUZZ_CHECK(got.value_error == std::string("array must contain >= 3 elements"), "size check");
    } else if (ranked) {
        if (fuzz::any_nan(x)) {
            FUZZ_CHECK(got.internal_error == std::string("cannot rank x: it contains NaN"), "NaN in x");
        } else if (fuzz::any_nan(y)) {
            FUZZ_CHECK(got.internal_error == std::string("cannot rank y: it contains NaN"), "NaN in y");
        } else if (all_equal(x) || all_equal(y)) {
            FUZZ_CHECK(got.value_error == std::string("arrays must have nonzero variance"), "constant ranks");
        } else {
            FUZZ_CHECK(got.value.has_value(), "spearman_corr gave no value");
            check_test_result(*got.value);
        }
    } else {
        // The checks for pearson_corr run one way: an error is allowed only for the listed kinds
        // of sample, but such samples need not give one. A returned value must be in range even
        // for wild input.
        const bool wild = !tame(x) || !tame(y) || fuzz::any_nan(x) || fuzz::any_nan(y);
        if (got.internal_error) FUZZ_CHECK(wild, "pearson_corr refused finite, moderate samples");
        if (got.value_error) {
            FUZZ_CHECK(*got.value_error == "arrays must have nonzero variance", "pearson_corr's ValueError");
            FUZZ_CHECK(wild || near_constant(x) || near_constant(y), "zero variance reported for a varying sample");
        }
        if (got.value) check_test_result(*got.value);
    }
    check_same_outcome(got, call(true), same_test);
    s.check_untouched();
}

void fuzz_phi(fuzz::FuzzInput& in) {
    const std::size_t n = std::min(in.below(kMaxValues + 1), in.remaining() / 3);
    std::vector<fuzz::Strided<std::uint8_t>> laid_out;
    std::vector<std::vector<std::uint8_t>> values;
    std::vector<std::vector<std::uint8_t>> before;
    for (int i = 0; i < 2; ++i) {
        std::size_t length = n;
        if ((in.byte() & 15) == 0) length = in.below(n + 3);
        const int stride = fuzz::decode_stride(in, true);
        // Mostly 0 and 1, and any other byte now and then: nonzero is true.
        std::vector<std::uint8_t> bytes(length);
        // A per-sample threshold, so samples range from all false (density 0) to almost all true
        // (density 255), reaching both the zero-marginal error and ordinary tables.
        const std::uint8_t density = in.byte();
        for (auto& b : bytes) {
            const std::uint8_t r = in.byte();
            // With density 200, r = 0x35 has bit 0x10 set and stays 0x35, r = 0x25 becomes 1, and
            // r = 210 becomes 0. An r of 0 below the density also becomes 1, so true entries are
            // nonzero.
            b = r < density ? (r & 0x10 ? r : 1) : 0;
        }
        laid_out.emplace_back(bytes, stride);
        values.push_back(laid_out.back().logical());
        before.push_back(laid_out.back().storage());
    }
    auto call = [&](bool copies) {
        return outcome_of<TestResult>([&] {
            auto v = [&](int i) {
                return copies ? BoolView::contiguous(values[i].data(), values[i].size()) : laid_out[i].view();
            };
            return velmarquist::stats::phi_coef(v(0), v(1));
        });
    };
    const auto got = call(false);
    // Compares truth values, not bytes: {1, 53, 7} is constant because all three are true.
    auto constant = [](const std::vector<std::uint8_t>& v) {
        return std::all_of(v.begin(), v.end(), [&](std::uint8_t b) { return (b != 0) == (v[0] != 0); });
    };
    FUZZ_CHECK(!got.internal_error, "phi_coef has no internal failure");
    if (values[0].size() != values[1].size()) {
        FUZZ_CHECK(got.value_error == std::string("x and y must have same length"), "length check");
    } else if (values[0].size() < 3) {
        FUZZ_CHECK(got.value_error == std::string("array must contain >= 3 elements"), "size check");
    } else if (constant(values[0]) || constant(values[1])) {
        FUZZ_CHECK(got.value_error == std::string("phi is undefined: 1+ marginal totals are zero"), "marginals");
    } else {
        FUZZ_CHECK(got.value.has_value(), "phi_coef gave no value");
        // The statistic gets a rounding allowance of 1e-15, unlike in check_test_result; the
        // p-value gets none.
        FUZZ_CHECK(std::fabs(got.value->statistic) <= 1.0 + 1e-15, "phi lies outside [-1, 1]");
        FUZZ_CHECK(got.value->p_value >= 0.0 && got.value->p_value <= 1.0, "a p-value lies outside [0, 1]");
    }
    check_same_outcome(got, call(true), same_test);
    for (int i = 0; i < 2; ++i) FUZZ_CHECK(laid_out[i].unchanged_since(before[i]), "phi_coef wrote to its sample");
}

}  // namespace

// libFuzzer calls this once before the first input, so the pool is set up before any estimator
// runs and is shared by all inputs.
extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    // As in the module: the KSG passes run on a pool of four workers.
    velmarquist::pool::configure_global_pool(4);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzInput in(data, size);
    // Byte 10 modulo 8 gives 2, ksg_mi. An empty input decodes to 0: kl_h on an empty sample,
    // which must report the emptiness message.
    const auto f = static_cast<Function>(in.byte() % static_cast<int>(Function::count));
    switch (f) {
        case Function::kl_h: fuzz_entropy(in, false); break;
        case Function::kl_s: fuzz_entropy(in, true); break;
        case Function::ksg_mi:
        case Function::ksg_cmi:
        case Function::ksg_ii: fuzz_ksg(in, f); break;
        case Function::pearson_corr: fuzz_correlation(in, false); break;
        case Function::spearman_corr: fuzz_correlation(in, true); break;
        case Function::phi_coef: fuzz_phi(in); break;
        // The modulo above never yields `count`; the case only makes the switch cover the whole
        // enum.
        case Function::count: break;
    }
    return 0;
}
