// What the processor offers beyond the wheel's baseline (x86-64 with SSE2), asked at
// run time, for the few loops compiled a second time for a wider instruction set.
//
//     processor_has_avx2() -> bool    # AVX2, and the OS saves its registers; false off x86-64
#pragma once

namespace velmarquist {

// Asked once per process; later calls read the remembered answer.
bool processor_has_avx2() noexcept;

}  // namespace velmarquist
