// Transparent huge pages for storage that scattered writes will fill.
//
//     advise_huge_pages(storage, bytes)   # marks the whole 2 MiB pages inside
//                                         # [storage, storage + bytes) of any allocation
//
// A hint: where the kernel offers no transparent huge pages the mark does nothing, and
// pages already faulted in stay as they are. In 4 KiB pages, writes scattered over
// megabytes miss the TLB nearly every time.
#pragma once

#include <cstddef>

namespace velmarquist {

inline constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

void advise_huge_pages(void* storage, std::size_t bytes) noexcept;

}  // namespace velmarquist
