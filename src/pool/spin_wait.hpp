// Short busy waits of the pool's threads, before they sleep (not part of worker_pool.hpp).
//
//     spin_until(budget, yield, done) -> bool   # true as soon as done() holds; false
//                                               # when the budget ran out first
#pragma once

#include <chrono>
#include <thread>

namespace velmarquist::pool::detail {

// Busy-waiting before sleeping keeps back-to-back jobs (several passes of one
// estimate, many small estimates in a row) off the futex path; the budget is short so
// idle workers stop burning cores almost at once.
//
// The caller waits only for the last tasks that workers inside the job hold. A worker
// that runs finishes its task within about one task's time, which the caller measures
// on its own tasks: it spins for twice that (within the bounds below), without yielding
// (a yield on a loaded machine hands its core to another process for a whole time
// slice). A worker still busy after that has most likely lost its core, and then the
// caller sleeps, giving its own core up, until the last worker wakes it.
inline constexpr std::chrono::microseconds kWorkerSpin{50};
inline constexpr std::chrono::microseconds kCallerSpinMin{5};
inline constexpr std::chrono::microseconds kCallerSpinMax{200};

inline void cpu_relax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// With `yield`, lets a thread that shares this core get on between rounds.
template <class Done>
bool spin_until(std::chrono::microseconds budget, bool yield, Done done) {
    const auto deadline = std::chrono::steady_clock::now() + budget;
    for (;;) {
        for (int i = 0; i < 64; ++i) {
            if (done()) return true;
            cpu_relax();
        }
        if (std::chrono::steady_clock::now() >= deadline) return done();
        if (yield) std::this_thread::yield();
    }
}

}  // namespace velmarquist::pool::detail
