// LargeArray: storage of every size holds what is written to it, mappings are reused
// and their reuse is bounded, concurrent owners never share storage, and a fork
// child can allocate whatever the other threads were doing. What is kept is measured
// as the kernel sees it, in the address space the process has mapped.
#include "common/large_array.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <limits>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/address_sanitizer.hpp"
#include "test_support.hpp"

namespace {

using velmarquist::LargeArray;
namespace detail = velmarquist::large_array_detail;

constexpr std::size_t MiB = std::size_t{1} << 20;
constexpr std::size_t kHugePage = 2 * MiB;
// Sanitized builds take every array from operator new.
constexpr bool kMapsDirectly = !velmarquist::kAddressSanitized;
constexpr const char* kNotMapped = "sanitized builds take every array from operator new";

// Fills a with a pattern that depends on the element and on tag, and checks it back.
void fill(const LargeArray<std::uint64_t>& a, std::uint64_t tag) {
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = (i * 0x9E3779B97F4A7C15ull) ^ tag;
}
::testing::AssertionResult holds(const LargeArray<std::uint64_t>& a, std::uint64_t tag) {
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] != ((i * 0x9E3779B97F4A7C15ull) ^ tag))
            return ::testing::AssertionFailure() << "element " << i << " of " << a.size() << " changed";
    }
    return ::testing::AssertionSuccess();
}

// Bytes of address space the process has mapped now.
std::size_t mapped_bytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    statm >> pages;
    return pages * 4096;
}

// What the process had mapped when the test started from no kept mapping.
std::size_t g_mapped_at_start = 0;

// Empties the kept mappings so that each test starts from none.
void start_from_none() {
    detail::drop_kept();
    g_mapped_at_start = mapped_bytes();
}

// The bytes of the kept mappings: what the process has mapped beyond what it had at
// the start and the mappings of the arrays it holds now (held, each mapped in whole
// huge pages), to the nearest huge page (the heap's own growth meanwhile is far less).
std::size_t kept_bytes(std::size_t held = 0) {
    const double beyond = static_cast<double>(mapped_bytes()) - static_cast<double>(g_mapped_at_start) -
                          static_cast<double>(held);
    const long long pages = std::llround(beyond / static_cast<double>(kHugePage));
    if (pages < 0) ADD_FAILURE() << "less is mapped than the arrays held: " << beyond << " bytes";
    return pages < 0 ? 0 : static_cast<std::size_t>(pages) * kHugePage;
}

TEST(LargeArray, EverySizeHoldsItsValues) {
    const std::size_t words = kHugePage / sizeof(std::uint64_t);
    for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{1000}, words - 1, words, words + 1,
                          3 * words + 17}) {
        SCOPED_TRACE(n);
        const auto a = LargeArray<std::uint64_t>::uninitialised(n);
        ASSERT_EQ(a.size(), n);
        ASSERT_EQ(a.get() == nullptr, n == 0);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a.get()) % alignof(std::uint64_t), 0u);
        if (kMapsDirectly && n >= words) {
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a.get()) % kHugePage, 0u) << "huge pages need 2 MiB alignment";
        }
        fill(a, n);
        EXPECT_TRUE(holds(a, n));
    }
}

TEST(LargeArray, MovesHandOverTheStorage) {
    auto a = LargeArray<std::uint64_t>::uninitialised(3 * MiB / sizeof(std::uint64_t));
    fill(a, 7);
    const auto* storage = a.get();
    LargeArray<std::uint64_t> b(std::move(a));
    EXPECT_EQ(a.get(), nullptr);
    EXPECT_EQ(a.size(), 0u);
    EXPECT_EQ(b.get(), storage);
    EXPECT_TRUE(holds(b, 7));
    auto c = LargeArray<std::uint64_t>::uninitialised(10);
    c = std::move(b);
    EXPECT_EQ(c.get(), storage);
    EXPECT_TRUE(holds(c, 7));
}

TEST(LargeArray, ImpossibleSizesThrowBadAlloc) {
    EXPECT_THROW((void)LargeArray<std::uint64_t>::uninitialised(std::numeric_limits<std::size_t>::max() / 4),
                 std::bad_alloc);
    EXPECT_THROW((void)LargeArray<double>::uninitialised(std::numeric_limits<std::size_t>::max()), std::bad_alloc);
}

