// The functions of the two submodules, in registration order.
//
// One row per Python function: its record (name, entry, flags, text signature and
// docstring) beside the parameter list its wrapper sorts arguments against; a row
// whose parameter list is not as long as its body's parameters does not compile.
#pragma once

#include <Python.h>

namespace velmarquist::lib {

// Null-terminated arrays of function records (writable static storage: the
// interpreter keeps pointers to them for the life of the process).
PyMethodDef* stats_functions();
PyMethodDef* info_functions();

}  // namespace velmarquist::lib
