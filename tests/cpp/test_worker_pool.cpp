// The worker pool: configuration, the fixed summation grouping, chunks and who runs
// them.
#include "pool/worker_pool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <limits>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/internal_error.hpp"
#include "pool_test_support.hpp"

namespace {

using namespace velmarquist::pool;
using pool_test::bits;
using pool_test::grouped_sum;
using pool_test::mixed_terms;
using pool_test::reference_sum;

constexpr std::size_t G = kSumGrain;

// Sizes around every boundary of the halving: one leaf, two leaves, leaves at two
// depths (2G + 1), the task depth limit (G << kMaxTaskDepth) and beyond it.
const std::vector<std::size_t> kSizes = {0,         1,         2,          G - 1,           G,
                                         G + 1,     2 * G,     2 * G + 1,  3 * G + 5,       4 * G,
                                         10007,     100007,    G << kMaxTaskDepth, (G << kMaxTaskDepth) + 1,
                                         1000003};

class WorkerPoolTest : public ::testing::Test {};

// Ends a wait that would otherwise hang when the pool has too few workers; the test
// then fails instead of blocking the run.
constexpr auto kHangGuard = std::chrono::seconds(30);

// That four threads work is shown by FourWorkersRunTasksAtTheSameTime and by the
// threads each job sees.
TEST_F(WorkerPoolTest, IsConfiguredOnceWithFourThreads) {
    try {
        configure_global_pool(4);
        FAIL() << "a second configuration was accepted";
    } catch (const velmarquist::InternalError& error) {
        EXPECT_NE(std::string(error.what()).find("already initialised"), std::string::npos) << error.what();
    }
}

TEST_F(WorkerPoolTest, SumsFollowTheFixedGroupingBitForBit) {
    constexpr int kSeeds = 8;
    for (const std::size_t n : kSizes) {
        SCOPED_TRACE("n=" + std::to_string(n));
        // How many seeds tell each neighbouring grouping from the promised one; at
        // least one must, or matching bits below would prove nothing.
        int sequential_differs = 0;
        int half_grain_differs = 0;
        int upper_split_differs = 0;
        for (int seed = 0; seed < kSeeds; ++seed) {
            const std::vector<double> terms = mixed_terms(n, 1000 * n + static_cast<std::size_t>(seed));
            const double expected = reference_sum(terms);
            double sequential = -0.0;
            for (const double t : terms) sequential += t;
            sequential_differs += bits(sequential) != bits(expected) ? 1 : 0;
            half_grain_differs += bits(grouped_sum(terms, 0, n, G / 2)) != bits(expected) ? 1 : 0;
            upper_split_differs += bits(grouped_sum(terms, 0, n, G, true)) != bits(expected) ? 1 : 0;

            // Every term is evaluated exactly once.
            std::vector<std::atomic<int>> visits(n);
            const auto term = [&](std::size_t i) {
                visits[i].fetch_add(1);
                return terms[i];
            };
            EXPECT_EQ(bits(parallel_sum(n, term)), bits(expected));
            std::size_t wrong = 0;
            for (const auto& v : visits) wrong += v.load() == 1 ? 0 : 1;
            EXPECT_EQ(wrong, 0u);
        }
        if (n > G) {
            EXPECT_GT(sequential_differs, 0);
            EXPECT_GT(half_grain_differs, 0);
            if (n % 2 == 1) {
                EXPECT_GT(upper_split_differs, 0);
            }
        }
    }
}

// Leaves start from -0.0, so a sum of negative zeros (and the empty sum) keeps its sign.
TEST_F(WorkerPoolTest, SumsOfNegativeZerosAreNegativeZero) {
    for (const std::size_t n : kSizes) {
        const double sum = parallel_sum(n, [](std::size_t) { return -0.0; });
        EXPECT_EQ(bits(sum), bits(-0.0)) << "n=" << n;
    }
}

TEST_F(WorkerPoolTest, RepeatedSumsGiveIdenticalBits) {
    for (const std::size_t n : {std::size_t{3 * G + 5}, std::size_t{100007}}) {
        const std::vector<double> terms = mixed_terms(n, 7);
        const auto term = [&](std::size_t i) { return terms[i]; };
        const std::uint64_t first = bits(parallel_sum(n, term));
        std::size_t differing = 0;
        for (int run = 0; run < 200; ++run) differing += bits(parallel_sum(n, term)) == first ? 0 : 1;
        EXPECT_EQ(differing, 0u) << "n=" << n;
    }
}

TEST_F(WorkerPoolTest, ChunkLoopsWriteEveryIndexExactlyOnce) {
    const auto value = [](std::size_t i) { return static_cast<double>(i) * 0.5 - 3.0; };
    for (const std::size_t n : kSizes) {
        SCOPED_TRACE("n=" + std::to_string(n));
        std::vector<std::atomic<int>> calls(n);
        std::vector<double> out(n, std::numeric_limits<double>::quiet_NaN());
        parallel_for_chunks(n, [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i) {
                calls[i].fetch_add(1);
                out[i] = value(i);
            }
        });
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < n; ++i) wrong += (calls[i].load() == 1 && out[i] == value(i)) ? 0 : 1;
        EXPECT_EQ(wrong, 0u);
    }
}

