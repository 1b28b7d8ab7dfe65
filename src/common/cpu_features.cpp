// processor_has_avx2 of cpu_features.hpp.
#include "common/cpu_features.hpp"

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace velmarquist {

// Asked through cpuid rather than __builtin_cpu_supports: that builtin pulls the
// compiler's runtime library into the module, and Zig's, which the release wheel
// links, brings its own log and exp along, which then stand in for the C library's.
bool processor_has_avx2() noexcept {
#if defined(__x86_64__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_OSXSAVE) || !(c & bit_AVX)) return false;
    unsigned state_low = 0, state_high = 0;
    __asm__("xgetbv" : "=a"(state_low), "=d"(state_high) : "c"(0));
    if ((state_low & 0x6u) != 0x6u) return false;  // XMM and YMM state enabled
    return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_AVX2);
#else
    return false;
#endif
}

}  // namespace velmarquist
