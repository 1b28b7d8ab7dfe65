// The functions of the two submodules, in registration order.
#pragma once

#include <Python.h>

namespace velmarquist::lib {

// Null-terminated arrays of function records (writable static storage: the
// interpreter keeps pointers to them for the life of the process).
PyMethodDef* stats_functions();
PyMethodDef* info_functions();

}  // namespace velmarquist::lib
