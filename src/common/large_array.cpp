// Storage of LargeArray: direct 2 MiB-aligned mappings, and the freed ones kept for reuse.
#include "common/large_array.hpp"

#include <pthread.h>
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <mutex>
#include <new>
#include <utility>

#include "common/address_sanitizer.hpp"
#include "common/huge_pages.hpp"

namespace velmarquist::large_array_detail {

//     allocate(bytes):
//         if bytes < 2 MiB: return operator new(bytes)
//         length = bytes rounded up to whole 2 MiB
//         return the shortest kept mapping of at least length, its tail unmapped,
//                else unmap every kept one and return a new one (2 MiB aligned,
//                advised for huge pages)
//     release(storage, bytes):
//         keep the mapping for reuse, unmapping the kept ones released longest ago while
//         they would total more than the bound
//
// Freed mappings are kept because a call on a million points otherwise pays, on every
// call, for the kernel clearing each page it maps: a tenth of kl_h's time, and more at
// ten million. Calls on the same sizes ask for the same lengths again, and within a
// call an index freed before the next is built leaves room for it.
//
// The bound follows the largest working set so far: the most bytes of mapped arrays
// that were in use at once. The process has already held that much, so keeping it
// never raises its peak; it only stays at that peak between calls, and a repeated
// call finds all of its arrays in place (ten million samples take about 200 MiB for
// kl_h, 280 MiB for spearman_corr). The bound is at least 64 MiB, as much as the C
// library itself may keep at the top of its heap, and at most 512 MiB, so that one
// huge call does not pin its memory for the rest of the process; drop_kept (also
// called when a mapping fails) forgets the history. A kept mapping is resident, so
// none is held while a new one is mapped: within a call that is growing, what it
// holds at its peak is what it uses.
namespace {

constexpr std::size_t kHugePage = kHugePageBytes;
constexpr std::size_t kKeptSlots = 32;

constexpr bool kMapDirectlyAllowed = !kAddressSanitized;

bool mapped_directly(std::size_t bytes) noexcept { return kMapDirectlyAllowed && bytes >= kHugePage; }

// Whole huge pages: a tail in small pages would cost a fault per 4 KiB again. The
// rounding costs at most one huge page per array, and under a twentieth for a million
// points.
std::size_t mapped_length(std::size_t bytes) noexcept { return (bytes + kHugePage - 1) & ~(kHugePage - 1); }

// The kept mappings: a few slots under one lock (taken only for arrays of 2 MiB and
// more, a handful per call). A fork child re-creates the lock, as another thread may
// have held it at the moment of the fork; the prepare handler takes it first, so the
// slots themselves are never caught half-written.
struct Slot {
    std::uintptr_t address = 0;
    std::size_t length = 0;        // 0: empty
    std::uint64_t released = 0;    // the tick of its release: smaller is older
};

struct KeptMappings {
    std::mutex lock;
    std::array<Slot, kKeptSlots> slots{};
    std::size_t bytes = 0;
    std::uint64_t ticks = 0;
    std::size_t in_use = 0;       // bytes of mapped arrays not yet released
    std::size_t most_in_use = 0;  // the largest in_use since the last drop_kept

