// The stack-switching routines of src/green, driven as a scheduler of green tasks drives
// them: fresh contexts prepared by hand as the contract describes, switches among them and
// the thread's own context, and an entry that wrongly returns. Every failure that would
// crash (a fault, a lost stack) runs in a child or a death test, so it is reported.
#include "green/stack_switching.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "test_support.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define GREEN_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define GREEN_TEST_ASAN 1
#endif
#endif
#ifdef GREEN_TEST_ASAN
#include <sanitizer/common_interface_defs.h>
#endif

namespace velmarquist::green {

// Test-only routines in assembly, defined below: only assembly can set every callee-saved
// register (rbp included, which a frame-pointer build never hands to inline assembly) or
// see the stack pointer exactly as an entry receives it.
extern "C" {
// Saves the caller's callee-saved registers, sets rbx, rbp, r12, r13, r14, r15 to mark + 0
// .. mark + 5, calls swap_registers(save, load) and, once something switches back, stores
// the six registers as it finds them into seen[0..5], then restores the caller's.
void swap_with_marked_registers(Context* save, const Context* load, std::uint64_t mark,
                                std::uint64_t* seen) noexcept;
// An entry: stores its stack pointer at entry into the first 8 bytes of *record (an
// EntryRecord), then goes on as aligned_store_body(record), with the stack as it found it.
void record_entry_stack(void* record);
void aligned_store_body(void* record);
}

asm(R"(
        .pushsection .text
        .globl  swap_with_marked_registers
        .hidden swap_with_marked_registers
        .type   swap_with_marked_registers, @function
        .p2align 4
swap_with_marked_registers:
        pushq   %rbx
        pushq   %rbp
        pushq   %r12
        pushq   %r13
        pushq   %r14
        pushq   %r15
        pushq   %rcx            # seen; seven pushes leave rsp 16-aligned for the call
        leaq    0(%rdx), %rbx
        leaq    1(%rdx), %rbp
        leaq    2(%rdx), %r12
        leaq    3(%rdx), %r13
        leaq    4(%rdx), %r14
        leaq    5(%rdx), %r15
        call    swap_registers@PLT
        popq    %rcx
        movq    %rbx, 0(%rcx)
        movq    %rbp, 8(%rcx)
        movq    %r12, 16(%rcx)
        movq    %r13, 24(%rcx)
        movq    %r14, 32(%rcx)
        movq    %r15, 40(%rcx)
        popq    %r15
        popq    %r14
        popq    %r13
        popq    %r12
        popq    %rbp
        popq    %rbx
        ret
        .size   swap_with_marked_registers, . - swap_with_marked_registers

        .globl  record_entry_stack
        .hidden record_entry_stack
        .type   record_entry_stack, @function
        .p2align 4
record_entry_stack:
        movq    %rsp, (%rdi)
        jmp     aligned_store_body@PLT
        .size   record_entry_stack, . - record_entry_stack
        .popsection
)");

namespace {

// Room for a few sanitized frames and gtest's own.
constexpr std::size_t kStackBytes = std::size_t{256} << 10;

std::uint32_t read_mxcsr() {
    std::uint32_t word;
    asm volatile("stmxcsr %0" : "=m"(word));
    return word;
}
void write_mxcsr(std::uint32_t word) { asm volatile("ldmxcsr %0" : : "m"(word)); }
std::uint32_t read_x87_control() {
    std::uint16_t word;
    asm volatile("fnstcw %0" : "=m"(word));
    return word;
}
void write_x87_control(std::uint32_t word) {
    const auto narrow = static_cast<std::uint16_t>(word);
    asm volatile("fldcw %0" : : "m"(narrow));
}

// One side of a switch: a context and the stack it runs on, which ASan must be told of
// whenever the running stack changes (the routines are assembly, so it cannot see it).
class Task {
public:
    // The calling thread's own context, filled in by its first switch away.
    Task() {
        pthread_attr_t attributes;
        if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
            void* bottom = nullptr;
            pthread_attr_getstack(&attributes, &bottom, &stack_size_);
            stack_bottom_ = bottom;
            pthread_attr_destroy(&attributes);
        }
    }

