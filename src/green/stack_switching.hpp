// Stack switching for cooperative ("green") tasks: three routines written in x86-64
// assembly for the System V ABI on Linux (stack_switching.S), exported from the module's
// shared library beside PyInit_velmarquist with C linkage. Nothing in the module calls them.
//
//     prefetch_asm(address)          # prefetcht0 of the cache line at address; never faults
//     swap_registers(save, load)     # saves the running context into save, resumes load's
//     bootstrap_green_task()         # never called: the first return address of a new task
//
// A context holds what a routine must keep across a call under the ABI, and no more: the
// stack pointer, the callee-saved registers and the two floating-point control words. The
// caller-saved registers, the flags and the vector registers are dead across the call into
// swap_registers, so they are neither saved nor restored.
//
// A new task is started by switching to a context prepared by hand (see docs/behaviour.md):
//   - rsp points at a slot of the new stack that holds the address of bootstrap_green_task,
//     and the slot's address is 8 below a multiple of 16 (top - 8 for a 16-byte-aligned
//     top);
//   - r12 holds the entry, a void (*)(void*), and r13 its argument; the other registers
//     may hold anything;
//   - mxcsr and x87_control are copies of the creator's.
// The first switch into it returns into bootstrap_green_task, which calls entry(argument)
// on a stack aligned as the ABI requires. An entry switches away and never returns: if it
// does, the process writes a message to standard error and aborts.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velmarquist::green {

// 64 bytes; the offsets are those stack_switching.S reads and writes.
struct Context {
    std::uint64_t rsp;  // points at the return address of the switch that saved it
    std::uint64_t rbx;
    std::uint64_t rbp;
    std::uint64_t r12;
    std::uint64_t r13;
    std::uint64_t r14;
    std::uint64_t r15;
    std::uint32_t mxcsr;        // SSE rounding, exception masks, flush-to-zero
    std::uint16_t x87_control;  // x87 precision, rounding and exception masks
    std::uint16_t padding;      // neither read nor written by the routines
};

static_assert(sizeof(Context) == 64);
static_assert(offsetof(Context, rsp) == 0 && offsetof(Context, rbx) == 8 && offsetof(Context, rbp) == 16);
static_assert(offsetof(Context, r12) == 24 && offsetof(Context, r13) == 32 && offsetof(Context, r14) == 40);
static_assert(offsetof(Context, r15) == 48 && offsetof(Context, mxcsr) == 56 &&
              offsetof(Context, x87_control) == 60);

extern "C" {

// A hint: an address that is null, unmapped or unreadable costs nothing and raises nothing.
void prefetch_asm(const void* address) noexcept;

// Stores the callee-saved registers, the stack pointer and the two control words into
// *save, loads *load's and returns into the context they describe. It returns to its own
// caller when some later swap_registers loads *save. save == load is allowed (a switch to
// oneself).
void swap_registers(Context* save, const Context* load) noexcept;

// Only its address is used: the slot a fresh context's rsp points at.
void bootstrap_green_task();

}  // extern "C"

}  // namespace velmarquist::green
