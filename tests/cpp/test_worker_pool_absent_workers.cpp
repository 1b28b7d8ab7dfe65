// The worker pool when workers do not run: the caller claims the tasks that no worker
// has started and never waits for a worker that is not inside its job, and the results
// are the same bits however the tasks were split between it and the workers.
//
// A worker is held out of the pool by a signal whose handler blocks on that thread
// until released, as a thread that the scheduler does not run. Each case runs in a
// forked child (whose threads are only the caller and the four workers it starts), so
// that a wait for a blocked worker fails by the child's alarm instead of hanging.
#include "pool/worker_pool.hpp"

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "pool_test_support.hpp"

namespace {

using namespace velmarquist::pool;
using pool_test::bits;
using pool_test::map_in_chunks;
using pool_test::mixed_terms;
using pool_test::reference_sum;

std::atomic<int> g_held{0};
std::atomic<bool> g_release{false};

void hold_thread(int) {
    g_held.fetch_add(1);
    while (!g_release.load()) {
        const timespec pause{0, 200000};
        nanosleep(&pause, nullptr);
    }
    g_held.fetch_sub(1);
}

void install_hold_handler() {
    struct sigaction action {};
    action.sa_handler = &hold_thread;
    sigemptyset(&action.sa_mask);
    sigaction(SIGUSR1, &action, nullptr);
}

std::vector<pid_t> other_threads() {
    std::vector<pid_t> tids;
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) return tids;
    const auto self = static_cast<pid_t>(syscall(SYS_gettid));
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const auto tid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (tid != self) tids.push_back(tid);
    }
    closedir(dir);
    return tids;
}

// Holds `count` of the workers in the signal handler; false if they did not all get there.
bool hold_workers(std::size_t count) {
    // Let the workers fall asleep between jobs first, so that none holds a pool lock.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::vector<pid_t> workers = other_threads();
    if (workers.size() < count) return false;
    g_release = false;
    for (std::size_t w = 0; w < count; ++w) {
        if (syscall(SYS_tgkill, getpid(), workers[w], SIGUSR1) != 0) return false;
    }
    for (int wait = 0; wait < 10000 && g_held.load() != static_cast<int>(count); ++wait) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return g_held.load() == static_cast<int>(count);
}

void release_workers() {
    g_release = true;
    while (g_held.load() != 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
}

#if defined(__SANITIZE_THREAD__)
#define VELMARQUIST_TEST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VELMARQUIST_TEST_TSAN 1
#endif
#endif

class WorkerPoolAbsentWorkersTest : public ::testing::Test {
protected:
    void SetUp() override {
#ifdef VELMARQUIST_TEST_TSAN
        GTEST_SKIP() << "ThreadSanitizer delivers signals late and runs a thread of its own";
#endif
    }
};

// Exit codes of the children: 0 when every check held.
enum : int { kOk = 0, kNotHeld = 10, kSum = 11, kMap = 12, kTasks = 13, kNotAlone = 14, kAfter = 15 };

// With every worker held, jobs of each kind complete on the caller alone, with the
// bits of the fixed grouping; once the workers are released they take part again.
TEST_F(WorkerPoolAbsentWorkersTest, CallerFinishesTheJobAloneWhenNoWorkerRuns) {
    const std::vector<double> terms = mixed_terms(100007, 41);
    const std::uint64_t expected = bits(reference_sum(terms));
    EXPECT_EQ(pool_test::run_child([&] {
                  install_hold_handler();
                  // The first job in the child starts its four workers.
                  if (bits(parallel_sum(terms.size(), [&](std::size_t i) { return terms[i]; })) != expected) return kSum;
                  if (!hold_workers(4)) return kNotHeld;

                  const std::thread::id caller = std::this_thread::get_id();
                  std::mutex mutex;
                  std::set<std::thread::id> seen;
                  auto note = [&] {
                      const std::lock_guard lock(mutex);
                      seen.insert(std::this_thread::get_id());
                  };
                  for (int run = 0; run < 20; ++run) {
                      if (bits(parallel_sum(terms.size(), [&](std::size_t i) {
                              if (i % 4096 == 0) note();
                              return terms[i];
                          })) != expected) {
                          return kSum;
                      }
                      std::vector<double> out(terms.size());
                      map_in_chunks(terms.size(), out.data(), [&](std::size_t i) { return terms[i] * 2.0; });
                      for (std::size_t i = 0; i < out.size(); ++i) {
                          if (out[i] != terms[i] * 2.0) return kMap;
                      }
                      std::vector<std::atomic<int>> runs(37);
                      parallel_tasks(runs.size(), [&](std::size_t t) {
                          note();
                          ++runs[t];
                      });
                      for (const auto& r : runs) {
                          if (r.load() != 1) return kTasks;
                      }
                  }
                  if (seen != std::set<std::thread::id>{caller}) return kNotAlone;

                  release_workers();
                  seen.clear();
                  for (int run = 0; run < 200 && seen.size() < 2; ++run) {
                      parallel_for_chunks(terms.size(), [&](std::size_t, std::size_t) {
                          note();
                          std::this_thread::sleep_for(std::chrono::microseconds(20));
                      });
                  }
                  return seen.size() >= 2 ? kOk : kAfter;
              }),
              "exit 0");
}

// However many workers are held (none to all four), and so however the tasks are split
// between the caller and the workers that run, sums and maps give the same bits.
TEST_F(WorkerPoolAbsentWorkersTest, SameBitsForEverySplitBetweenCallerAndWorkers) {
    const std::vector<std::size_t> sizes = {kSumGrain + 1, 3 * kSumGrain + 5, 10007, 100007, 1000003};
    std::vector<std::vector<double>> terms;
    std::vector<std::uint64_t> expected;
    for (const std::size_t n : sizes) {
        terms.push_back(mixed_terms(n, 7 + n));
        expected.push_back(bits(reference_sum(terms.back())));
    }
    for (std::size_t held = 0; held <= 4; ++held) {
        SCOPED_TRACE("workers held: " + std::to_string(held));
        EXPECT_EQ(pool_test::run_child([&] {
                      install_hold_handler();
                      (void)parallel_sum(10007, [](std::size_t) { return 1.0; });   // starts the workers
                      if (held > 0 && !hold_workers(held)) return kNotHeld;
                      for (int run = 0; run < 5; ++run) {
                          for (std::size_t k = 0; k < sizes.size(); ++k) {
                              const std::vector<double>& t = terms[k];
                              if (bits(parallel_sum(t.size(), [&](std::size_t i) { return t[i]; })) != expected[k]) return kSum;
                              std::vector<double> out(t.size());
                              map_in_chunks(t.size(), out.data(), [&](std::size_t i) { return t[i]; });
                              if (out != t) return kMap;
                          }
                      }
                      if (held > 0) release_workers();
                      return kOk;
                  }),
                  "exit 0");
    }
}

}  // namespace