    std::size_t bound() const noexcept { return std::clamp(most_in_use, kKeptBytesMin, kKeptBytesMax); }
};

alignas(KeptMappings) unsigned char kept_storage[sizeof(KeptMappings)];

void prepare_fork() noexcept;
void parent_after_fork() noexcept;
void child_after_fork() noexcept;

KeptMappings& kept() noexcept {
    static KeptMappings* const mappings = [] {
        auto* created = new (kept_storage) KeptMappings();
        ::pthread_atfork(&prepare_fork, &parent_after_fork, &child_after_fork);
        return created;
    }();
    return *mappings;
}

void prepare_fork() noexcept { kept().lock.lock(); }
void parent_after_fork() noexcept { kept().lock.unlock(); }
void child_after_fork() noexcept { new (&kept().lock) std::mutex(); }

// Empties the slot that first(a, b) ranks first among those fit(slot) admits, and
// returns what it held (length 0 when none). Called with the lock held.
template <class Fit, class First>
Slot take_best(KeptMappings& k, Fit fit, First first) noexcept {
    Slot* best = nullptr;
    for (Slot& slot : k.slots) {
        if (slot.length != 0 && fit(slot) && (best == nullptr || first(slot, *best))) best = &slot;
    }
    if (best == nullptr) return Slot{};
    k.bytes -= best->length;
    return std::exchange(*best, Slot{});
}

Slot take_oldest(KeptMappings& k) noexcept {
    return take_best(k, [](const Slot&) { return true; },
                     [](const Slot& a, const Slot& b) { return a.released < b.released; });
}

void unmap(const Slot& slot) noexcept { munmap(reinterpret_cast<void*>(slot.address), slot.length); }

// The shortest kept mapping of at least length, cut down to length: unmapping its
// tail costs no clearing, so one call's freed index can serve the next, smaller one.
void* take_kept(std::size_t length) noexcept {
    if (length > kKeptBytesMax) return nullptr;
    KeptMappings& k = kept();
    Slot slot;
    {
        const std::lock_guard guard(k.lock);
        slot = take_best(k, [length](const Slot& c) { return c.length >= length; },
                         [](const Slot& a, const Slot& b) { return a.length < b.length; });
    }
    if (slot.length == 0) return nullptr;
    if (slot.length > length) munmap(reinterpret_cast<void*>(slot.address + length), slot.length - length);
    return reinterpret_cast<void*>(slot.address);
}

// Counts a mapping handed out by allocate as in use.
void note_in_use(std::size_t length) noexcept {
    KeptMappings& k = kept();
    const std::lock_guard guard(k.lock);
    k.in_use += length;
    k.most_in_use = std::max(k.most_in_use, k.in_use);
}

// Keeps a freed mapping, making room by unmapping the ones released longest ago: the
// latest are the likeliest to be asked for again (the same call repeated). Returns
// false, keeping nothing, for a mapping longer than the whole bound.
bool keep(void* storage, std::size_t length) noexcept {
    KeptMappings& k = kept();
    const std::lock_guard guard(k.lock);
    k.in_use -= length;
    const std::size_t bound = k.bound();
    if (length > bound) return false;
    while (k.bytes + length > bound) unmap(take_oldest(k));
    Slot* free_slot = nullptr;
    for (Slot& slot : k.slots) {
        if (slot.length == 0) free_slot = &slot;
    }
    if (free_slot == nullptr) {   // every slot taken: the oldest mapping makes way
        const Slot oldest = take_oldest(k);
        unmap(oldest);
        for (Slot& slot : k.slots) {
            if (slot.length == 0) free_slot = &slot;
        }
    }
    *free_slot = Slot{reinterpret_cast<std::uintptr_t>(storage), length, ++k.ticks};
    k.bytes += length;
    return true;
}

void* map_new(std::size_t length) {
    if (length > static_cast<std::size_t>(-1) - kHugePage) throw std::bad_alloc();
    // Map a huge page more than needed, then give back the unaligned head and tail:
    // only aligned 2 MiB stretches can be huge pages.
    const auto map = [length] {
        return mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    };
    void* raw = map();
    if (raw == MAP_FAILED) {
        // Memory kept for later calls must not make this one fail: give it all back first.
        drop_kept();
        raw = map();
    }
    if (raw == MAP_FAILED) throw std::bad_alloc();
    const auto begin = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (begin + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t end = begin + length + kHugePage;
    if (aligned > begin) munmap(raw, aligned - begin);
    if (end > aligned + length) munmap(reinterpret_cast<void*>(aligned + length), end - (aligned + length));
    void* storage = reinterpret_cast<void*>(aligned);
    advise_huge_pages(storage, length);
    return storage;
}

}  // namespace

namespace {

// Unmaps every kept mapping. Called with the lock held.
void give_back_kept(KeptMappings& k) noexcept {
    for (Slot& slot : k.slots) {
        if (slot.length != 0) unmap(std::exchange(slot, Slot{}));
    }
    k.bytes = 0;
}

// A mapping none of the kept ones can serve: they are given back first, keeping the
// history of the bound.
void* map_after_giving_back(std::size_t length) {
    {
        KeptMappings& k = kept();
        const std::lock_guard guard(k.lock);
        give_back_kept(k);
    }
    return map_new(length);
}

}  // namespace

void drop_kept() noexcept {
    KeptMappings& k = kept();
    const std::lock_guard guard(k.lock);
    give_back_kept(k);
    k.most_in_use = k.in_use;
}

void* allocate(std::size_t bytes) {
    if (bytes == 0) return nullptr;
    if (!mapped_directly(bytes)) return ::operator new(bytes);
    const std::size_t length = mapped_length(bytes);
    void* storage = take_kept(length);
    if (storage == nullptr) storage = map_after_giving_back(length);
    note_in_use(length);
    return storage;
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
