// Stopping long work on the calling thread when the module asks it to (a pending
// Ctrl-C): the core cannot see Python, so the module installs a poll function, and
// long loops call it every kPollElements elements.
//
//     set_interrupt_poller(poll, data)    # once, by the module; a null poll disables polling
//     PollingThread scope                 # while it lives, this thread polls (the caller's
//                                         # thread during a call; never a pool worker)
//     poll_for_interrupt()                # poll(data) on a polling thread; raises Interrupted
//                                         # when it returns true
//     polls_here() -> bool                # a polling thread, with a poll installed
//     for_each_polled_block(n, f)         # f(begin, end) over [0, n) in blocks of
//                                         # kPollElements, polling after each
//
// Interrupted is not an InternalError: nothing is broken, the caller asked to stop.
// The work unwinds and every buffer is released on the way; the module boundary
// raises what the poll left pending (KeyboardInterrupt for SIGINT). Work polls only
// at points where giving up leaves nothing half-written outside its own buffers.
//
// A thread that waits for other threads' work polls on a timer instead, through the
// same poll_for_interrupt; polls_here tells it whether polling would do anything.
//
// Cost: one thread-local read and an indirect call per kPollElements elements, which
// is a few times per 10 ms of the cheapest loop (a sum streaming from memory).
#pragma once

#include <algorithm>
#include <cstddef>
#include <exception>

namespace velmarquist {

class Interrupted : public std::exception {
public:
    const char* what() const noexcept override { return "The work was interrupted on the calling thread"; }
};

inline constexpr std::size_t kPollElements = std::size_t{1} << 18;

void set_interrupt_poller(bool (*poll)(void*), void* data) noexcept;

void poll_for_interrupt();

bool polls_here() noexcept;

// Marks the current thread as one that may poll for as long as the scope lives; the
// poll function may then call into the interpreter. Scopes nest.
class PollingThread {
public:
    PollingThread() noexcept;
    ~PollingThread();
    PollingThread(const PollingThread&) = delete;
    PollingThread& operator=(const PollingThread&) = delete;

private:
    bool was_polling_;
};

template <class F>
void for_each_polled_block(std::size_t n, F&& f) {
    for (std::size_t begin = 0; begin < n; begin += kPollElements) {
        const std::size_t end = std::min(n, begin + kPollElements);
        f(begin, end);
        poll_for_interrupt();
    }
}

}  // namespace velmarquist