TEST_F(WorkerPoolTest, ChunksAreDisjointNonEmptyAndDependOnNAlone) {
    for (const std::size_t n : kSizes) {
        SCOPED_TRACE("n=" + std::to_string(n));
        std::set<std::pair<std::size_t, std::size_t>> first_run;
        for (int run = 0; run < 3; ++run) {
            std::mutex mutex;
            std::set<std::pair<std::size_t, std::size_t>> chunks;
            parallel_for_chunks(n, [&](std::size_t begin, std::size_t end) {
                const std::lock_guard lock(mutex);
                chunks.emplace(begin, end);
            });
            std::size_t covered = 0;
            for (const auto& [begin, end] : chunks) {
                EXPECT_EQ(begin, covered) << "gap or overlap";
                EXPECT_LT(begin, end) << "empty chunk";
                covered = end;
            }
            EXPECT_EQ(covered, n);
            if (run == 0) first_run = chunks;
            EXPECT_EQ(chunks, first_run);
        }
    }
}

// The caller takes part in its own job beside the four workers; a job of one leaf
// runs on the caller alone.
TEST_F(WorkerPoolTest, WorkRunsOnTheCallerAndTheWorkersExceptSingleLeafJobs) {
    const std::thread::id caller = std::this_thread::get_id();
    for (const std::size_t n : {std::size_t{1}, G, G + 1, std::size_t{100007}}) {
        std::mutex mutex;
        std::set<std::thread::id> seen;
        for (int run = 0; run < 20; ++run) {
            parallel_for_chunks(n, [&](std::size_t, std::size_t) {
                const std::lock_guard lock(mutex);
                seen.insert(std::this_thread::get_id());
            });
        }
        if (n <= G) {
            EXPECT_EQ(seen, std::set<std::thread::id>{caller}) << "n=" << n;
        } else {
            EXPECT_LE(seen.size(), 5u) << "n=" << n;
        }
    }
}

