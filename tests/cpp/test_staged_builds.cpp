// The staged builds of the sorted index and the k-d tree against the one-piece builds
// they replace: the same arrays bit for bit, whether the stages run one task after
// another or side by side on the pool, over data whose ties, signed zeros and
// infinities straddle the pieces' boundaries.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/internal_error.hpp"
#include "neighbours/kd_tree.hpp"
#include "neighbours/kd_tree_build.hpp"
#include "neighbours/sorted_index.hpp"
#include "neighbours/sorted_index_build.hpp"
#include "pool/staged_jobs.hpp"
#include "pool/worker_pool.hpp"
#include "kd_tree_queries.hpp"
#include "pool_test_support.hpp"
#include "test_support.hpp"

namespace {

using velmarquist::InternalError;
using velmarquist::SampleView;
using velmarquist::pool::build_side_by_side;
using velmarquist::pool::ChunkedPass;
using velmarquist::neighbours::KdTree;
using velmarquist::neighbours::KdTreeBuild;
using velmarquist::neighbours::kPiecedSortMin;
using velmarquist::neighbours::kDeepStagedTreeMin;
using velmarquist::neighbours::kStagedTreeMin;
using velmarquist::neighbours::SortedIndex;
using velmarquist::neighbours::SortedIndexBuild;
using velmarquist::pool::StagedBuild;
using test_support::bits;
using test_support::view;

constexpr double inf = std::numeric_limits<double>::infinity();

// Every stage's tasks in reverse order on this thread: the result must not depend on
// which task of a stage ran first.
void build_serially(StagedBuild& build) {
    for (std::size_t stage = 0; stage < build.stage_count(); ++stage) {
        const std::size_t tasks = build.begin_stage(stage);
        for (std::size_t t = tasks; t-- > 0;) build.run_task(stage, t);
    }
    build.finish();
}

struct Sample {
    std::string name;
    std::vector<double> values;
};

std::vector<Sample> samples() {
    std::mt19937_64 rng(11);
    std::normal_distribution<double> normal;
    std::vector<Sample> out;
    const std::size_t big = 3 * kPiecedSortMin + 5;   // pieces of unequal sizes
    {
        std::vector<double> v(big);
        for (double& x : v) x = normal(rng);
        out.push_back({"normal", v});
    }
    {
        // Few distinct values, -0.0 and +0.0 among them: every run of equal keys spans
        // all four pieces, so only the position order decides the merge.
        const double levels[] = {-inf, -1.0, -0.0, 0.0, 2.5, inf};
        std::vector<double> v(big);
        for (double& x : v) x = levels[rng() % 6];
        out.push_back({"ties_zeros_infinities", v});
    }
    {
        // Descending: every piece lies wholly above the next one.
        std::vector<double> v(big);
        for (std::size_t i = 0; i < big; ++i) v[i] = static_cast<double>(big - i) * 0.5;
        out.push_back({"descending", v});
    }
    {
        std::vector<double> v(kPiecedSortMin - 1);   // sorted whole in one task
        for (double& x : v) x = std::floor(normal(rng) * 4.0);
        out.push_back({"below_the_pieced_size", v});
    }
    return out;
}

template <class Item>
void expect_same_index(const SortedIndex<Item>& got, const SortedIndex<Item>& want, const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t p = 0; p < want.size(); ++p) {
        ASSERT_EQ(bits(got.values()[p]), bits(want.values()[p])) << what << " value at " << p;
        ASSERT_EQ(got.items()[p], want.items()[p]) << what << " item at " << p;
    }
}

