// Signals during a long call: while it waits for the worker pool, and in the long
// loops that run on the calling thread (sorts, passes over the samples).
//
//     install_interrupt_poller()
//         # From now on a caller that waits for the pool checks for signals about
//         # every kPollIntervalMs (worker_pool.hpp), and a loop on the calling thread
//         # every kPollElements elements (interrupt_poll.hpp). When a signal handler raised
//         # (KeyboardInterrupt for SIGINT, by default), the work stops, its
//         # buffers are released as the body unwinds, and the call raises that
//         # exception instead of returning. A handler that returns normally lets the
//         # job go on.
//
// Only the main thread runs Python signal handlers; on any other calling thread the
// check returns at once and the job runs to its end.
#pragma once

namespace velmarquist::lib {

// Installs the poller on the process-wide pool and for the calling-thread loops.
// Called once, from the exec step.
void install_interrupt_poller() noexcept;

}  // namespace velmarquist::lib
