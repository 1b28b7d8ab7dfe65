// What bootstrap_green_task does when a task's entry returns: report and abort.
#include <unistd.h>

#include <cstdlib>

namespace {

constexpr char kEntryReturned[] =
    "velmarquist: a green task's entry returned; an entry must switch away and never return\n";

}  // namespace

// Called from assembly only, on the finished task's stack, so it keeps to write(2): no
// locks, no allocation.
extern "C" [[noreturn]] void green_task_returned() noexcept {
    [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, kEntryReturned, sizeof kEntryReturned - 1);
    std::abort();
}
