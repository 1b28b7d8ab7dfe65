// Instruction sets chosen at run time: the wheel is built for baseline x86-64 (SSE2),
// and a few inner loops keep a wider variant for processors that have it.
//
//     processor_has_avx2() -> bool    # AVX2 present and its register state enabled
//                                     # by the operating system; false off x86-64
#pragma once

namespace velmarquist {

bool processor_has_avx2() noexcept;

}  // namespace velmarquist