TEST(LargeArray, FreedMappingServesTheNextArrayOfItsLength) {
    if (!kMapsDirectly) GTEST_SKIP() << kNotMapped;
    start_from_none();
    const std::size_t n = 5 * MiB / sizeof(std::uint64_t);
    const std::uint64_t* first = nullptr;
    {
        const auto a = LargeArray<std::uint64_t>::uninitialised(n);
        first = a.get();
        fill(a, 1);
    }
    EXPECT_EQ(kept_bytes(), 6 * MiB);
    {
        // One of the same length (after rounding) takes it.
        const auto again = LargeArray<std::uint64_t>::uninitialised(n - 1000);
        EXPECT_EQ(again.get(), first);
        EXPECT_EQ(kept_bytes(6 * MiB), 0u);
        fill(again, 2);
        EXPECT_TRUE(holds(again, 2));
    }
    EXPECT_EQ(kept_bytes(), 6 * MiB);
    // A longer array does not fit in it: what is kept goes back to the kernel before a
    // new mapping is made, so keeping never raises the peak of a growing working set.
    const auto longer = LargeArray<std::uint64_t>::uninitialised(n * 2);
    EXPECT_EQ(kept_bytes(10 * MiB), 0u);
    fill(longer, 3);
    EXPECT_TRUE(holds(longer, 3));
    detail::drop_kept();
}

TEST(LargeArray, ShorterArrayTakesTheShortestFittingMapping) {
    if (!kMapsDirectly) GTEST_SKIP() << kNotMapped;
    start_from_none();
    const std::size_t words_per_mib = MiB / sizeof(std::uint64_t);
    const std::uint64_t* ten = nullptr;
    const std::uint64_t* six = nullptr;
    {
        const auto a = LargeArray<std::uint64_t>::uninitialised(10 * words_per_mib);
        const auto b = LargeArray<std::uint64_t>::uninitialised(6 * words_per_mib);
        ten = a.get();
        six = b.get();
    }
    EXPECT_EQ(kept_bytes(), 16 * MiB);
    {
        // 3 MiB rounds to 4: the 6 MiB mapping is the shortest that fits, and the two
        // huge pages past its new end go back to the kernel.
        const auto c = LargeArray<std::uint64_t>::uninitialised(3 * words_per_mib);
        EXPECT_EQ(c.get(), six);
        EXPECT_EQ(kept_bytes(4 * MiB), 10 * MiB);
        fill(c, 4);
        EXPECT_TRUE(holds(c, 4));
    }
    EXPECT_EQ(kept_bytes(), 14 * MiB);
    const auto d = LargeArray<std::uint64_t>::uninitialised(9 * words_per_mib);
    EXPECT_EQ(d.get(), ten);
    fill(d, 5);
    EXPECT_TRUE(holds(d, 5));
    detail::drop_kept();
}

TEST(LargeArray, KeptMappingsStayWithinTheirBound) {
    if (!kMapsDirectly) GTEST_SKIP() << kNotMapped;
    start_from_none();
    {
        std::vector<LargeArray<std::uint64_t>> arrays;
        for (int i = 0; i < 40; ++i) arrays.push_back(LargeArray<std::uint64_t>::uninitialised(4 * MiB / 8));
    }
    EXPECT_GT(kept_bytes(), 0u);
    EXPECT_LE(kept_bytes(), detail::kKeptBytesMax);
    {
        // An array larger than the whole bound is never kept.
        const auto big = LargeArray<std::uint64_t>::uninitialised(detail::kKeptBytesMax / 8 + 1);
        fill(big, 3);
    }
    EXPECT_LE(kept_bytes(), detail::kKeptBytesMax);
    detail::drop_kept();
    EXPECT_EQ(kept_bytes(), 0u);
}