// A caller limited to one thread keeps the pool free: while its job runs, another
// caller's job still gets the workers (it would run inline on its caller alone if the
// limited job held the pool). Each of the second job's tasks waits for a second thread
// to enter the job, which only a worker can be.
TEST_F(WorkerPoolTest, ACallerLimitedToOneThreadLeavesThePoolToOthers) {
    std::atomic<bool> second_done{false};
    std::atomic<bool> limited_running{false};
    std::thread limited([&] {
        const WorkerLimit alone(1);
        parallel_tasks(2, [&](std::size_t) {
            limited_running = true;
            const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
            while (!second_done && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        });
    });
    while (!limited_running) std::this_thread::yield();
    std::mutex mutex;
    std::set<std::thread::id> seen;
    bool met = true;
    parallel_tasks(8, [&](std::size_t) {
        {
            const std::lock_guard lock(mutex);
            seen.insert(std::this_thread::get_id());
        }
        const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
        for (;;) {
            {
                const std::lock_guard lock(mutex);
                if (seen.size() >= 2) return;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                const std::lock_guard lock(mutex);
                met = false;
                return;
            }
            std::this_thread::yield();
        }
    });
    second_done = true;
    limited.join();
    EXPECT_TRUE(met) << "the second caller's job ran without the workers";
}

// A WorkerLimit counts the caller among its threads: 1 keeps every task on the caller,
// n lets at most n threads take part; the sums keep their bits under every limit.
TEST_F(WorkerPoolTest, AWorkerLimitBoundsTheThreadsTheCallerIncluded) {
    const std::thread::id caller = std::this_thread::get_id();
    const std::vector<double> terms = mixed_terms(100007, 7);
    const double expected = reference_sum(terms);
    for (const unsigned threads : {1u, 2u, 3u, 5u, 9u}) {
        const WorkerLimit limit(threads);
        std::mutex mutex;
        std::set<std::thread::id> seen;
        for (int run = 0; run < 20; ++run) {
            parallel_for_chunks(100007, [&](std::size_t, std::size_t) {
                const std::lock_guard lock(mutex);
                seen.insert(std::this_thread::get_id());
            });
        }
        EXPECT_LE(seen.size(), std::min(threads, 5u)) << threads << " threads";
        if (threads == 1) {
            EXPECT_EQ(seen, std::set<std::thread::id>{caller});
        }
        EXPECT_EQ(bits(parallel_sum(terms.size(), [&](std::size_t i) { return terms[i]; })), bits(expected))
            << threads << " threads";
    }
}

// The tasks of a job are dealt in blocks, one per worker; whatever the count (fewer
// tasks than workers, counts that do not divide evenly, tasks of uneven length that
// make the workers help with each other's blocks), each runs exactly once. A job run
// inline (here: nested in a task of a job) runs its tasks in order.
TEST_F(WorkerPoolTest, EachTaskRunsOnceInBlocksAndInOrderInline) {
    for (const std::size_t count : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{5}, std::size_t{63},
                                    std::size_t{64}, std::size_t{1023}, std::size_t{4099}}) {
        SCOPED_TRACE("count=" + std::to_string(count));
        std::vector<std::atomic<int>> runs(count);
        std::atomic<std::size_t> out_of_order{0};
        parallel_tasks(count, [&](std::size_t t) {
            ++runs[t];
            // The first block's tasks are long, so the other workers take some of them.
            if (t < count / 4) std::this_thread::sleep_for(std::chrono::microseconds(50));
            if (t % 16 == 0) {
                std::size_t last = 0;
                bool first = true;
                parallel_tasks(5, [&](std::size_t u) {
                    if (!first && u != last + 1) ++out_of_order;
                    first = false;
                    last = u;
                });
            }
        });
        std::size_t wrong = 0;
        for (const auto& r : runs) wrong += r.load() == 1 ? 0 : 1;
        EXPECT_EQ(wrong, 0u);
        // A job of one task runs on the caller outside any job, so the job nested in it
        // is a job of its own on the pool, in no fixed order.
        if (count > 1) {
            EXPECT_EQ(out_of_order.load(), 0u);
        }
    }
}

TEST_F(WorkerPoolTest, FourWorkersRunTasksAtTheSameTime) {
    // Four chunks that each wait for all four: they can only meet if four threads
    // hold one chunk each at once.
    std::mutex mutex;
    std::condition_variable cv;
    int arrived = 0;
    bool all_met = true;
    parallel_for_chunks(4 * G, [&](std::size_t, std::size_t) {
        std::unique_lock lock(mutex);
        ++arrived;
        cv.notify_all();
        if (!cv.wait_for(lock, kHangGuard, [&] { return arrived == 4; })) all_met = false;
    });
    EXPECT_EQ(arrived, 4);
    EXPECT_TRUE(all_met);
}

}  // namespace