    // A fresh task that runs entry(argument) on a stack of its own, prepared as the contract
    // asks: rsp at a slot that holds bootstrap_green_task's address, 8 below the 16-byte-
    // aligned top; r12 and r13 the entry and its argument; the creator's control words.
    Task(void (*entry)(void*), void* argument) : stack_(std::make_unique<std::byte[]>(kStackBytes)) {
        const auto bottom = reinterpret_cast<std::uintptr_t>(stack_.get());
        const std::uintptr_t top = (bottom + kStackBytes) & ~std::uintptr_t{15};
        const std::uintptr_t slot = top - 8;
        const auto start = reinterpret_cast<std::uintptr_t>(&bootstrap_green_task);
        std::memcpy(reinterpret_cast<void*>(slot), &start, sizeof start);
        context.rsp = slot;
        context.r12 = reinterpret_cast<std::uintptr_t>(entry);
        context.r13 = reinterpret_cast<std::uintptr_t>(argument);
        context.mxcsr = read_mxcsr();
        context.x87_control = static_cast<std::uint16_t>(read_x87_control());
        stack_bottom_ = stack_.get();
        stack_size_ = top - bottom;
    }

    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;

    Context context{};

private:
    friend void switch_to(Task& from, Task& to);
    friend void leave(Task& from, Task& to);
    friend void swap_marked(Task& from, Task& to, std::uint64_t mark, std::uint64_t* seen);

    // Switches by swap() from this task, the running one, to `to`; returns when something
    // switches back. fake_stack_ keeps this task's ASan frames meanwhile.
    template <class Swap>
    void annotated_switch(const Task& to, Swap swap) {
#ifdef GREEN_TEST_ASAN
        __sanitizer_start_switch_fiber(&fake_stack_, to.stack_bottom_, to.stack_size_);
#else
        (void)to;
#endif
        swap();
#ifdef GREEN_TEST_ASAN
        __sanitizer_finish_switch_fiber(fake_stack_, nullptr, nullptr);
#endif
    }

    std::unique_ptr<std::byte[]> stack_;
    const void* stack_bottom_ = nullptr;
    std::size_t stack_size_ = 0;
#ifdef GREEN_TEST_ASAN
    void* fake_stack_ = nullptr;
#endif
};

// Switches from `from`, the running task, to `to`, and returns when something switches back.
void switch_to(Task& from, Task& to) {
    from.annotated_switch(to, [&] { swap_registers(&from.context, &to.context); });
}

// The same through swap_with_marked_registers.
void swap_marked(Task& from, Task& to, std::uint64_t mark, std::uint64_t* seen) {
    from.annotated_switch(to, [&] { swap_with_marked_registers(&from.context, &to.context, mark, seen); });
}

// The last switch of a task that is never resumed: ASan drops its frames.
void leave(Task& from, Task& to) {
#ifdef GREEN_TEST_ASAN
    __sanitizer_start_switch_fiber(nullptr, to.stack_bottom_, to.stack_size_);
#endif
    swap_registers(&from.context, &to.context);
}

// The first thing every entry does on its new stack.
void started_on_new_stack() {
#ifdef GREEN_TEST_ASAN
    __sanitizer_finish_switch_fiber(nullptr, nullptr, nullptr);
#endif
}

// --- Ping-pong: the thread, then two tasks, round a ring -----------------------------------

// 3 x 333'334 = 1'000'002 switches.
constexpr std::uint64_t kRounds = 333'334;

struct Ring;
struct Seat {
    Ring* ring;
    std::size_t index;  // 0 is the thread's own context
};

struct Ring {
    std::array<Seat, 3> seats{{{this, 0}, {this, 1}, {this, 2}}};
    Task thread;
    std::array<Task, 2> tasks;
    std::array<std::uint64_t, 3> turns{};
    std::uint64_t switches = 0;
    std::uint64_t out_of_turn = 0;  // turns taken when the one before had not had as many

    Ring();
    Task& task(std::size_t index) { return index == 0 ? thread : tasks[index - 1]; }

