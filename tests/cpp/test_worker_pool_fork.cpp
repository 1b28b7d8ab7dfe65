// The worker pool across fork(): the child starts its own workers on first use and
// computes the parent's bits, whether the parent was idle, busy on other threads, or
// forking from inside its own wait; a failure to start threads in the child is
// reported and can be retried.
#include <dirent.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "common/internal_error.hpp"
#include "pool/worker_pool.hpp"
#include "pool_test_support.hpp"

namespace {

using namespace velmarquist::pool;
using pool_test::bits;
using pool_test::kChildAlarmSeconds;
using pool_test::map_in_chunks;
using pool_test::reap;
using pool_test::run_child;
using pool_test::mixed_terms;
using pool_test::reference_sum;

class WorkerPoolForkTest : public ::testing::Test {};

std::size_t thread_count() {
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) return 0;
    std::size_t count = 0;
    while (const dirent* entry = readdir(dir)) count += entry->d_name[0] == '.' ? 0 : 1;
    closedir(dir);
    return count;
}

// The parent's results, computed on its pool before any fork.
struct Expected {
    std::vector<double> terms = mixed_terms(100007, 2024);
    std::uint64_t sum_bits = 0;
    std::vector<double> map;

    Expected() {
        sum_bits = bits(parallel_sum(terms.size(), [&](std::size_t i) { return terms[i]; }));
        map.resize(terms.size());
        map_in_chunks(terms.size(), map.data(), [&](std::size_t i) { return terms[i] * 3.0; });
    }
};

// Child exit codes: 0 when everything matched, else the first check that failed.
enum ChildStatus : int {
    kOk = 0,
    kThreadsBefore = 10,
    kSum = 11,
    kMap = 12,
    kThreadsAfter = 13,
    kNoFailure = 14,
    kWrongFailure = 15,
    kRetry = 16,
    kNotThrown = 17,
};

int check_pool_in_child(const Expected& expected, bool count_threads) {
    if (count_threads && thread_count() != 1) return kThreadsBefore;
    for (int run = 0; run < 3; ++run) {
        const auto& t = expected.terms;
        if (bits(parallel_sum(t.size(), [&](std::size_t i) { return t[i]; })) != expected.sum_bits) return kSum;
        std::vector<double> out(t.size());
        map_in_chunks(t.size(), out.data(), [&](std::size_t i) { return t[i] * 3.0; });
        if (out != expected.map) return kMap;
    }
    // The caller and exactly four workers.
    if (count_threads && thread_count() != 5) return kThreadsAfter;
    return kOk;
}

TEST_F(WorkerPoolForkTest, ChildOfAnIdleParentStartsFourWorkers) {
    const Expected expected;
    EXPECT_EQ(run_child([&] { return check_pool_in_child(expected, true); }), "exit 0");
    // The parent's pool is untouched.
    EXPECT_EQ(check_pool_in_child(expected, false), kOk);
}

