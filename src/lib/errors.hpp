// Failures at the module boundary.
//
// Inside src/lib a failed interpreter call throws PythonError, which means
// "an exception is already set; unwind". The guard turns everything the native
// code can throw into a Python exception, so no C++ exception ever reaches the
// interpreter:
//
//     PythonError     -> the pending exception
//     InternalError   -> native_runtime.FatalInternalError(message)
//     std::bad_alloc  -> MemoryError
//     Interrupted     -> the pending signal's exception (KeyboardInterrupt)
//     anything else   -> FatalInternalError
#pragma once

#include <Python.h>

#include <string>

#include "lib/py_ref.hpp"

namespace velmarquist::lib {

struct PythonError {};

[[noreturn]] inline void throw_python_error() { throw PythonError{}; }

// A new reference, or PythonError when the interpreter call failed.
inline PyRef checked(PyObject* new_reference) {
    if (new_reference == nullptr) throw_python_error();
    return PyRef::steal(new_reference);
}

// The class native_runtime.FatalInternalError, created on first need.
PyObject* fatal_internal_error_class();

// Sets FatalInternalError(message) as the pending exception.
void set_fatal_internal_error(const std::string& message);

// Sets TypeError "'<type>' object is not an instance of '<class>'" for object,
// naming the qualified names of its type and of expected ("'None' is not an
// instance of '<class>'" for None).
void set_type_refusal(PyObject* object, PyObject* expected_class);

// The __qualname__ of a type, or "<failed to extract type name>".
std::string qualified_name(PyObject* type);

// Clears the pending exception and describes it as "<type name>: <str>".
std::string take_pending_exception_description();

// The argument error rule: a pending exception of exactly TypeError becomes a new
// TypeError "argument '<parameter>': <old message>" keeping the old __cause__;
// any other pending exception is left as it is.
void prefix_argument_error(const char* parameter);

// Runs body (returning a new reference or nullptr with an exception set) and maps
// every C++ exception that escapes it to a Python exception.
template <class Body>
PyObject* guarded(Body&& body) noexcept;

// The same for the module's exec step: 0 on success, -1 with an exception set.
template <class Body>
int guarded_status(Body&& body) noexcept;

// Maps the exception in flight (inside a catch block) to a Python exception.
void set_python_error_from_current_exception() noexcept;

template <class Body>
PyObject* guarded(Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        set_python_error_from_current_exception();
        return nullptr;
    }
}

template <class Body>
int guarded_status(Body&& body) noexcept {
    try {
        body();
        return 0;
    } catch (...) {
        set_python_error_from_current_exception();
        return -1;
    }
}

}  // namespace velmarquist::lib
