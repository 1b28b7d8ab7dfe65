// The prefetching pass of the sample loaders: every index stepped once, in order, across
// the poll blocks, and a prefetch only of elements inside the samples, each announced
// `ahead` steps before it is stepped.
#include "common/sample_loader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "common/interrupt_poll.hpp"

namespace velmarquist {
namespace {

// What a pass did, in the order it did it: a step of i as i, a prefetch of i as ~i.
using Trace = std::vector<std::size_t>;

struct RecordingLoader {
    Trace* trace;
    void prefetch(std::size_t i) const { trace->push_back(~i); }
};

// The pass as written out by hand: the prefetch of i + ahead just before the step of i,
// while i + ahead < n.
Trace expected_trace(std::size_t n, std::size_t ahead, std::size_t loaders) {
    Trace out;
    for (std::size_t i = 0; i < n; ++i) {
        if (i + ahead < n) out.insert(out.end(), loaders, ~(i + ahead));
        out.push_back(i);
    }
    return out;
}

std::string describe(const Trace& trace, Trace::const_iterator at) {
    if (at == trace.end()) return "the end";
    return *at > ~*at ? "prefetch " + std::to_string(~*at) : "step " + std::to_string(*at);
}

TEST(ForEachPrefetched, StepsEveryIndexInOrderAndPrefetchesOnlyInsideTheSamples) {
    const std::size_t block = kPollElements;
    const struct {
        std::size_t n;
        std::size_t ahead;
    } cases[] = {
        {0, 512},             // nothing to do
        {1, 512},             // shorter than the distance: no prefetch at all
        {512, 512},           // as long as the distance: still none
        {513, 512},           // one prefetch, of the last element
        {1000, 0},            // prefetching the element being stepped
        {block + 700, 512},   // the prefetched stretch ends inside the second block
        {block + 300, 512},   // ... and inside the first: the second has none
        {2 * block, 512},     // the stretch ends on a block's last elements
        {3 * block + 5, block + 3},   // further ahead than a whole block
    };
    for (const auto& c : cases) {
        for (const std::size_t loaders : {1u, 2u}) {
            Trace got;
            const RecordingLoader a{&got};
            const auto step = [&](std::size_t i) { got.push_back(i); };
            if (loaders == 1) {
                for_each_prefetched(c.n, c.ahead, step, a);
            } else {
                for_each_prefetched(c.n, c.ahead, step, a, a);
            }
            const Trace want = expected_trace(c.n, c.ahead, loaders);
            // The first difference, not the whole traces (millions of entries).
            const auto [g, w] = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
            EXPECT_TRUE(g == got.end() && w == want.end())
                << "n=" << c.n << " ahead=" << c.ahead << " loaders=" << loaders << ": entry " << (g - got.begin())
                << " of " << got.size() << " is " << describe(got, g) << ", wanted " << describe(want, w) << " of "
                << want.size();
        }
    }
}

}  // namespace
}  // namespace velmarquist