TEST_F(WorkerPoolForkTest, ChildOfABusyParentComputesTheSameBits) {
    const Expected expected;
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> busy;
    for (int t = 0; t < 3; ++t) {
        busy.emplace_back([&] {
            while (!stop.load()) {
                if (check_pool_in_child(expected, false) != kOk) ++wrong;
            }
        });
    }
    for (int child = 0; child < 5; ++child) {
        EXPECT_EQ(run_child([&] { return check_pool_in_child(expected, true); }), "exit 0") << "child " << child;
    }
    stop = true;
    for (std::thread& thread : busy) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

struct ForkingPoller {
    pid_t parent = getpid();
    pid_t child = -1;
    std::atomic<bool> released{false};
};

bool fork_once(void* data) {
    auto* state = static_cast<ForkingPoller*>(data);
    if (state->child == -1 && getpid() == state->parent) {
        std::fflush(nullptr);
        state->child = fork();
        if (state->child == 0) alarm(kChildAlarmSeconds);
    }
    state->released = true;
    return false;
}

TEST_F(WorkerPoolForkTest, ForkWhileWaitingFailsTheJobInTheChildOnly) {
    const Expected expected;
    ForkingPoller state;
    velmarquist::set_interrupt_poller(&fork_once, &state);
    const velmarquist::PollingThread polling;
    int in_child = kNotThrown;
    bool parent_threw = false;
    try {
        // The chunks on the workers wait for the poller, so the fork happens mid-job.
        // The caller's own wait instead until a worker holds a chunk (it would poll
        // between them, and could otherwise claim all four before any worker woke).
        const std::thread::id caller = std::this_thread::get_id();
        std::atomic<bool> worker_in{false};
        parallel_for_chunks(4 * kSumGrain, [&](std::size_t, std::size_t) {
            if (std::this_thread::get_id() == caller) {
                while (!worker_in.load()) std::this_thread::yield();
                return;
            }
            worker_in = true;
            while (!state.released.load()) std::this_thread::yield();
        });
    } catch (const velmarquist::InternalError& error) {
        if (getpid() != state.parent) {
            in_child = std::string(error.what()).find("fork") == std::string::npos ? kWrongFailure : kOk;
        } else {
            parent_threw = true;
        }
    }
    if (getpid() != state.parent) {
        velmarquist::set_interrupt_poller(nullptr, nullptr);
        _exit(in_child != kOk ? in_child : check_pool_in_child(expected, true));
    }
    velmarquist::set_interrupt_poller(nullptr, nullptr);
    EXPECT_FALSE(parent_threw);
    ASSERT_GT(state.child, 0);
    EXPECT_EQ(reap(state.child), "exit 0");
}

// Address-space limits do not combine with sanitizer shadow memory: the test below is
// skipped there, and so are its helpers.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Waits (bounded) until the process has `count` threads: a retired worker leaves the
// pool before its thread has quite ended.
bool wait_for_threads(std::size_t count) {
    for (int i = 0; i < 10000; ++i) {
        if (thread_count() == count) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// The child asks for 1 GiB thread stacks with room in its address space for one of
// them (the stacks it inherited from the parent's threads are too small to be
// reused), so the first worker starts and the second cannot. The started one must be
// retired; with the old settings restored the next job starts all four.
int start_failure_then_retry(const Expected& expected) {
    constexpr std::size_t kHugeStack = std::size_t{1} << 30;
    long pages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
        std::fclose(statm);
    }
    pthread_attr_t attr;
    std::size_t original_stack = 0;
    rlimit original_limit{};
    if (pages == 0 || pthread_getattr_default_np(&attr) != 0 || pthread_attr_getstacksize(&attr, &original_stack) != 0 ||
        getrlimit(RLIMIT_AS, &original_limit) != 0) {
        return kNoFailure;
    }
    rlimit tight = original_limit;
    tight.rlim_cur = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + kHugeStack + kHugeStack / 2;
    if (pthread_attr_setstacksize(&attr, kHugeStack) != 0 || pthread_setattr_default_np(&attr) != 0 ||
        setrlimit(RLIMIT_AS, &tight) != 0) {
        return kNoFailure;
    }
    int result = kNoFailure;
    try {
        (void)parallel_sum(expected.terms.size(), [](std::size_t) { return 1.0; });
    } catch (const velmarquist::InternalError& error) {
        result = std::string(error.what()).rfind("Could not start a worker thread of the global pool: ", 0) == 0
                     ? kOk
                     : kWrongFailure;
    }
    pthread_attr_setstacksize(&attr, original_stack);
    pthread_setattr_default_np(&attr);
    pthread_attr_destroy(&attr);
    setrlimit(RLIMIT_AS, &original_limit);
    if (result != kOk) return result;
    if (!wait_for_threads(1)) return kRetry;
    return check_pool_in_child(expected, true);
}
#endif

TEST_F(WorkerPoolForkTest, ThreadStartFailureInTheChildIsReportedAndRetried) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "address-space limits do not combine with sanitizer shadow memory";
#else
    const Expected expected;
    EXPECT_EQ(run_child([&] { return start_failure_then_retry(expected); }), "exit 0");
#endif
}

}  // namespace