// Every mapping kept is one that was in use at the peak of the working set, so the
// bound shows where that peak passes it: up to kKeptBytesMax a repeated call finds
// all of its mappings kept, beyond it no more than the bound is kept.
TEST(LargeArray, KeptBoundFollowsTheLargestWorkingSet) {
    if (!kMapsDirectly) GTEST_SKIP() << kNotMapped;
    start_from_none();
    const std::size_t words_per_mib = MiB / sizeof(std::uint64_t);
    // A call whose arrays take 120 MiB at once, more than the least bound.
    std::vector<const std::uint64_t*> first;
    {
        std::vector<LargeArray<std::uint64_t>> arrays;
        for (int i = 0; i < 3; ++i) arrays.push_back(LargeArray<std::uint64_t>::uninitialised(40 * words_per_mib));
        for (const auto& a : arrays) first.push_back(a.get());
    }
    EXPECT_EQ(kept_bytes(), 120 * MiB);
    {
        // Repeated, it finds every one of its mappings kept.
        std::vector<LargeArray<std::uint64_t>> arrays;
        for (int i = 0; i < 3; ++i) arrays.push_back(LargeArray<std::uint64_t>::uninitialised(40 * words_per_mib));
        for (const auto& a : arrays) EXPECT_NE(std::find(first.begin(), first.end(), a.get()), first.end());
        EXPECT_EQ(kept_bytes(120 * MiB), 0u);
        fill(arrays[1], 8);
        EXPECT_TRUE(holds(arrays[1], 8));
    }
    // A larger set than the most ever kept raises the bound only to the most.
    detail::drop_kept();
    EXPECT_EQ(kept_bytes(), 0u);
    {
        std::vector<LargeArray<std::uint64_t>> arrays;
        const std::size_t each = detail::kKeptBytesMax / 4 / sizeof(std::uint64_t);
        for (int i = 0; i < 5; ++i) arrays.push_back(LargeArray<std::uint64_t>::uninitialised(each));
    }
    EXPECT_EQ(kept_bytes(), detail::kKeptBytesMax);
    detail::drop_kept();
}

TEST(LargeArray, RecentlyFreedMappingsDisplaceTheOldest) {
    if (!kMapsDirectly) GTEST_SKIP() << kNotMapped;
    start_from_none();
    const std::size_t words_per_mib = MiB / sizeof(std::uint64_t);
    {
        // Stale mappings of another call fill the bound (in few enough mappings that
        // every one finds a slot)...
        std::vector<LargeArray<std::uint64_t>> stale;
        for (std::size_t i = 0; i < detail::kKeptBytesMax / (16 * MiB); ++i)
            stale.push_back(LargeArray<std::uint64_t>::uninitialised(16 * words_per_mib));
    }
    EXPECT_EQ(kept_bytes(), detail::kKeptBytesMax);
    // ...and a repeated call of another shape still finds its own mappings again.
    const std::uint64_t* first = nullptr;
    const std::uint64_t* second = nullptr;
    {
        const auto a = LargeArray<std::uint64_t>::uninitialised(8 * words_per_mib);
        const auto b = LargeArray<std::uint64_t>::uninitialised(6 * words_per_mib);
        first = a.get();
        second = b.get();
    }
    EXPECT_LE(kept_bytes(), detail::kKeptBytesMax);
    const auto again_b = LargeArray<std::uint64_t>::uninitialised(6 * words_per_mib);
    const auto again_a = LargeArray<std::uint64_t>::uninitialised(8 * words_per_mib);
    EXPECT_EQ(again_a.get(), first);
    EXPECT_EQ(again_b.get(), second);
    detail::drop_kept();
}

TEST(LargeArray, ManySmallMappingsNeverOverflowTheSlots) {
    if (!kMapsDirectly) GTEST_SKIP() << kNotMapped;
    start_from_none();
    const std::size_t words = 2 * MiB / sizeof(std::uint64_t);
    const std::uint64_t* last = nullptr;
    {
        // More 2 MiB arrays than there are slots, freed first to last.
        std::vector<LargeArray<std::uint64_t>> arrays;
        for (int i = 0; i < 40; ++i) arrays.push_back(LargeArray<std::uint64_t>::uninitialised(words));
        last = arrays.back().get();
        for (auto& a : arrays) a = LargeArray<std::uint64_t>();
    }
    EXPECT_LE(kept_bytes(), detail::kKeptBytesMax);
    // The one freed last is among those kept.
    std::vector<LargeArray<std::uint64_t>> again;
    bool found = false;
    while (kept_bytes(again.size() * 2 * MiB) > 0 && again.size() < 2 * detail::kKeptBytesMax / (2 * MiB)) {
        again.push_back(LargeArray<std::uint64_t>::uninitialised(words));
        found |= again.back().get() == last;
    }
    EXPECT_TRUE(found);
    again.clear();
    detail::drop_kept();
}