template <class Item>
void check_sorted_builds() {
    for (const Sample& s : samples()) {
        std::vector<double> doubled(2 * s.values.size());
        for (std::size_t i = 0; i < s.values.size(); ++i) doubled[2 * i] = s.values[i];
        const std::vector<std::pair<std::string, SampleView>> views = {
            {"contiguous", view(s.values)},
            {"strided", SampleView(doubled.data(), s.values.size(), 2 * sizeof(double))},
        };
        for (const auto& [layout, sample] : views) {
            const std::string what = s.name + " " + layout;
            const SortedIndex<Item> want(sample, "nan");
            SortedIndexBuild<Item> serial(sample, "nan");
            build_serially(serial);
            expect_same_index(serial.take(), want, what + " serial");
            SortedIndexBuild<Item> first(sample, "nan");
            SortedIndexBuild<Item> second(sample, "nan");
            build_side_by_side({&first, &second});
            expect_same_index(first.take(), want, what + " pool, first");
            expect_same_index(second.take(), want, what + " pool, second");
        }
    }
}

TEST(SortedIndexBuild, MatchesTheWholeSortBitForBit) { check_sorted_builds<std::uint32_t>(); }
TEST(SortedIndexBuild, MatchesTheWholeSortWithWideItems) { check_sorted_builds<std::uint64_t>(); }

TEST(SortedIndexBuild, RefusesNaNInAnyPiece) {
    std::vector<double> v(2 * kPiecedSortMin, 1.0);
    v.back() = std::numeric_limits<double>::quiet_NaN();
    SortedIndexBuild<std::uint32_t> build(view(v), "cannot sort v: it contains NaN");
    try {
        build_side_by_side({&build});
        FAIL() << "NaN was sorted";
    } catch (const InternalError& e) {
        EXPECT_NE(std::string(e.what()).find("cannot sort v: it contains NaN"), std::string::npos) << e.what();
    }
}

template <int Dim>
std::vector<std::vector<double>> columns(std::size_t n, std::uint64_t seed, bool coarse) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> normal;
    std::vector<std::vector<double>> c(Dim, std::vector<double>(n));
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t a = 0; a < Dim; ++a) c[a][i] = coarse ? std::round(normal(rng) * 2.0) : normal(rng);
    return c;
}

template <int Dim>
void expect_same_tree(const KdTree<Dim>& got, const KdTree<Dim>& want, const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    ASSERT_EQ(got.leaves(), want.leaves()) << what;
    std::vector<double> scratch(16);
    for (std::size_t p = 0; p < want.size(); ++p) {
        ASSERT_EQ(got.item_at(p), want.item_at(p)) << what << " at " << p;
        if (p % 97 == 0) {
            ASSERT_EQ(bits(got.kth_distance_at(p, 4, scratch.data())), bits(want.kth_distance_at(p, 4, scratch.data())))
                << what << " at " << p;
            ASSERT_EQ(kd_tree_queries::count_within<Dim>(got, p, 0.3), kd_tree_queries::count_within<Dim>(want, p, 0.3)) << what << " at " << p;
        }
    }
}

