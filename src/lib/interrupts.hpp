// Signals during a long call: while it waits for the worker pool, and in the long
// loops that run on the calling thread (sorts, passes over the samples).
//
//     install_interrupt_poller()
//         # From now on a call checks for signals about every kPollIntervalMs while it
//         # runs and waits for a job on the pool (worker_pool.hpp), and a loop on the
//         # calling thread every kPollElements elements (interrupt_poll.hpp), through
//         # one poll (common/interrupt_poll.hpp). When a signal handler raised
//         # (KeyboardInterrupt for SIGINT, by default), the work stops, its
//         # buffers are released as the body unwinds, and the call raises that
//         # exception instead of returning. A handler that returns normally lets the
//         # job go on.
//
// velmarquist's functions hold the GIL throughout; velmarquist_tools._native's release it
// around the computation (ReleasedGil) and the poll takes it back while it checks.
//
// Only the main thread runs Python signal handlers; on any other calling thread the
// check returns at once and the job runs to its end.
#pragma once

#include <Python.h>

namespace velmarquist::lib {

// Installs the one poll that the pool's waits and the calling-thread loops ask.
// Called once, from the exec step.
void install_interrupt_poller() noexcept;

// The GIL released for the scope's life (PyEval_SaveThread, then PyEval_RestoreThread):
// other Python threads run meanwhile, and the poller takes the GIL back for each check
// and lets it go again, so a signal still stops the work.
class ReleasedGil {
public:
    ReleasedGil() noexcept;
    ~ReleasedGil();
    ReleasedGil(const ReleasedGil&) = delete;
    ReleasedGil& operator=(const ReleasedGil&) = delete;

private:
    PyThreadState* previous_;
};

}  // namespace velmarquist::lib
