// What the three KSG estimators promise alike: validation messages and their order,
// NaN refused after validation and named by argument, ties never refused, strided
// views read like contiguous copies, and results reproducible bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "common/internal_error.hpp"
#include "info/ksg.hpp"
#include "ksg_test_support.hpp"

namespace {

using namespace ksg_test;
using velmarquist::InternalError;
using velmarquist::Result;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
// The three bytes are the UTF-8 encoding of the sign, written as escapes so that the expected
// messages do not depend on how the compiler reads the source file.
const std::string le = "\xE2\x89\xA4";   // U+2264

// The three estimators behind one signature; ksg_mi ignores z.
struct Estimator {
    const char* name;
    // Decides which form of the length message a test expects, and lets tests skip cases whose
    // only trigger is z.
    bool takes_z;
    // A plain function pointer: ksg_cmi and ksg_ii must match this signature exactly, and the
    // ksg_mi adapter converts to it only because its lambda captures nothing.
    Result<double> (*call)(SampleView, SampleView, SampleView, std::uint64_t, bool);
};

// Every KsgContract test runs once per entry, so an estimator added here takes on the whole
// contract.
const Estimator estimators[] = {
    {"ksg_mi", false,
     [](SampleView x, SampleView y, SampleView, std::uint64_t k, bool norm) {
         return velmarquist::info::ksg_mi(x, y, k, norm);
     }},
    {"ksg_cmi", true, &velmarquist::info::ksg_cmi},
    {"ksg_ii", true, &velmarquist::info::ksg_ii},
};

class KsgContract : public ::testing::TestWithParam<Estimator> {};

// A success becomes a marker text, so a call that should have been refused shows up as an ordinary
// mismatch of messages.
std::string message_of(const Result<double>& r) { return r ? std::string("<value>") : r.error(); }

TEST_P(KsgContract, ValidationMessagesInOrder) {
    const Estimator e = GetParam();
    const std::string lengths = e.takes_z ? "x, y and z must have same length" : "x and y must have same length";
    struct Case {
        std::size_t nx, ny, nz;
        std::uint64_t k;
        std::string message;
        bool three_only;   // a z length that ksg_mi never sees
    };
    // Rows that break two rules at once pin the order: lengths, then emptiness, then the range of
    // k. With all lengths 0 and k=0, for example, the emptiness message must win. The largest
    // 64-bit k catches a range check written as k + 1 <= n, where k + 1 would wrap to 0 and pass.
    const std::vector<Case> cases = {
        {3, 2, 3, 1, lengths, false},
        {0, 2, 0, 1, lengths, false},   // lengths before emptiness
        {2, 0, 2, 0, lengths, false},
        {4, 4, 3, 1, lengths, true},    // x against z
        {4, 4, 0, 1, lengths, true},
        {5, 5, 4, 9, lengths, true},    // lengths before the k range
        {0, 0, 0, 0, "arrays must be non-empty", false},
        {0, 0, 0, 3, "arrays must be non-empty", false},
        {1, 1, 1, 1, "k must satisfy 1 " + le + " k < n (got k=1, n=1)", false},
        {4, 4, 4, 4, "k must satisfy 1 " + le + " k < n (got k=4, n=4)", false},
        {4, 4, 4, 0, "k must satisfy 1 " + le + " k < n (got k=0, n=4)", false},
        {4, 4, 4, 18446744073709551615ull, "k must satisfy 1 " + le + " k < n (got k=18446744073709551615, n=4)", false},
    };
    for (const Case& c : cases) {
        // With z ignored, a row such as nx=4, ny=4, k=1 is valid for ksg_mi, and the NaN samples
        // below would then raise InternalError instead of returning a message.
        if (c.three_only && !e.takes_z) continue;
        // NaN everywhere: a validation failure is reported before any value is read.
        const Sample x(c.nx, nan), y(c.ny, nan), z(c.nz, nan);
        for (bool norm : {false, true}) {
            const Result<double> r = e.call(view(x), view(y), view(z), c.k, norm);
            EXPECT_EQ(message_of(r), c.message) << e.name << " nx=" << c.nx << " ny=" << c.ny << " nz=" << c.nz;
        }
    }
}

TEST_P(KsgContract, NanIsRefusedNamingTheFirstArgumentThatHoldsIt) {
    const Estimator e = GetParam();
    struct Case {
        std::size_t n, where;
        bool in_x, in_y, in_z;
        const char* message;
    };
    // Where two flags are set, the earlier argument must be named, in the order x, y, z. Positions
    // include the first and the last sample, so a scan that stops short at either end is caught;
    // each position must be below n.
    const std::vector<Case> cases = {
        {2, 0, true, false, false, "x contains NaN"},
        {2, 1, false, true, false, "y contains NaN"},
        {10, 9, true, true, false, "x contains NaN"},
        {10, 4, false, false, true, "z contains NaN"},
        {10, 4, false, true, true, "y contains NaN"},
        {3000, 2999, false, false, true, "z contains NaN"},
        {3000, 1234, true, false, true, "x contains NaN"},
        {3000, 0, false, true, false, "y contains NaN"},
    };
    for (const Case& c : cases) {
        if (c.in_z && !e.takes_z) continue;
        Sample x(c.n), y(c.n), z(c.n);
        // The fill is finite everywhere, so the NaN planted below is the only reason to refuse.
        // k=1 is valid even for the smallest n, 2.
        for (std::size_t i = 0; i < c.n; ++i) {
            x[i] = static_cast<double>(i);
            y[i] = static_cast<double>(i % 7);
            z[i] = static_cast<double>(i % 3);
        }
        if (c.in_x) x[c.where] = nan;
        if (c.in_y) y[c.where] = nan;
        if (c.in_z) z[c.where] = nan;
        for (bool norm : {false, true}) {
            try {
                (void)e.call(view(x), view(y), view(z), 1, norm);
                // Reached when the call returns at all, whether with a value or an error message:
                // NaN must arrive as an exception. The loop goes on to the remaining cases.
                ADD_FAILURE() << e.name << ": no failure for " << c.message;
            } catch (const InternalError& error) {
                EXPECT_STREQ(error.what(), c.message) << e.name << " n=" << c.n;
            }
        }
    }
}

TEST_P(KsgContract, NanComesAfterEveryValidationFailure) {
    const Estimator e = GetParam();
    const Sample x = {nan, 1.0, 2.0};
    const Sample short_y = {1.0, 2.0};
    const Sample y = {nan, 1.0, 2.0};
    const std::string lengths = e.takes_z ? "x, y and z must have same length" : "x and y must have same length";
    // x and z are the same sample, so y, with 2 values against 3, is the only wrong length.
    EXPECT_EQ(message_of(e.call(view(x), view(short_y), view(x), 1, false)), lengths);
    EXPECT_EQ(message_of(e.call(view(x), view(y), view(y), 3, true)), "k must satisfy 1 " + le + " k < n (got k=3, n=3)");
    EXPECT_EQ(message_of(e.call(view(x), view(y), view(y), 0, false)), "k must satisfy 1 " + le + " k < n (got k=0, n=3)");
}

TEST_P(KsgContract, TiesOfAnyMultiplicityAreNeverRefused) {
    const Estimator e = GetParam();
    // 1000 copies of one point, then 5 values repeated 400 times on every axis.
    const Sample same(1000, 2.5);
    Sample dx, dy, dz;
    for (int i = 0; i < 2000; ++i) {
        dx.push_back(static_cast<double>(i % 5));
        dy.push_back(static_cast<double>((i / 5) % 5));
        // z is a function of x, so the samples form 25 distinct triples of 80 copies each. Even at
        // k=50 the k-th neighbour is another copy, at distance 0.
        dz.push_back(static_cast<double>(i % 5 == 0 ? 7 : 3));
    }
    for (bool norm : {false, true}) {
        for (std::uint64_t k : {1u, 3u, 50u}) {
            const Result<double> a = e.call(view(same), view(same), view(same), k, norm);
            const Result<double> b = e.call(view(dx), view(dy), view(dz), k, norm);
            // Stops the test here on a refusal, since the lines below take the values out.
            ASSERT_TRUE(a.has_value() && b.has_value()) << e.name;
            EXPECT_FALSE(std::isnan(a.value()));
            EXPECT_FALSE(std::isnan(b.value()));
        }
    }
}

TEST_P(KsgContract, StridedAndReversedViewsReadLikeContiguousCopies) {
    const Estimator e = GetParam();
    std::mt19937_64 gen(99);
    std::normal_distribution<double> normal;
    Sample base(3 * 2000);
    for (double& v : base) v = normal(gen);
    // The stride is in bytes, 24 for a triple, and signed so that it can be negated for the
    // reversed views.
    const auto stride = static_cast<std::ptrdiff_t>(3 * sizeof(double));
    // Interleaved triples, read every third element; and the same reversed.
    const SampleView x(base.data(), 2000, stride), y(base.data() + 1, 2000, stride), z(base.data() + 2, 2000, stride);
    // Reversed views start at the last triple: x at element 3 * 1999 = 5997, z at 5999, the end of
    // base, and step back to the first triple.
    const SampleView rx(base.data() + 3 * 1999, 2000, -stride), ry(base.data() + 3 * 1999 + 1, 2000, -stride),
        rz(base.data() + 3 * 1999 + 2, 2000, -stride);
    Sample cx, cy, cz;
    for (std::size_t i = 0; i < 2000; ++i) {
        cx.push_back(x[i]);
        cy.push_back(y[i]);
        cz.push_back(z[i]);
    }
    // Built from the forward copies rather than read through rx, ry and rz, so a wrong start or
    // step in a reversed view cannot cancel out.
    Sample rcx(cx.rbegin(), cx.rend()), rcy(cy.rbegin(), cy.rend()), rcz(cz.rbegin(), cz.rend());
    for (bool norm : {false, true}) {
        EXPECT_EQ(bits(e.call(x, y, z, 3, norm).value()), bits(e.call(view(cx), view(cy), view(cz), 3, norm).value()));
        EXPECT_EQ(bits(e.call(rx, ry, rz, 3, norm).value()), bits(e.call(view(rcx), view(rcy), view(rcz), 3, norm).value()));
    }
}

// Rounding makes a floating-point sum depend on how its terms are grouped, so equal bits over 20
// repeats require a grouping that does not vary with timing.
TEST_P(KsgContract, RepeatedCallsAreBitIdentical) {
    const Estimator e = GetParam();
    std::mt19937_64 gen(123);
    std::normal_distribution<double> normal;
    Sample x(40000), y(40000), z(40000);
    for (std::size_t i = 0; i < x.size(); ++i) {
        x[i] = normal(gen);
        z[i] = normal(gen);
        y[i] = x[i] + z[i] + normal(gen);
    }
    for (bool norm : {false, true}) {
        const double first = e.call(view(x), view(y), view(z), 3, norm).value();
        for (int repeat = 0; repeat < 20; ++repeat)
            ASSERT_EQ(bits(e.call(view(x), view(y), view(z), 3, norm).value()), bits(first)) << e.name << " " << repeat;
    }
}

// The estimator's name becomes the suffix of each test's name, so it must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Estimators, KsgContract, ::testing::ValuesIn(estimators),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