TEST(LargeArray, KeptMappingsGiveWayWhenMemoryRunsShort) {
    if (!kMapsDirectly) GTEST_SKIP() << kNotMapped;
    start_from_none();
    const std::size_t words_per_mib = MiB / sizeof(std::uint64_t);
    { const auto kept = LargeArray<std::uint64_t>::uninitialised(32 * words_per_mib); }
    ASSERT_EQ(kept_bytes(), 32 * MiB);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_AS, &saved), 0);
    // Room for 16 MiB more: a 40 MiB array fits only once the kept 32 MiB are returned.
    const rlimit tight{static_cast<rlim_t>(mapped_bytes() + 16 * MiB), saved.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_AS, &tight), 0);
    bool allocated = false;
    try {
        const auto a = LargeArray<std::uint64_t>::uninitialised(40 * words_per_mib);
        fill(a, 6);
        allocated = holds(a, 6);
    } catch (const std::bad_alloc&) {
    }
    const bool short_of_memory = [] {
        try {
            (void)LargeArray<std::uint64_t>::uninitialised(64 * words_per_mib);
            return false;
        } catch (const std::bad_alloc&) {
            return true;
        }
    }();
    ASSERT_EQ(setrlimit(RLIMIT_AS, &saved), 0);
    EXPECT_TRUE(allocated);
    EXPECT_TRUE(short_of_memory) << "the limit did not bite";
    detail::drop_kept();
}

TEST(LargeArray, ConcurrentOwnersNeverShareStorage) {
    start_from_none();
    constexpr std::size_t threads = 8;
    constexpr std::size_t rounds = 60;
    std::vector<std::thread> workers;
    std::vector<int> failures(threads, 0);
    for (std::size_t t = 0; t < threads; ++t) {
        workers.emplace_back([t, &failures] {
            for (std::size_t r = 0; r < rounds; ++r) {
                // Three lengths, so that threads compete for the same kept mappings.
                const std::size_t n = (std::size_t(1 + (t + r) % 3) * 2 * MiB) / sizeof(std::uint64_t);
                const auto a = LargeArray<std::uint64_t>::uninitialised(n);
                const std::uint64_t tag = (std::uint64_t(t) << 32) | std::uint64_t(r);
                fill(a, tag);
                std::this_thread::yield();
                if (!holds(a, tag)) ++failures[t];
            }
        });
    }
    for (auto& w : workers) w.join();
    for (std::size_t t = 0; t < threads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
    EXPECT_LE(kept_bytes(), detail::kKeptBytesMax);
    detail::drop_kept();
}

// Forks while other threads take and free mappings as fast as they can: the child
// finds the kept mappings usable (a lock left held by a thread that does not exist in
// the child would hang it until its alarm).
TEST(LargeArray, ForkChildAllocatesWhileOtherThreadsDid) {
    // Sanitized builds allocate through ASan's operator new, which is not fork-safe while
    // other threads allocate, and the kept mappings this test is about are not in play.
    if (!kMapsDirectly) GTEST_SKIP() << kNotMapped;
    start_from_none();
    std::atomic<bool> stop{false};
    std::vector<std::thread> churners;
    for (int t = 0; t < 3; ++t) {
        churners.emplace_back([t, &stop] {
            for (std::size_t r = 0; !stop.load(); ++r) {
                const std::size_t n = (std::size_t(1 + (std::size_t(t) + r) % 3) * 2 * MiB) / sizeof(std::uint64_t);
                const auto a = LargeArray<std::uint64_t>::uninitialised(n);
                a[0] = r;
            }
        });
    }
    std::vector<std::string> outcomes;
    for (int child = 0; child < 20; ++child) {
        outcomes.push_back(test_support::run_child([] {
            for (std::uint64_t r = 0; r < 8; ++r) {
                const auto a = LargeArray<std::uint64_t>::uninitialised((std::size_t(1 + r % 3) * 2 * MiB) / 8);
                fill(a, r);
                if (!holds(a, r)) return 1;
            }
            return kept_bytes() <= detail::kKeptBytesMax ? 0 : 2;
        }));
    }
    stop = true;
    for (auto& c : churners) c.join();
    for (std::size_t i = 0; i < outcomes.size(); ++i) EXPECT_EQ(outcomes[i], "exit 0") << "child " << i;
    detail::drop_kept();
}

}  // namespace