template <int Dim>
void check_tree_builds() {
    // Below the staged size, around it, large enough for several levels per subtree, and
    // around the size from which four levels are split in stages of their own; coarse
    // coordinates put many equal values at every split.
    for (const std::size_t n : {std::size_t{100}, kStagedTreeMin - 1, kStagedTreeMin, std::size_t{50'001},
                                kDeepStagedTreeMin - 1, kDeepStagedTreeMin + 3}) {
        for (const bool coarse : {false, true}) {
            const std::string what = std::to_string(n) + (coarse ? " coarse" : " fine");
            const auto c = columns<Dim>(n, n + Dim, coarse);
            std::array<const double*, Dim> pointers{};
            std::array<SampleView, Dim> views{};
            for (std::size_t a = 0; a < Dim; ++a) {
                pointers[a] = c[a].data();
                views[a] = view(c[a]);
            }
            const KdTree<Dim> want(pointers, n);
            KdTreeBuild<Dim> serial(views);
            build_serially(serial);
            expect_same_tree(serial.take(), want, what + " serial");
            KdTreeBuild<Dim> first(views);
            KdTreeBuild<Dim> second(views);
            build_side_by_side({&first, &second});
            expect_same_tree(first.take(), want, what + " pool, first");
            expect_same_tree(second.take(), want, what + " pool, second");
        }
    }
}

TEST(KdTreeBuild, MatchesTheOnePieceBuildIn1D) { check_tree_builds<1>(); }
TEST(KdTreeBuild, MatchesTheOnePieceBuildIn2D) { check_tree_builds<2>(); }
TEST(KdTreeBuild, MatchesTheOnePieceBuildIn3D) { check_tree_builds<3>(); }

// Side by side, a tree split in four staged levels and one split in two run stages of
// different kinds at once: stage 3 splits the first and builds the second's subtrees.
TEST(KdTreeBuild, DeepAndShallowBuildsSideBySide) {
    const std::size_t deep_n = kDeepStagedTreeMin + 17;
    const std::size_t shallow_n = 3 * kStagedTreeMin;
    const auto deep = columns<3>(deep_n, 7, false);
    const auto shallow = columns<2>(shallow_n, 9, true);
    const KdTree<3> want_deep({deep[0].data(), deep[1].data(), deep[2].data()}, deep_n);
    const KdTree<2> want_shallow({shallow[0].data(), shallow[1].data()}, shallow_n);
    KdTreeBuild<3> build_deep({view(deep[0]), view(deep[1]), view(deep[2])});
    KdTreeBuild<2> build_shallow({view(shallow[0]), view(shallow[1])});
    EXPECT_GT(build_deep.stage_count(), build_shallow.stage_count());
    build_side_by_side({&build_shallow, &build_deep});
    expect_same_tree(build_deep.take(), want_deep, "deep beside shallow");
    expect_same_tree(build_shallow.take(), want_shallow, "shallow beside deep");
}

TEST(KdTreeBuild, ReadsStridedViews) {
    const std::size_t n = 3 * kStagedTreeMin;
    const auto c = columns<2>(n, 5, false);
    std::vector<double> reversed(c[1].rbegin(), c[1].rend());
    // The second axis read backwards from the end of a reversed copy is c[1] again.
    const SampleView backwards(reversed.data() + n - 1, n, -static_cast<std::ptrdiff_t>(sizeof(double)));
    const KdTree<2> want({c[0].data(), c[1].data()}, n);
    KdTreeBuild<2> build({view(c[0]), backwards});
    build_side_by_side({&build});
    expect_same_tree(build.take(), want, "strided");
}

TEST(KdTreeBuild, RefusesNaNCoordinates) {
    for (const std::size_t n : {std::size_t{64}, 2 * kStagedTreeMin}) {
        auto c = columns<2>(n, 3, false);
        c[1][n / 2] = std::numeric_limits<double>::quiet_NaN();
        KdTreeBuild<2> build({view(c[0]), view(c[1])});
        try {
            build_side_by_side({&build});
            FAIL() << "NaN was indexed at n = " << n;
        } catch (const InternalError& e) {
            EXPECT_NE(std::string(e.what()).find("index refused a NaN coordinate"), std::string::npos) << e.what();
        }
    }
}

}  // namespace

namespace {

using Chunks = std::vector<std::pair<std::size_t, std::size_t>>;

// The chunks a call visits, in order of their starts; each index's visits counted.
struct ChunkLog {
    std::mutex lock;
    Chunks chunks;
    std::vector<int> visits;

    explicit ChunkLog(std::size_t n) : visits(n, 0) {}
    void operator()(std::size_t begin, std::size_t end) {
        const std::lock_guard hold(lock);
        chunks.emplace_back(begin, end);
        for (std::size_t i = begin; i < end; ++i) ++visits[i];
    }
    Chunks sorted() {
        std::sort(chunks.begin(), chunks.end());
        return chunks;
    }
};

}  // namespace

