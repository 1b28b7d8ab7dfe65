// The poll hook of interrupt_poll.hpp.
#include "common/interrupt_poll.hpp"

#include <atomic>

namespace velmarquist {
namespace {

// Set at module start, read by every poll: data is stored before poll and read after
// it, so a thread that sees the poll sees its data.
std::atomic<bool (*)(void*)> installed_poll{nullptr};
std::atomic<void*> installed_data{nullptr};

thread_local bool polling_here = false;

}  // namespace

void set_interrupt_poller(bool (*poll)(void*), void* data) noexcept {
    installed_poll.store(nullptr);
    installed_data.store(data);
    installed_poll.store(poll);
}

void poll_for_interrupt() {
    if (!polling_here) return;
    bool (*const poll)(void*) = installed_poll.load();
    if (poll != nullptr && poll(installed_data.load())) throw Interrupted();
}

bool polls_here() noexcept { return polling_here && installed_poll.load() != nullptr; }

PollingThread::PollingThread() noexcept : was_polling_(polling_here) { polling_here = true; }

PollingThread::~PollingThread() { polling_here = was_polling_; }

}  // namespace velmarquist
