// The poll hook of the calling-thread work: the sorts and the long passes ask the
// installed poller every kPollElements elements, stop with Interrupted when it says
// so, poll only on a thread inside a PollingThread scope, and compute the same bits
// whether or not anything polls.
#include "common/interrupt_poll.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "info/entropy.hpp"
#include "sort/sort_by_value.hpp"
#include "stats/stats.hpp"
#include "test_support.hpp"

namespace velmarquist {
namespace {

using test_support::view;

// Three and a half blocks, so every pass crosses several poll points.
const std::size_t kN = velmarquist::kPollElements * 7 / 2;

const std::vector<double>& sample_x() {
    static const std::vector<double> x = [] {
        std::mt19937_64 rng(5);
        std::normal_distribution<double> normal;
        std::vector<double> v(kN);
        for (double& e : v) e = normal(rng);
        return v;
    }();
    return x;
}

const std::vector<double>& sample_y() {
    static const std::vector<double> y = [] {
        std::vector<double> v = sample_x();
        for (std::size_t i = 0; i < v.size(); ++i) v[i] += static_cast<double>(i % 7);
        return v;
    }();
    return y;
}

// Each body reduced to the bits of its result, so runs can be compared.
struct Body {
    const char* name;
    std::function<std::vector<std::uint64_t>()> run;
    bool pooled = false;   // hands its sort or rankings to the pool at kN values
};

std::vector<std::uint64_t> bits_of(std::initializer_list<double> values) {
    std::vector<std::uint64_t> out;
    for (double v : values) out.push_back(test_support::bits(v));
    return out;
}

const std::vector<Body>& bodies() {
    static const std::vector<Body> all = {
        {"sort_with_positions",
         [] {
             const auto s = sort::sort_with_positions<std::uint32_t>(view(sample_x()), "NaN");
             return bits_of({s.values[kN / 3], static_cast<double>(s.positions[kN / 3])});
         },
         false},
        {"kl_h", [] { return bits_of({info::kl_h(view(sample_x()), 3).value()}); }, true},
        {"kl_s",
         [] {
             const DoubleBuffer terms = info::kl_s(view(sample_x()), 3).value();
             return bits_of({terms.data[0], terms.data[kN - 1]});
         },
         true},
        {"pearson_corr",
         [] {
             const auto r = stats::pearson_corr(view(sample_x()), view(sample_y())).value();
             return bits_of({r.statistic, r.p_value});
         },
         false},
        {"spearman_corr",
         [] {
             const auto r = stats::spearman_corr(view(sample_x()), view(sample_y())).value();
             return bits_of({r.statistic, r.p_value});
         },
         true},
    };
    return all;
}

// The poller of these tests: counts its calls and asks to stop at call stop_at.
struct Counter {
    std::size_t calls = 0;
    std::size_t stop_at = 0;  // 0: never
};

bool count_poll(void* data) {
    auto* counter = static_cast<Counter*>(data);
    ++counter->calls;
    return counter->calls == counter->stop_at;
}

class InterruptPoll : public ::testing::TestWithParam<std::size_t> {
protected:
    void TearDown() override { set_interrupt_poller(nullptr, nullptr); }
    const Body& body() const { return bodies()[GetParam()]; }
};

TEST_P(InterruptPoll, PollsOnThePollingThreadWithoutChangingTheResult) {
    const std::vector<std::uint64_t> unpolled = body().run();
    Counter counter;
    set_interrupt_poller(&count_poll, &counter);
    std::vector<std::uint64_t> polled;
    {
        const PollingThread polling;
        polled = body().run();
    }
    EXPECT_EQ(polled, unpolled);
    // At least one poll per pass over the n elements.
    EXPECT_GE(counter.calls, 3u);
}

TEST_P(InterruptPoll, StopsWithInterruptedAtTheFirstPollThatAsks) {
    for (std::size_t stop_at : {1u, 2u, 3u}) {
        Counter counter{0, stop_at};
        set_interrupt_poller(&count_poll, &counter);
        const PollingThread polling;
        EXPECT_THROW(body().run(), Interrupted) << "stop at poll " << stop_at;
        EXPECT_EQ(counter.calls, stop_at) << "the work went on polling after it was told to stop";
    }
    // Nothing of the stopped runs is left behind: the next run completes.
    set_interrupt_poller(nullptr, nullptr);
    const PollingThread polling;
    EXPECT_FALSE(body().run().empty());
}

// The last passes poll too, and stopping there unwinds as cleanly as in the sort. The
// pooled bodies poll on whichever of their tasks the caller takes, and from the pool's
// wait on a timer, so their count of polls varies from run to run: a run of theirs that
// ends before the poll that would stop it must give the full result. The other bodies
// must stop at every such poll.
TEST_P(InterruptPoll, StopsAtItsMiddleAndLastPolls) {
    std::vector<std::uint64_t> complete;
    std::size_t fewest = 0;
    for (int run = 0; run < 5; ++run) {
        Counter all;
        set_interrupt_poller(&count_poll, &all);
        const PollingThread polling;
        complete = body().run();
        fewest = run == 0 ? all.calls : std::min(fewest, all.calls);
    }
    for (std::size_t stop_at : {fewest / 2 + 1, fewest}) {
        Counter counter{0, stop_at};
        set_interrupt_poller(&count_poll, &counter);
        const PollingThread polling;
        try {
            const std::vector<std::uint64_t> finished = body().run();
            EXPECT_TRUE(body().pooled) << "no stop at poll " << stop_at << " of " << fewest;
            EXPECT_LT(counter.calls, stop_at) << "polled on past the poll that asked to stop";
            EXPECT_EQ(finished, complete);
        } catch (const Interrupted&) {
            EXPECT_EQ(counter.calls, stop_at) << "stop at poll " << stop_at << " of " << fewest;
        }
    }
    set_interrupt_poller(nullptr, nullptr);
    EXPECT_EQ(body().run(), complete);
}

TEST_P(InterruptPoll, NeverPollsOutsideAScopeOrOnAnotherThread) {
    Counter counter{0, 1};
    set_interrupt_poller(&count_poll, &counter);
    EXPECT_FALSE(body().run().empty());
    const PollingThread polling;  // this thread's scope does not reach the other one
    std::thread other([&] { EXPECT_FALSE(body().run().empty()); });
    other.join();
    EXPECT_EQ(counter.calls, 0u);
}

INSTANTIATE_TEST_SUITE_P(CallingThreadBodies, InterruptPoll, ::testing::Range<std::size_t>(0, bodies().size()),
                         [](const auto& param) { return std::string(bodies()[param.param].name); });

}  // namespace
}  // namespace velmarquist
