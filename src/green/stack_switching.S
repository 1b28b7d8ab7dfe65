# The three stack-switching routines (contract in stack_switching.hpp); x86-64 System V.
# A Context is 64 bytes: rsp 0, rbx 8, rbp 16, r12 24, r13 32, r14 40, r15 48,
# MXCSR 56 (4 bytes), x87 control word 60 (2 bytes), padding 62.

        .text
        .hidden green_task_returned     # task_returned.cpp, not exported

# void prefetch_asm(const void* address [rdi]): a prefetch never faults, whatever the address.
        .globl  prefetch_asm
        .type   prefetch_asm, @function
        .p2align 4
prefetch_asm:
        .cfi_startproc
        prefetcht0 (%rdi)
        ret
        .cfi_endproc
        .size   prefetch_asm, . - prefetch_asm

# void swap_registers(Context* save [rdi], const Context* load [rsi]). Every store comes
# before the first load, so save == load reloads what was just stored. The saved rsp points
# at our return address: the final ret of the swap that later loads it pops that address
# and lands in our caller as from an ordinary return.
        .globl  swap_registers
        .type   swap_registers, @function
        .p2align 4
swap_registers:
        .cfi_startproc
        movq    %rsp, 0(%rdi)
        movq    %rbx, 8(%rdi)
        movq    %rbp, 16(%rdi)
        movq    %r12, 24(%rdi)
        movq    %r13, 32(%rdi)
        movq    %r14, 40(%rdi)
        movq    %r15, 48(%rdi)
        stmxcsr 56(%rdi)
        fnstcw  60(%rdi)

        movq    0(%rsi), %rsp
        movq    8(%rsi), %rbx
        movq    16(%rsi), %rbp
        movq    24(%rsi), %r12
        movq    32(%rsi), %r13
        movq    40(%rsi), %r14
        movq    48(%rsi), %r15
        ldmxcsr 56(%rsi)
        fldcw   60(%rsi)
        ret
        .cfi_endproc
        .size   swap_registers, . - swap_registers

# void bootstrap_green_task(void): reached by the ret of the first switch into a fresh
# context, with r12 = entry, r13 = argument and rsp = the popped slot + 8, a multiple of
# 16: the call below is made on the stack alignment the ABI asks of a call site.
        .globl  bootstrap_green_task
        .type   bootstrap_green_task, @function
        .p2align 4
bootstrap_green_task:
        .cfi_startproc
        .cfi_undefined rip      # the outermost frame of a task: unwinding stops here,
        xorl    %ebp, %ebp      # and so does a walk of the frame-pointer chain
        movq    %r13, %rdi
        call    *%r12
        # An entry returned: there is no frame to return to.
        call    green_task_returned
        ud2
        .cfi_endproc
        .size   bootstrap_green_task, . - bootstrap_green_task

# No executable stack for the library that links this object.
        .section .note.GNU-stack, "", @progbits
