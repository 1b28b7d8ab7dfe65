// Transparent huge pages (huge_pages.hpp).
#include "common/huge_pages.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace velmarquist {

void advise_huge_pages(void* storage, std::size_t bytes) noexcept {
    const auto first = reinterpret_cast<std::uintptr_t>(storage);
    // Rounds inwards, start up and end down: 5 MiB at address 3 MiB marks 4 to 8 MiB.
    const std::uintptr_t begin = (first + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
    const std::uintptr_t end = (first + bytes) & ~(kHugePageBytes - 1);
    // With no whole page inside, end may lie below begin and the unsigned length would wrap.
    if (end > begin) (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace velmarquist
