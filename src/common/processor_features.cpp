// The run-time questions of processor_features.hpp.
#include "common/processor_features.hpp"

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace velmarquist {

namespace {

#if defined(__x86_64__)
// AVX2 in the processor, and its registers' state saved by the operating system. Asked
// through cpuid rather than __builtin_cpu_supports: that builtin pulls the compiler's
// runtime library into the module, and Zig's, which the release wheel links, brings its
// own log and exp along, which then stand in for the C library's and change results.
bool ask_avx2() noexcept {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_OSXSAVE) || !(c & bit_AVX)) return false;
    unsigned state_low = 0, state_high = 0;
    __asm__("xgetbv" : "=a"(state_low), "=d"(state_high) : "c"(0));
    if ((state_low & 0x6u) != 0x6u) return false;  // XMM and YMM state enabled
    return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_AVX2);
}
#else
bool ask_avx2() noexcept { return false; }
#endif

}  // namespace

bool processor_has_avx2() noexcept {
    static const bool has_avx2 = ask_avx2();
    return has_avx2;
}

}  // namespace velmarquist
