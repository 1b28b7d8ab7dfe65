// The poller behind install_interrupt_poller (interrupts.hpp).
#include "lib/interrupts.hpp"

#include <Python.h>

#include "common/interrupt_poll.hpp"

//     def poll() -> bool:              # in long loops, and while the caller runs and
//                                      # waits for its job on the pool
//         return PyErr_CheckSignals() == -1     # a handler raised: stop the work
//
// The core calls it only on the thread that made the call (a PollingThread), which
// holds the GIL for the whole call or has released it in a ReleasedGil scope that the
// poll knows of, so calling into the interpreter here is safe. The exception a handler
// raised stays pending; the work then unwinds with Interrupted, and the module boundary
// (errors.cpp) keeps that pending exception as the call's.
namespace velmarquist::lib {
namespace {

// The calling thread's state while a ReleasedGil scope has let the GIL go.
thread_local PyThreadState* tls_released = nullptr;

// Cheap when nothing is pending: PyErr_CheckSignals reads one flag and returns 0,
// and returns 0 at once on threads other than the main thread. With the GIL
// released, it is taken back for the check (an exception a handler raised stays
// pending on the thread's state) and let go again.
bool poll_signals(void* /*unused*/) noexcept {
    if (tls_released == nullptr) return PyErr_CheckSignals() != 0;
    PyEval_RestoreThread(tls_released);
    const bool raised = PyErr_CheckSignals() != 0;
    tls_released = PyEval_SaveThread();
    return raised;
}

}  // namespace

ReleasedGil::ReleasedGil() noexcept : previous_(tls_released) { tls_released = PyEval_SaveThread(); }

ReleasedGil::~ReleasedGil() {
    PyEval_RestoreThread(tls_released);
    tls_released = previous_;
}

void install_interrupt_poller() noexcept { set_interrupt_poller(&poll_signals, nullptr); }

}  // namespace velmarquist::lib
