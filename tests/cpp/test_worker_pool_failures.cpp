// The worker pool when things go wrong or get crowded: failed tasks, failed terms of a
// sum, concurrent callers, jobs submitted from tasks, and jobs stopped by the
// interrupt poll of the calling thread.
#include "pool/worker_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <exception>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/internal_error.hpp"
#include "pool_test_support.hpp"

namespace {

using namespace velmarquist::pool;
using pool_test::bits;
using pool_test::map_in_chunks;
using pool_test::mixed_terms;
using pool_test::reference_sum;

constexpr std::size_t G = kSumGrain;

class WorkerPoolFailureTest : public ::testing::Test {};

// Ends a wait that would otherwise hang when the pool misbehaves; the test then fails
// instead of blocking the run.
bool wait_flag(const std::atomic<bool>& flag) {
    // A steady clock keeps the 30 seconds right even if the system time is changed during the
    // wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!flag.load()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// Pairs a way of throwing inside a task with the check that recognises the same exception at the
// caller. The message is decimal text in every use, because the int case parses it into the value
// it throws.
struct ThrowCase {
    const char* name;
    void (*raise)(const std::string& message);
    bool (*matches)(std::exception_ptr error, const std::string& message);
};

// An exception_ptr can't be inspected directly, so it is rethrown and sorted by handler. The
// pointer must not be null, which the tests assert before they get here. The right type with
// another message is still a mismatch.
template <class E>
bool holds(std::exception_ptr error, const std::string& message) {
    try {
        std::rethrow_exception(error);
    } catch (const E& e) {
        return e.what() == message;
    } catch (...) {
        return false;
    }
}

// An int carries no what(), so its decimal text is compared: "1003" is thrown as 1003 and turns
// back into "1003".
bool holds_int(std::exception_ptr error, const std::string& message) {
    try {
        std::rethrow_exception(error);
    } catch (int value) {
        return std::to_string(value) == message;
    } catch (...) {
        return false;
    }
}

// The int row makes sure that exceptions outside the std::exception hierarchy travel from a worker
// to the caller too.
const ThrowCase kThrowCases[] = {
    {"InternalError", [](const std::string& m) { VELMARQUIST_FAIL(m); }, &holds<velmarquist::InternalError>},
    {"runtime_error", [](const std::string& m) { throw std::runtime_error(m); }, &holds<std::runtime_error>},
    {"int", [](const std::string& m) { throw std::stoi(m); }, &holds_int},
};

// Finds the pool's split of n by running a job that just records its chunks. This describes an
// earlier job as well, because the split depends on n alone. Chunks report from several threads,
// hence the lock, and the set returns them sorted by their begin.
std::vector<std::pair<std::size_t, std::size_t>> chunks_of(std::size_t n) {
    std::mutex mutex;
    std::set<std::pair<std::size_t, std::size_t>> chunks;
    parallel_for_chunks(n, [&](std::size_t begin, std::size_t end) {
        const std::lock_guard lock(mutex);
        chunks.emplace(begin, end);
    });
    return {chunks.begin(), chunks.end()};
}

// Several chunks may fail in one job and which failure gets through is not fixed, so a match with
// one of them is enough. The message is 1000 plus the index: index 3 fails with "1003".
bool one_of(const ThrowCase& c, std::exception_ptr caught, const std::vector<std::size_t>& failing) {
    bool found = false;
    for (const std::size_t f : failing) found = found || c.matches(caught, std::to_string(1000 + f));
    return found;
}

// A failing task stops at its failure; every other task runs to its end, and one of
// the failures reaches the caller.
TEST_F(WorkerPoolFailureTest, FailedTaskIsRethrownAfterTheOthersRan) {
    for (const ThrowCase& c : kThrowCases) {
        for (const std::size_t n : {std::size_t{100}, std::size_t{10007}, std::size_t{100007}}) {
            SCOPED_TRACE(std::string(c.name) + " n=" + std::to_string(n));
            // Near the start, in the middle and at the very end: for n = 100 these are 3, 50 and
            // 99.
            const std::vector<std::size_t> failing = {3, n / 2, n - 1};
            std::vector<std::atomic<int>> calls(n);
            // Marks an index as unwritten; the mapped values are the indexes themselves and so
            // never negative.
            std::vector<double> out(n, -1.0);
            std::exception_ptr caught;
            try {
                map_in_chunks(n, out.data(), [&](std::size_t i) {
                    // Counted before the throw, so a failing index shows one call although its
                    // output is never written.
                    calls[i].fetch_add(1);
                    for (const std::size_t f : failing) {
                        if (i == f) c.raise(std::to_string(1000 + i));
                    }
                    return static_cast<double>(i);
                });
            } catch (...) {
                caught = std::current_exception();
            }
            ASSERT_TRUE(caught) << "no failure reached the caller";
            EXPECT_TRUE(one_of(c, caught, failing));

            // Within a chunk the indexes run in order up to the first failure.
            std::size_t wrong = 0;
            for (const auto& [begin, end] : chunks_of(n)) {
                // Stays at end when the chunk holds no failing index. Otherwise it becomes the
                // smallest one, since the chunk stops there: if 3 and 50 share a chunk, 50 is
                // never reached.
                std::size_t stop = end;
                for (const std::size_t f : failing) {
                    if (f >= begin && f < end && f < stop) stop = f;
                }
                for (std::size_t i = begin; i < end; ++i) {
                    const bool ran = i <= stop && i < end;
                    const bool written = i < stop;
                    // In the chunk that stops at 3, indexes 0 to 3 have one call each, 0 to 2 hold
                    // their value, and 3 and everything after it still hold -1.0.
                    const bool ok = calls[i].load() == (ran ? 1 : 0) && out[i] == (written ? static_cast<double>(i) : -1.0);
                    wrong += ok ? 0 : 1;
                }
            }
            EXPECT_EQ(wrong, 0u);

            // Chunks that fail after their work still let every other chunk finish.
            std::vector<std::atomic<int>> visits(n);
            // Cleared so that the failure of the first job can't satisfy the assertion about the
            // second.
            caught = nullptr;
            try {
                parallel_for_chunks(n, [&](std::size_t begin, std::size_t end) {
                    // The whole range is visited before the chunk throws, so even failing chunks
                    // must show one visit for each of their indexes.
                    for (std::size_t i = begin; i < end; ++i) visits[i].fetch_add(1);
                    for (const std::size_t f : failing) {
                        if (f >= begin && f < end) c.raise(std::to_string(1000 + f));
                    }
                });
            } catch (...) {
                caught = std::current_exception();
            }
            ASSERT_TRUE(caught);
            EXPECT_TRUE(one_of(c, caught, failing));
            std::size_t unvisited = 0;
            for (const auto& v : visits) unvisited += v.load() == 1 ? 0 : 1;
            EXPECT_EQ(unvisited, 0u);

            const std::vector<double> terms = mixed_terms(n, n);
            EXPECT_EQ(bits(parallel_sum(n, [&](std::size_t i) { return terms[i]; })), bits(reference_sum(terms)))
                << "the pool must stay usable";
        }
    }
}

TEST_F(WorkerPoolFailureTest, FailingTermOfASumIsRethrown) {
    // The first, a middle and the last index of 100007 terms.
    for (const std::size_t failing : {std::size_t{0}, std::size_t{50000}, std::size_t{100006}}) {
        EXPECT_THROW(parallel_sum(100007,
                                  [&](std::size_t i) {
                                      if (i == failing) throw std::runtime_error("no term");
                                      return 1.0;
                                  }),
                     std::runtime_error)
            << "failing=" << failing;
        // Sums of ones are exact at this size in any grouping, so a leaf lost after the failed
        // job, or a leftover from it, would change the result.
        EXPECT_EQ(parallel_sum(100007, [](std::size_t) { return 1.0; }), 100007.0);
    }
}

TEST_F(WorkerPoolFailureTest, ConcurrentCallersGetTheirOwnResults) {
    const std::vector<std::size_t> sizes = {G + 1, 3 * G + 5, 10007, 100007};
    std::vector<std::vector<double>> terms;
    std::vector<std::uint64_t> expected;
    // All inputs and expected bits are ready before the first thread starts and are only read
    // afterwards, so the callers share them without a lock.
    for (const std::size_t n : sizes) {
        terms.push_back(mixed_terms(n, 99 + n));
        expected.push_back(bits(reference_sum(terms.back())));
    }
    std::atomic<int> wrong{0};
    std::vector<std::thread> callers;
    for (int c = 0; c < 4; ++c) {
        callers.emplace_back([&, c] {
            for (int job = 0; job < 40; ++job) {
                // Callers at the same job number use different sizes: at job 0 they take entries
                // 0, 1, 2 and 3, at job 1 entries 1, 2, 3 and 0. A result handed to the wrong
                // caller therefore has little chance of matching.
                const std::size_t k = static_cast<std::size_t>(c + job) % sizes.size();
                const std::vector<double>& t = terms[k];
                if (bits(parallel_sum(t.size(), [&](std::size_t i) { return t[i]; })) != expected[k]) ++wrong;
                std::vector<double> out(t.size());
                map_in_chunks(t.size(), out.data(), [&](std::size_t i) { return t[i]; });
                if (out != t) ++wrong;
            }
        });
    }
    for (std::thread& caller : callers) caller.join();
    EXPECT_EQ(wrong.load(), 0);
}

// Whether the task runs on a worker or on the caller, which takes part in its own job.
// In a child process, so that a deadlock fails by the child's alarm instead of
// hanging the run.
TEST_F(WorkerPoolFailureTest, JobsSubmittedFromTasksRunInline) {
    const std::vector<double> inner = mixed_terms(3 * G + 5, 5);
    const double inner_sum = reference_sum(inner);
    std::vector<double> expected_terms(8 * G);
    for (std::size_t i = 0; i < expected_terms.size(); ++i) expected_terms[i] = inner_sum * static_cast<double>(i % 3);
    const std::uint64_t expected = bits(reference_sum(expected_terms));
    EXPECT_EQ(pool_test::run_child([&] {
                  const double outer = parallel_sum(expected_terms.size(), [&](std::size_t i) {
                      const double nested = parallel_sum(inner.size(), [&](std::size_t j) { return inner[j]; });
                      return nested * static_cast<double>(i % 3);
                  });
                  return bits(outer) == expected ? 0 : 2;
              }),
              "exit 0");
}

// Polling: the tasks on the workers wait until the poller has run, so every case
// reaches it; then the poller decides the outcome. The caller's own tasks do not wait
// (the caller polls between them, so it would otherwise wait for itself). Off a
// PollingThread the installed poll is never asked and the job runs to its end.
enum class Poll { Continue, Stop, Throw };
// What the caller of the job gets to see; a poller's exception is kept apart from a task's so that
// the table can tell which of them got through.
enum class Outcome { Completes, Cancelled, PollerError, TaskError };

struct PollCase {
    const char* name;
    Poll poll;
    bool task_fails;
    Outcome outcome;
    bool polling_thread = true;   // the caller is inside a PollingThread scope
};

const PollCase kPollCases[] = {
    {"continue", Poll::Continue, false, Outcome::Completes},
    {"stop", Poll::Stop, false, Outcome::Cancelled},
    {"poller throws", Poll::Throw, false, Outcome::PollerError},
    {"task failure outranks stop", Poll::Stop, true, Outcome::TaskError},
    {"stop, off a polling thread", Poll::Stop, false, Outcome::Completes, false},
};

// Shared by the poller, which runs on the waiting caller, and the tasks on the workers, hence the
// atomics. poll is a plain field because it is set before the poller is installed and only read
// from then on.
struct PollState {
    Poll poll = Poll::Continue;
    std::atomic<int> calls{0};
    std::atomic<bool> released{false};
};

// Returning true asks the pool to stop the job. The data pointer must be the PollState that was
// installed together with this function.
bool test_poller(void* data) {
    auto* state = static_cast<PollState*>(data);
    ++state->calls;
    // Released before the outcome is decided, so the waiting tasks go on even when the next step
    // throws; otherwise each would sit out the 30 seconds of wait_flag.
    state->released = true;
    if (state->poll == Poll::Throw) throw std::runtime_error("poller failed");
    return state->poll == Poll::Stop;
}


TEST_F(WorkerPoolFailureTest, InterruptPollCanStopTheJob) {
    const std::size_t n = G << kMaxTaskDepth;   // 1024 chunks of one leaf each
    for (const PollCase& c : kPollCases) {
        SCOPED_TRACE(c.name);
        PollState state;
        state.poll = c.poll;
        std::atomic<std::size_t> started{0};
        std::atomic<std::size_t> finished{0};
        std::atomic<bool> hung{false};
        Outcome outcome = Outcome::Completes;
        const std::thread::id caller = std::this_thread::get_id();
        {
            const pool_test::InstalledPoll poller(&test_poller, &state, c.polling_thread);
            try {
                parallel_for_chunks(n, [&](std::size_t begin, std::size_t) {
                    ++started;
                    if (c.polling_thread && std::this_thread::get_id() != caller && !wait_flag(state.released)) {
                        hung = true;
                    }
                    // Slow chunks after the release leave the caller ample time to
                    // cancel before they are all gone.
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    ++finished;
                    if (c.task_fails && begin == 0) throw std::logic_error("task failed");
                });
            } catch (const velmarquist::Interrupted&) {
                outcome = Outcome::Cancelled;
            } catch (const std::runtime_error& e) {
                outcome = std::string(e.what()) == "poller failed" ? Outcome::PollerError : Outcome::TaskError;
            } catch (const std::logic_error&) {
                outcome = Outcome::TaskError;
            }
        }
        EXPECT_FALSE(hung.load());
        EXPECT_EQ(outcome, c.outcome);
        if (c.polling_thread) {
            EXPECT_GE(state.calls.load(), 1);
        } else {
            EXPECT_EQ(state.calls.load(), 0) << "a caller outside a PollingThread scope polled";
        }
        EXPECT_EQ(started.load(), finished.load()) << "a started chunk was abandoned";
        const std::size_t chunks = n / G;
        if (c.outcome == Outcome::Completes) {
            EXPECT_EQ(started.load(), chunks);
        } else {
            EXPECT_EQ(state.calls.load(), 1) << "polling goes on after a stop";
            EXPECT_LT(started.load(), chunks) << "no chunk was skipped";
        }
        EXPECT_EQ(parallel_sum(n, [](std::size_t) { return 2.0; }), 2.0 * static_cast<double>(n));
    }
}

}  // namespace

// A poller that waits for another thread's job (as a signal handler does when it waits
// for a lock the other caller holds): the other caller must not queue behind the job
// that is being polled, or neither could finish. In a child, so a deadlock fails by the
// child's alarm.
TEST_F(WorkerPoolFailureTest, CallerMeetingABusyPoolRunsItsJobInline) {
    const std::vector<double> terms = mixed_terms(9 * G + 3, 17);
    const std::uint64_t expected = bits(reference_sum(terms));
    EXPECT_EQ(pool_test::run_child([&] {
                  struct Waiter {
                      const std::vector<double>* terms;
                      std::atomic<bool> done{false};
                      double other_sum = 0.0;
                  } waiter{&terms};
                  auto poll = [](void* data) -> bool {
                      auto* w = static_cast<Waiter*>(data);
                      if (!w->done) {
                          std::thread other([w] {
                              w->other_sum = parallel_sum(w->terms->size(), [w](std::size_t i) { return (*w->terms)[i]; });
                          });
                          other.join();
                          w->done = true;
                      }
                      return false;
                  };
                  const pool_test::InstalledPoll installed(poll, &waiter);
                  const std::thread::id caller = std::this_thread::get_id();
                  std::atomic<bool> worker_in{false};
                  const double own = parallel_sum(terms.size(), [&](std::size_t i) {
                      // Hold the job open on the workers until the poller has had its turn;
                      // the caller, which polls between its tasks, waits until a worker
                      // holds one, so that the job is still open when it polls.
                      if (std::this_thread::get_id() == caller) {
                          while (!worker_in) std::this_thread::sleep_for(std::chrono::microseconds(100));
                          return terms[i];
                      }
                      worker_in = true;
                      while (!waiter.done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                      return terms[i];
                  });
                  if (bits(own) != expected) return 1;
                  return bits(waiter.other_sum) == expected ? 0 : 2;
              }),
              "exit 0");
}

namespace {

// The caller polls while it runs its own tasks and while it waits for the workers':
// the tasks on the workers wait for the first poll, the caller's take 2 ms each, and
// the poller that stops the job leaves tasks unrun; one that lets it go on sees every
// task run once. A job of one task runs on the caller, without polling.
TEST_F(WorkerPoolFailureTest, EachTaskJobsArePolledBetweenTheCallersTasksAndWhileItWaits) {
    const std::thread::id caller = std::this_thread::get_id();
    for (const Poll poll : {Poll::Continue, Poll::Stop}) {
        for (const std::size_t count : {std::size_t{1}, std::size_t{64}}) {
            SCOPED_TRACE(std::to_string(count) + (poll == Poll::Stop ? " stop" : " continue"));
            PollState state;
            state.poll = poll;
            std::vector<std::atomic<int>> runs(count);
            std::atomic<int> off_caller{0};
            std::atomic<bool> hung{false};
            bool cancelled = false;
            {
                const pool_test::InstalledPoll poller(&test_poller, &state);
                try {
                    parallel_tasks(count, [&](std::size_t t) {
                        ++runs[t];
                        if (std::this_thread::get_id() != caller) {
                            ++off_caller;
                            if (!wait_flag(state.released)) hung = true;
                        }
                        std::this_thread::sleep_for(std::chrono::milliseconds(2));
                    });
                } catch (const velmarquist::Interrupted&) {
                    cancelled = true;
                }
            }
            EXPECT_FALSE(hung.load());
            std::size_t ran = 0;
            for (const auto& r : runs) {
                EXPECT_LE(r.load(), 1) << "a task ran twice";
                ran += static_cast<std::size_t>(r.load());
            }
            if (count == 1) {
                EXPECT_EQ(off_caller.load(), 0);
                EXPECT_EQ(state.calls.load(), 0);
                EXPECT_FALSE(cancelled);
                EXPECT_EQ(ran, 1u);
                continue;
            }
            EXPECT_GE(state.calls.load(), 1);
            EXPECT_EQ(cancelled, poll == Poll::Stop);
            if (poll == Poll::Continue) {
                EXPECT_EQ(ran, count);
            } else {
                EXPECT_LT(ran, count) << "no task was skipped";
            }
        }
    }
}

}  // namespace
