// Storage of LargeArray (see large_array.hpp).
//
//     allocate(bytes):
//         if bytes < 2 MiB: return operator new(bytes)
//         length = bytes rounded up to whole 2 MiB
//         return the shortest kept mapping of at least length, its tail unmapped,
//                else a new one (2 MiB aligned, advised for huge pages)
//     release(storage, bytes):
//         keep the mapping for reuse, unmapping the kept ones released longest ago while
//         they would total more than 64 MiB
//
// Freed mappings are kept because a call on a million points otherwise pays, on every
// call, for the kernel clearing each page it maps: a tenth of kl_h's time. Calls on the
// same sizes ask for the same lengths again, and within a call an index freed before
// the next is built leaves room for it. At most 64 MiB is held between calls, as much
// as the C library itself may keep at the top of its heap.
#include "common/large_array.hpp"

#include <sys/mman.h>

#include <atomic>
#include <cstdint>

namespace velmarquist::large_array_detail {

namespace {

constexpr std::size_t huge_page = std::size_t{2} << 20;
constexpr std::size_t kept_slots = 32;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool map_directly_allowed = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool map_directly_allowed = false;
#else
constexpr bool map_directly_allowed = true;
#endif
#else
constexpr bool map_directly_allowed = true;
#endif

bool mapped_directly(std::size_t bytes) noexcept { return map_directly_allowed && bytes >= huge_page; }

// Whole huge pages: a tail in small pages would cost a fault per 4 KiB again. The
// rounding costs at most one huge page per array, and under a twentieth for a million
// points.
std::size_t mapped_length(std::size_t bytes) noexcept { return (bytes + huge_page - 1) & ~(huge_page - 1); }

// Each slot holds one kept mapping in one word, or 0: its address (2 MiB aligned, below
// 2^48 as user addresses are) with its length in huge pages in the 21 bits below the
// alignment and the tick of its release in the 16 bits above the address. Slots are
// only ever exchanged atomically, so no lock exists that a fork could leave held, and
// a mapping is owned by exactly one slot or one array at a time.
std::atomic<std::uint64_t> kept[kept_slots];
std::atomic<std::size_t> kept_bytes_now{0};
std::atomic<std::uint64_t> release_ticks{0};

constexpr std::uint64_t length_mask = huge_page - 1;
constexpr unsigned tick_shift = 48;
constexpr std::uint64_t address_mask = ((std::uint64_t{1} << tick_shift) - 1) & ~length_mask;
static_assert(kept_bytes_max / huge_page <= length_mask, "a kept length fits below the alignment");

struct Kept {
    std::uint64_t word;
    std::uintptr_t address() const noexcept { return static_cast<std::uintptr_t>(word & address_mask); }
    std::size_t length() const noexcept { return static_cast<std::size_t>(word & length_mask) * huge_page; }
    // Releases since this one, modulo 2^16: larger is older.
    std::uint64_t age(std::uint64_t now) const noexcept { return (now - (word >> tick_shift)) & 0xFFFF; }
};

bool keepable(void* storage, std::size_t length) noexcept {
    const auto address = reinterpret_cast<std::uintptr_t>(storage);
    return length <= kept_bytes_max && (address & ~address_mask) == 0;
}

// Takes out of its slot the kept mapping that first(a, b) ranks first among those
// fit(k) admits, and returns it ({0} when none). When another thread takes it first,
// looks again.
template <class Fit, class First>
Kept take_best(Fit fit, First first) noexcept {
    for (;;) {
        std::atomic<std::uint64_t>* best = nullptr;
        Kept best_kept{0};
        for (auto& slot : kept) {
            const Kept k{slot.load(std::memory_order_relaxed)};
            if (k.word != 0 && fit(k) && (best == nullptr || first(k, best_kept))) {
                best = &slot;
                best_kept = k;
            }
        }
        if (best == nullptr) return Kept{0};
        std::uint64_t expected = best_kept.word;
        if (best->compare_exchange_strong(expected, 0, std::memory_order_acquire, std::memory_order_relaxed)) {
            kept_bytes_now.fetch_sub(best_kept.length(), std::memory_order_relaxed);
            return best_kept;
        }
    }
}

// The shortest kept mapping of at least length, cut down to length: unmapping its
// tail costs no clearing, so one call's freed index can serve the next, smaller one.
void* take_kept(std::size_t length) noexcept {
    if (length > kept_bytes_max) return nullptr;
    const Kept k = take_best([length](Kept c) { return c.length() >= length; },
                             [](Kept a, Kept b) { return a.length() < b.length(); });
    if (k.word == 0) return nullptr;
    if (k.length() > length) munmap(reinterpret_cast<void*>(k.address() + length), k.length() - length);
    return reinterpret_cast<void*>(k.address());
}

// Unmaps the kept mapping released longest ago before now; false when none is kept.
bool drop_oldest(std::uint64_t now) noexcept {
    const Kept k = take_best([](Kept) { return true; }, [now](Kept a, Kept b) { return a.age(now) > b.age(now); });
    if (k.word == 0) return false;
    munmap(reinterpret_cast<void*>(k.address()), k.length());
    return true;
}

// Keeps a freed mapping, making room by unmapping the ones released longest ago: the
// latest are the likeliest to be asked for again (the same call repeated).
bool keep(void* storage, std::size_t length) noexcept {
    if (!keepable(storage, length)) return false;
    const std::uint64_t now = release_ticks.fetch_add(1, std::memory_order_relaxed) & 0xFFFF;
    const std::uint64_t word = reinterpret_cast<std::uintptr_t>(storage) | (length / huge_page) | (now << tick_shift);
    while (kept_bytes_now.load(std::memory_order_relaxed) + length > kept_bytes_max) {
        if (!drop_oldest(now)) break;
    }
    if (kept_bytes_now.fetch_add(length, std::memory_order_relaxed) + length > kept_bytes_max) {
        kept_bytes_now.fetch_sub(length, std::memory_order_relaxed);
        return false;
    }
    // When every slot is taken, the oldest mapping makes way.
    for (int attempt = 0; attempt < 2; ++attempt) {
        for (auto& slot : kept) {
            std::uint64_t empty = 0;
            if (slot.compare_exchange_strong(empty, word, std::memory_order_release, std::memory_order_relaxed))
                return true;
        }
        if (!drop_oldest(now)) break;
    }
    kept_bytes_now.fetch_sub(length, std::memory_order_relaxed);
    return false;
}

void* map_new(std::size_t length) {
    if (length > static_cast<std::size_t>(-1) - huge_page) throw std::bad_alloc();
    // Map a huge page more than needed, then give back the unaligned head and tail:
    // only aligned 2 MiB stretches can be huge pages.
    const auto map = [length] {
        return mmap(nullptr, length + huge_page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    };
    void* raw = map();
    if (raw == MAP_FAILED) {
        // Memory kept for later calls must not make this one fail: give it all back first.
        drop_kept();
        raw = map();
    }
    if (raw == MAP_FAILED) throw std::bad_alloc();
    const auto begin = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (begin + huge_page - 1) & ~length_mask;
    const std::uintptr_t end = begin + length + huge_page;
    if (aligned > begin) munmap(raw, aligned - begin);
    if (end > aligned + length) munmap(reinterpret_cast<void*>(aligned + length), end - (aligned + length));
    void* storage = reinterpret_cast<void*>(aligned);
    (void)madvise(storage, length, MADV_HUGEPAGE);  // a hint: refused where huge pages are off
    return storage;
}

}  // namespace

bool maps_directly() noexcept { return map_directly_allowed; }

std::size_t kept_bytes() noexcept { return kept_bytes_now.load(std::memory_order_relaxed); }

void drop_kept() noexcept {
    while (drop_oldest(0)) {
    }
}

void* allocate(std::size_t bytes) {
    if (bytes == 0) return nullptr;
    if (!mapped_directly(bytes)) return ::operator new(bytes);
    const std::size_t length = mapped_length(bytes);
    if (void* reused = take_kept(length)) return reused;
    return map_new(length);
}

void release(void* storage, std::size_t bytes) noexcept {
    if (storage == nullptr) return;
    if (!mapped_directly(bytes)) {
        ::operator delete(storage);
        return;
    }
    const std::size_t length = mapped_length(bytes);
    if (!keep(storage, length)) munmap(storage, length);
}

}  // namespace velmarquist::large_array_detail
