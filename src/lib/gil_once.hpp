// GilSafeOnce: a process-wide value created exactly once, safely under the GIL.
//
// A thread that waits to enter the initialisation must not hold the GIL, or the
// thread that is initialising (and needs the GIL to call into Python) could
// never finish. So the waiter releases the GIL, enters std::call_once, and takes
// the GIL again inside it. A failed initialisation throws and is retried by the
// next caller. The value is never destroyed: it lives until the process ends.
//
// A daemon thread that asks for the GIL while the interpreter finalizes is ended
// by pthread_exit, which unwinds the stack (libstdc++: abi::__forced_unwind). That unwind
// must pass through untouched: caught and kept, it aborts the process.
#pragma once

#include <Python.h>

#include <atomic>
#include <exception>
#include <mutex>

#if defined(__GLIBCXX__)
#include <cxxabi.h>
#endif

namespace velmarquist::lib {

#if defined(__GLIBCXX__)
using ForcedUnwind = abi::__forced_unwind;
#else
struct ForcedUnwind {};  // libc++ names no such type: the clauses below never match there
#endif

template <class T>
class GilSafeOnce {
public:
    // Returns the value, calling make() (with the GIL held) on first use.
    template <class Make>
    T get(Make&& make) {
        if (ready_.load(std::memory_order_acquire)) return value_;
        std::exception_ptr failure;
        PyThreadState* saved = PyEval_SaveThread();
        try {
            std::call_once(once_, [&] {
                PyGILState_STATE gil = PyGILState_Ensure();
                try {
                    value_ = make();
                } catch (ForcedUnwind&) {
                    throw;
                } catch (...) {
                    PyGILState_Release(gil);
                    throw;
                }
                PyGILState_Release(gil);
                ready_.store(true, std::memory_order_release);
            });
        } catch (ForcedUnwind&) {
            throw;  // the thread is ending; it no longer owns a thread state to restore
        } catch (...) {
            failure = std::current_exception();
        }
        PyEval_RestoreThread(saved);
        if (failure) std::rethrow_exception(failure);
        return value_;
    }

private:
    std::once_flag once_;
    std::atomic<bool> ready_{false};
    T value_{};
};

}  // namespace velmarquist::lib