    // Seat index's turn number `turn`; then the next seat's.
    void take_turn(std::size_t index, std::uint64_t turn) {
        ++turns[index];
        const std::uint64_t before = index == 0 ? turn - 1 : turn;
        if (turns[index] != turn || turns[(index + 2) % 3] != before) ++out_of_turn;
        ++switches;
    }
};

void ring_entry(void* argument) {
    started_on_new_stack();
    Seat& seat = *static_cast<Seat*>(argument);
    Ring& ring = *seat.ring;
    Task& next = ring.task((seat.index + 1) % 3);
    for (std::uint64_t turn = 1; turn < kRounds; ++turn) {
        ring.take_turn(seat.index, turn);
        switch_to(ring.task(seat.index), next);
    }
    ring.take_turn(seat.index, kRounds);
    leave(ring.task(seat.index), next);
}

Ring::Ring() : tasks{{{&ring_entry, &seats[1]}, {&ring_entry, &seats[2]}}} {}

TEST(GreenSwitches, AMillionSwitchesRoundTwoTasksKeepEveryCount) {
    auto ring = std::make_unique<Ring>();
    for (std::uint64_t turn = 1; turn <= kRounds; ++turn) {
        ring->take_turn(0, turn);
        switch_to(ring->thread, ring->tasks[0]);
    }
    EXPECT_EQ(ring->switches, 3 * kRounds);
    EXPECT_EQ(ring->turns, (std::array<std::uint64_t, 3>{kRounds, kRounds, kRounds}));
    EXPECT_EQ(ring->out_of_turn, 0u);
}

// --- Callee-saved registers ---------------------------------------------------------------

constexpr std::uint64_t kThreadMark = 0x7468726561640000;  // "thread"
constexpr std::uint64_t kTaskMark = 0x7461736b00000000;    // "task"

std::array<std::uint64_t, 6> marked(std::uint64_t mark) {
    std::array<std::uint64_t, 6> registers{};
    for (std::size_t i = 0; i < registers.size(); ++i) registers[i] = mark + i;
    return registers;
}

TEST(GreenSwitches, ASwitchToItselfKeepsTheRegisters) {
    Context self{};
    std::array<std::uint64_t, 6> seen{};
    swap_with_marked_registers(&self, &self, kThreadMark, seen.data());
    EXPECT_EQ(seen, marked(kThreadMark));
    EXPECT_EQ(self.rbx, kThreadMark);
    EXPECT_EQ(self.r15, kThreadMark + 5);
}

struct RegisterTrip {
    Task thread;
    Task task{&entry, this};
    std::array<std::uint64_t, 6> thread_seen{};
    std::array<std::uint64_t, 6> task_seen{};

    // The task sets its own marks and switches back; when resumed, it finds them again.
    static void entry(void* argument) {
        started_on_new_stack();
        auto& trip = *static_cast<RegisterTrip*>(argument);
        swap_marked(trip.task, trip.thread, kTaskMark, trip.task_seen.data());
        leave(trip.task, trip.thread);
    }
};

TEST(GreenSwitches, EachSideFindsItsOwnCalleeSavedRegistersAfterARoundTrip) {
    auto trip = std::make_unique<RegisterTrip>();
    // The thread's marks go out, the task's come in on the same registers, and the
    // thread's must be what it finds.
    swap_marked(trip->thread, trip->task, kThreadMark, trip->thread_seen.data());
    EXPECT_EQ(trip->thread_seen, marked(kThreadMark));
    switch_to(trip->thread, trip->task);
    EXPECT_EQ(trip->task_seen, marked(kTaskMark));
}

// --- The entry's stack ---------------------------------------------------------------------

struct AlignmentProbe;
struct EntryRecord {
    std::uint64_t rsp;  // first: record_entry_stack writes it
    AlignmentProbe* probe;
};
static_assert(std::is_standard_layout_v<EntryRecord> && offsetof(EntryRecord, rsp) == 0);

struct AlignmentProbe {
    EntryRecord record{0, this};
    bool stored = false;
    Task thread;
    Task task{&record_entry_stack, &record};
};

}  // namespace

extern "C" void aligned_store_body(void* record) {
    started_on_new_stack();
    AlignmentProbe& probe = *static_cast<EntryRecord*>(record)->probe;
    // movaps faults unless its operand is 16-byte aligned; the compiler places the local
    // assuming the stack alignment the ABI promises at entry.
    alignas(16) std::byte local[16];
    asm volatile("xorps %%xmm0, %%xmm0\n\tmovaps %%xmm0, %0" : "=m"(local) : : "xmm0");
    probe.stored = true;
    leave(probe.task, probe.thread);
}

