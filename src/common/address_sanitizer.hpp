// Whether this translation unit is built under AddressSanitizer, whose allocator the
// large arrays then use for everything (large_array.hpp), so that it checks them.
#pragma once

namespace velmarquist {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitized = true;
#else
inline constexpr bool kAddressSanitized = false;
#endif
#else
inline constexpr bool kAddressSanitized = false;
#endif

}  // namespace velmarquist