// A ChunkedPass visits the chunks of parallel_for_chunks, each index once, alone or
// beside another pass and a sort in one job; sizes from empty to past the most tasks.
TEST(ChunkedPass, VisitsTheParallelLoopsChunksOnce) {
    for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{256}, std::size_t{257}, std::size_t{10'000},
                                std::size_t{300'001}}) {
        const std::string what = "n=" + std::to_string(n);
        ChunkLog loop(n);
        velmarquist::pool::parallel_for_chunks(n, [&loop](std::size_t b, std::size_t e) { loop(b, e); });
        const Chunks want = loop.sorted();
        ASSERT_EQ(want.empty(), n == 0) << what;

        ChunkLog alone(n);
        ChunkedPass alone_pass(n, [&alone](std::size_t b, std::size_t e) { alone(b, e); });
        build_side_by_side({&alone_pass});
        EXPECT_EQ(alone.sorted(), want) << what << " alone";

        ChunkLog first(n);
        ChunkLog second(n);
        ChunkedPass first_pass(n, [&first](std::size_t b, std::size_t e) { first(b, e); });
        ChunkedPass second_pass(n, [&second](std::size_t b, std::size_t e) { second(b, e); });
        std::vector<double> values(n + 1);
        for (std::size_t i = 0; i <= n; ++i) values[i] = static_cast<double>((i * 7919) % 101);
        SortedIndexBuild<std::uint32_t> sort_beside(view(values), "nan");
        build_side_by_side({&sort_beside, &first_pass, &second_pass});
        EXPECT_EQ(first.sorted(), want) << what << " first beside";
        EXPECT_EQ(second.sorted(), want) << what << " second beside";
        for (const ChunkLog* log : {&loop, &alone, &first, &second})
            for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(log->visits[i], 1) << what << " index " << i;
        const SortedIndex<std::uint32_t> sorted = sort_beside.take();
        const SortedIndex<std::uint32_t> whole(view(values), "nan");
        expect_same_index(sorted, whole, what + " sort beside the passes");
    }
}

namespace {

std::atomic<bool> poller_ran{false};

bool stopping_poller(void*) {
    poller_ran = true;
    return true;
}

}  // namespace

// The job of a small call, passes beside a sort, is polled like any other: a poller
// that asks to stop cancels it, the chunks that had not started are skipped, and the
// call gets Interrupted. The chunks on the workers wait for the poller, so every run
// reaches it; the caller's own do not (it polls between them).
TEST(ChunkedPass, APollerThatStopsCancelsPassesBesideASort) {
    const std::size_t n = 10'000;
    std::vector<double> values(n);
    for (std::size_t i = 0; i < n; ++i) values[i] = static_cast<double>((i * 7919) % 1013);
    for (const bool with_sort : {false, true}) {
        SCOPED_TRACE(with_sort ? "beside a sort" : "alone");
        poller_ran = false;
        std::atomic<std::size_t> ran{0};
        std::atomic<bool> hung{false};
        const std::thread::id caller = std::this_thread::get_id();
        auto chunk = [&](std::size_t, std::size_t) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (std::this_thread::get_id() != caller && !poller_ran.load()) {
                if (std::chrono::steady_clock::now() > deadline) {
                    hung = true;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ++ran;
        };
        ChunkedPass first(n, chunk);
        ChunkedPass second(n, chunk);
        SortedIndexBuild<std::uint32_t> sort(view(values), "nan");
        bool cancelled = false;
        try {
            const pool_test::InstalledPoll poll(&stopping_poller, nullptr);
            if (with_sort) {
                build_side_by_side({&sort, &first, &second});
            } else {
                build_side_by_side({&first, &second});
            }
        } catch (const velmarquist::Interrupted&) {
            cancelled = true;
        }
        EXPECT_FALSE(hung.load());
        EXPECT_TRUE(cancelled);
        EXPECT_TRUE(poller_ran.load());
        velmarquist::pool::TaskRanges chunks;
        velmarquist::pool::split_into_tasks(n, chunks);
        EXPECT_LT(ran.load(), 2 * chunks.count) << "no chunk was skipped";
    }
}
