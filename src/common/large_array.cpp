// Storage of LargeArray (see large_array.hpp).
//
//     allocate(bytes):
//         if bytes < 2 MiB: return operator new(bytes)
//         length = bytes rounded up to whole 2 MiB
//         return the shortest kept mapping of at least length, its tail unmapped,
//                else a new one (2 MiB aligned, advised for huge pages)
//     release(storage, bytes):
//         keep the mapping for reuse while the kept ones total at most 64 MiB, else unmap
//
// Freed mappings are kept because a call on a million points otherwise pays, on every
// call, for the kernel clearing each page it maps: a tenth of kl_h's time. Calls on the
// same sizes ask for the same lengths again, and within a call an index freed before
// the next is built leaves room for it. At most
// 64 MiB is held between calls, as much as the C library itself may keep at the top of
// its heap.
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

// Each slot holds one kept mapping as its address (2 MiB aligned) with its length in
// huge pages in the low bits, or 0. Slots are only ever exchanged atomically, so no
// lock exists that a fork could leave held, and a mapping is owned by exactly one
// slot or one array at a time.
std::atomic<std::uintptr_t> kept[kept_slots];
std::atomic<std::size_t> kept_bytes_now{0};

constexpr std::uintptr_t length_mask = huge_page - 1;

bool keepable(std::size_t length) noexcept { return length <= kept_bytes_max; }

// The shortest kept mapping of at least length, cut down to length: unmapping its
// tail costs no clearing, so one call's freed index can serve the next, smaller one.
void* take_kept(std::size_t length) noexcept {
    if (!keepable(length)) return nullptr;
    const std::uintptr_t pages = length / huge_page;
    for (;;) {
        std::atomic<std::uintptr_t>* best = nullptr;
        std::uintptr_t best_word = 0;
        for (auto& slot : kept) {
            const std::uintptr_t word = slot.load(std::memory_order_relaxed);
            const std::uintptr_t have = word & length_mask;
            if (word != 0 && have >= pages && (best == nullptr || have < (best_word & length_mask))) {
                best = &slot;
                best_word = word;
            }
        }
        if (best == nullptr) return nullptr;
        // Another thread may have taken it meanwhile; then look again.
        if (!best->compare_exchange_strong(best_word, 0, std::memory_order_acquire, std::memory_order_relaxed))
            continue;
        const std::size_t have = (best_word & length_mask) * huge_page;
        kept_bytes_now.fetch_sub(have, std::memory_order_relaxed);
        const std::uintptr_t storage = best_word & ~length_mask;
        if (have > length) munmap(reinterpret_cast<void*>(storage + length), have - length);
        return reinterpret_cast<void*>(storage);
    }
}

bool keep(void* storage, std::size_t length) noexcept {
    if (!keepable(length)) return false;
    if (kept_bytes_now.fetch_add(length, std::memory_order_relaxed) + length > kept_bytes_max) {
        kept_bytes_now.fetch_sub(length, std::memory_order_relaxed);
        return false;
    }
    const std::uintptr_t word = reinterpret_cast<std::uintptr_t>(storage) | (length / huge_page);
    for (auto& slot : kept) {
        std::uintptr_t empty = 0;
        if (slot.compare_exchange_strong(empty, word, std::memory_order_release, std::memory_order_relaxed))
            return true;
    }
    kept_bytes_now.fetch_sub(length, std::memory_order_relaxed);
    return false;
}

void* map_new(std::size_t length) {
    if (length > static_cast<std::size_t>(-1) - huge_page) throw std::bad_alloc();
    // Map a huge page more than needed, then give back the unaligned head and tail:
    // only aligned 2 MiB stretches can be huge pages.
    void* raw = mmap(nullptr, length + huge_page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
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
    for (auto& slot : kept) {
        const std::uintptr_t word = slot.exchange(0, std::memory_order_acquire);
        if (word == 0) continue;
        const std::size_t length = (word & length_mask) * huge_page;
        kept_bytes_now.fetch_sub(length, std::memory_order_relaxed);
        munmap(reinterpret_cast<void*>(word & ~length_mask), length);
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
