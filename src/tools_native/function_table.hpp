// The functions of velmarquist_tools._native, in registration order: one row each
// (name, entry, flags, text signature and docstring) beside its parameter list.
#pragma once

#include <Python.h>

namespace velmarquist::tools_native {

// A null-terminated array of function records (static storage: the interpreter keeps
// pointers to them for the life of the process).
PyMethodDef* functions();

}  // namespace velmarquist::tools_native