namespace {

TEST(GreenSwitches, TheEntryRunsOnAStackAlignedAsTheAbiRequires) {
    // In a child: a misaligned stack faults at the aligned store.
    const std::string outcome = test_support::run_child([] {
        auto probe = std::make_unique<AlignmentProbe>();
        switch_to(probe->thread, probe->task);
        if (!probe->stored) return 2;
        return probe->record.rsp % 16 == 8 ? 0 : 1;  // a call pushed 8 bytes onto a 16-aligned rsp
    });
    EXPECT_EQ(outcome, "exit 0") << "exit 1: rsp at entry not 8 below a multiple of 16; "
                                    "signal 11: the aligned store faulted";
}

// --- Control words -------------------------------------------------------------------------

struct ControlWord {
    const char* name;
    std::uint32_t (*read)();
    void (*write)(std::uint32_t);
    std::uint32_t creator;  // set while the task is created, so copied into its context
    std::uint32_t task;     // set by the task itself
};

const ControlWord kControlWords[] = {
    // Round toward zero; round down with flush to zero.
    {"Mxcsr", &read_mxcsr, &write_mxcsr, 0x7f80, 0xbf80},
    // Double precision; extended precision rounding toward zero.
    {"X87ControlWord", &read_x87_control, &write_x87_control, 0x027f, 0x0f7f},
};

class GreenControlWords : public ::testing::TestWithParam<ControlWord> {};

struct ControlWordTrip {
    const ControlWord& word;
    Task thread;
    std::unique_ptr<Task> task;
    std::uint32_t task_saw_at_start = 0;
    std::uint32_t task_saw_when_resumed = 0;

    static void entry(void* argument) {
        started_on_new_stack();
        auto& trip = *static_cast<ControlWordTrip*>(argument);
        trip.task_saw_at_start = trip.word.read();
        trip.word.write(trip.word.task);
        switch_to(*trip.task, trip.thread);
        trip.task_saw_when_resumed = trip.word.read();
        leave(*trip.task, trip.thread);
    }
};

TEST_P(GreenControlWords, EachContextKeepsItsOwn) {
    const ControlWord& word = GetParam();
    const std::uint32_t home = word.read();
    ASSERT_NE(home, word.creator);
    ASSERT_NE(home, word.task);
    ControlWordTrip trip{word, {}, nullptr};
    word.write(word.creator);
    trip.task = std::make_unique<Task>(&ControlWordTrip::entry, &trip);
    word.write(home);

    switch_to(trip.thread, *trip.task);
    const std::uint32_t thread_saw_between = word.read();
    switch_to(trip.thread, *trip.task);
    const std::uint32_t thread_saw_after = word.read();
    word.write(home);

    EXPECT_EQ(trip.task_saw_at_start, word.creator) << "the fresh context's word is loaded";
    EXPECT_EQ(thread_saw_between, home) << "the task's word stays in the task";
    EXPECT_EQ(trip.task_saw_when_resumed, word.task) << "the task gets its own word back";
    EXPECT_EQ(thread_saw_after, home);
}

INSTANTIATE_TEST_SUITE_P(Words, GreenControlWords, ::testing::ValuesIn(kControlWords),
                         [](const auto& param) { return std::string(param.param.name); });

// --- Prefetch --------------------------------------------------------------------------------

TEST(GreenPrefetch, ReturnsWhateverTheAddress) {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    void* unmapped = mmap(nullptr, page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(unmapped, MAP_FAILED);
    ASSERT_EQ(munmap(unmapped, page), 0);
    void* no_access = mmap(nullptr, page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(no_access, MAP_FAILED);
    const double readable = 1.0;

    const std::pair<const char*, const void*> addresses[] = {
        {"null", nullptr},
        {"an unmapped page", unmapped},
        {"a page mapped without access", no_access},
        {"the kernel's half of the address space", reinterpret_cast<const void*>(0xffff'8000'0000'0000)},
        {"a non-canonical address", reinterpret_cast<const void*>(0x8000'0000'0000'0000)},
        {"a readable local", &readable},
    };
    for (const auto& [name, address] : addresses) {
        // In a child: a fault ends it with a signal instead of ending the test run.
        EXPECT_EQ(test_support::run_child([address = address] {
                      prefetch_asm(address);
                      return 0;
                  }),
                  "exit 0")
            << name;
    }
    munmap(no_access, page);
}

// --- An entry that returns ------------------------------------------------------------------

void returning_entry(void*) { started_on_new_stack(); }

TEST(GreenTaskDeathTest, AnEntryThatReturnsAbortsWithAMessage) {
    EXPECT_EXIT(
        {
            Task thread;
            Task task(&returning_entry, nullptr);
            switch_to(thread, task);
        },
        ::testing::KilledBySignal(SIGABRT),
        "velmarquist: a green task's entry returned; an entry must switch away and never return");
}

}  // namespace
}  // namespace velmarquist::green
