// The bodies of bodies.hpp.
#include "tools_native/bodies.hpp"

#include <Python.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "info/joint_surrogate_batch.hpp"
#include "info/shuffled_orders.hpp"
#include "info/validation.hpp"
#include "pool/worker_pool.hpp"

namespace velmarquist::tools_native {
namespace {

constexpr const char* kDimensionsMiddle = " must be a one- or two-dimensional array (got ";

// Borrows the address of a body's own parameter, so it is valid only during that body's call.
struct Named {
    const char* name;
    const SampleColumns* sample;
};

// Stops at the first bad sample in list order: if x and y both have 3 dimensions, the message
// names x and ends in "(got 3 dimensions)".
Check check_dimensions(std::initializer_list<Named> samples) {
    for (const Named& s : samples) {
        const int ndim = s.sample->ndim;
        if (ndim != 1 && ndim != 2) {
            return estimation_error(std::string(s.name) + kDimensionsMiddle + std::to_string(ndim) +
                                    (ndim == 1 ? " dimension)" : " dimensions)"));
        }
    }
    return ok();
}

// The text of k as the caller wrote it; the body runs with the GIL released, so it
// is taken for the moment.
std::string text_of(const NeighbourCount& k) {
    // A value that fits is formatted without touching Python, so the GIL is taken only for an
    // overflowing k, whose digits exist only in the Python object.
    if (!k.overflow) return std::to_string(k.value);
    // Stays "?" when str() fails or its result has no UTF-8 form, so there is still a message to
    // return.
    std::string text = "?";
    PyGILState_STATE state = PyGILState_Ensure();
    if (PyObject* str = PyObject_Str(k.object)) {
        Py_ssize_t size = 0;
        if (const char* utf8 = PyUnicode_AsUTF8AndSize(str, &size)) text.assign(utf8, static_cast<std::size_t>(size));
        Py_DECREF(str);
    }
    // An exception from the conversion must not stay pending, since the call reports its own
    // error.
    PyErr_Clear();
    PyGILState_Release(state);
    return text;
}

// estimate(k) on at most `workers` workers. A k outside [1, 2^63) runs the
// estimator's checks with k = 0: they fail at the first of them that fails, and when
// that is the k range check its message gets k as given.
template <class Estimate>
auto run(NeighbourCount k, std::size_t n, WorkerCount workers, Estimate estimate) -> decltype(estimate(0)) {
    // A local of the whole function, so the limit also covers the refused run with k = 0 below.
    const pool::WorkerLimit limit(workers.value);
    // The cast to unsigned comes after the test for k >= 1; a negative k would otherwise turn into
    // a huge count.
    if (!k.overflow && k.value >= 1) return estimate(static_cast<std::uint64_t>(k.value));
    decltype(estimate(0)) refused = estimate(0);
    // The whole message is compared, so n must be the row count that the estimator puts in its own
    // range message. With k = -3 and another check failing first, that other error is returned
    // unchanged; if the range check fails, the text for 0 is replaced by the one for -3.
    if (refused || refused.error() != info::k_range_message(0, n)) return refused;
    return estimation_error(info::k_range_message(text_of(k), n));
}

}  // namespace

// As in the bodies below, dimensions are checked before run, so a wrong shape is reported ahead of
// a bad k.
Result<info::Estimate> entropy(SampleColumns x, NeighbourCount k, bool local, WorkerCount workers) {
    if (Check c = check_dimensions({{"x", &x}}); !c) return c.failure();
    return run(k, x.rows, workers, [&](std::uint64_t kk) { return info::entropy(x.columns, kk, local); });
}

Result<info::Estimate> mutual_info(SampleColumns x, SampleColumns y, NeighbourCount k, bool local,
                                   WorkerCount workers) {
    if (Check c = check_dimensions({{"x", &x}, {"y", &y}}); !c) return c.failure();
    // The lambda may capture by reference because run calls it before returning. The n for the k
    // message is the row count of x.
    return run(k, x.rows, workers, [&](std::uint64_t kk) { return info::mutual_info(x.columns, y.columns, kk, local); });
}

Result<info::Estimate> conditional_mutual_info(SampleColumns x, SampleColumns y, SampleColumns z, NeighbourCount k,
                                               bool local, WorkerCount workers) {
    if (Check c = check_dimensions({{"x", &x}, {"y", &y}, {"z", &z}}); !c) return c.failure();
    return run(k, x.rows, workers, [&](std::uint64_t kk) {
        return info::conditional_mutual_info(x.columns, y.columns, z.columns, kk, local);
    });
}

Result<DoubleBuffer> mutual_info_surrogates(SampleColumns x, SampleColumns y, Orders orders, NeighbourCount k,
                                            WorkerCount workers) {
    if (Check c = check_dimensions({{"x", &x}, {"y", &y}}); !c) return c.failure();
    // Same batch as the conditional body, with an empty set of columns in the place of z.
    return run(k, x.rows, workers,
               [&](std::uint64_t kk) { return info::surrogate_estimates(x.columns, y.columns, {}, orders.rows, kk); });
}

Result<DoubleBuffer> conditional_mutual_info_surrogates(SampleColumns x, SampleColumns y, SampleColumns z, Orders orders,
                                                        NeighbourCount k, WorkerCount workers) {
    if (Check c = check_dimensions({{"x", &x}, {"y", &y}, {"z", &z}}); !c) return c.failure();
    return run(k, x.rows, workers, [&](std::uint64_t kk) {
        return info::surrogate_estimates(x.columns, y.columns, z.columns, orders.rows, kk);
    });
}

Result<DoubleBuffer> joint_mutual_info_surrogates(SampleColumns columns, Orders orders, Orders pairs, NeighbourCount k,
                                                  WorkerCount workers) {
    // Only columns has its dimensions checked here; orders and pairs go on to the estimator as
    // they are.
    if (Check c = check_dimensions({{"columns", &columns}}); !c) return c.failure();
    return run(k, columns.rows, workers, [&](std::uint64_t kk) {
        return info::joint_surrogate_estimates(columns.columns, orders.rows, pairs.rows, kk);
    });
}

Result<NeighbourTable> nearest_rows(SampleColumns z, NeighbourCount k, WorkerCount workers) {
    if (Check c = check_dimensions({{"z", &z}}); !c) return c.failure();
    // The return type is spelled out because the two returns differ in type, and run takes its own
    // result type from it.
    return run(k, z.rows, workers, [&](std::uint64_t kk) -> Result<NeighbourTable> {
        Result<info::RowTable> table = info::nearest_rows(z.columns, kk);
        if (!table) return table.failure();
        return NeighbourTable{std::move(table).value()};
    });
}

// All the checks come before the first draw, so a refused call leaves out unwritten and the
// generators where they were.
Result<Filled> shuffled_orders(BitSources generators, DrawCounts counts, std::uint64_t block_length, OrdersOutput out,
                               WorkerCount workers) {
    const std::size_t sources = generators.sources.size();
    // Must come first: the loop that builds draws indexes counts by generator.
    if (counts.counts.size() != sources) {
        return estimation_error("counts must have one entry per generator (got " + std::to_string(counts.counts.size()) +
                                " for " + std::to_string(sources) + " generators)");
    }
    if (block_length < 1) return estimation_error("block_length must be at least 1 (got 0)");
    std::uint64_t total = 0;
    bool overflow = false;
    // The flag is sticky because total wraps: counts of 2^63 and 2^63 sum to 0, which would
    // otherwise match an out of no rows.
    for (const std::size_t count : counts.counts) overflow |= __builtin_add_overflow(total, count, &total);
    if (overflow || total != out.count) {
        const std::string sum = overflow ? "more than 2^64" : std::to_string(total);
        return estimation_error("counts must add up to the rows of out (got " + sum + " for " + std::to_string(out.count) +
                                " rows)");
    }
    std::vector<info::OrderDraw> draws(sources);
    for (std::size_t j = 0; j < sources; ++j) draws[j] = {generators.sources[j], counts.counts[j], block_length};
    // There is no k here and so no call of run, which sets the limit for the other bodies.
    const pool::WorkerLimit limit(workers.value);
    info::draw_orders(draws, out.length, out.data);
    return Filled{};
}

}  // namespace velmarquist::tools_native
