// What the surrogate batches share: one task of the pool per estimate, and the check that
// an order's entries are rows.
//
//     estimates_on_pool(count, estimate) -> Result<DoubleBuffer>
//         values[t] = estimate(t) (a Result<double>) for t in range(count), on the pool's
//         threads; fails with the error of the first failing t, in order
//     rows_check(order, t, n, sample) -> Check
//         "orders[<t>, <i>] = <v> is not a row of <sample> (n=<n>)" for the first bad entry
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/double_buffer.hpp"
#include "common/result.hpp"
#include "common/sample_view.hpp"
#include "pool/worker_pool.hpp"

namespace velmarquist::info {

inline Check rows_check(const StridedView<std::int64_t>& order, std::size_t t, std::size_t n, const char* sample) {
    for (std::size_t i = 0; i < order.size(); ++i) {
        const std::int64_t row = order[i];
        if (row < 0 || static_cast<std::uint64_t>(row) >= n) {
            return estimation_error("orders[" + std::to_string(t) + ", " + std::to_string(i) + "] = " +
                                    std::to_string(row) + " is not a row of " + sample + " (n=" + std::to_string(n) +
                                    ")");
        }
    }
    return ok();
}

template <class Estimate>
Result<DoubleBuffer> estimates_on_pool(std::size_t count, Estimate&& estimate) {
    DoubleBuffer values = DoubleBuffer::uninitialised(count);
    std::vector<std::string> failures(count);
    // After a thrown failure (an interrupt on the calling thread) the tasks left do nothing.
    std::atomic<bool> stopped{false};
    pool::parallel_tasks(count, [&](std::size_t t) {
        if (stopped.load(std::memory_order_relaxed)) return;
        try {
            Result<double> value = estimate(t);
            if (value) {
                values.data[t] = value.value();
            } else {
                failures[t] = value.error();
            }
        } catch (...) {
            stopped.store(true, std::memory_order_relaxed);
            throw;
        }
    });
    for (const std::string& failure : failures) {
        if (!failure.empty()) return estimation_error(failure);
    }
    return values;
}

}  // namespace velmarquist::info
