// Sorting a fast call's arguments into parameter slots, with CPython's own
// messages for the four ways it can fail:
//
//     f() takes 2 positional arguments but 3 were given
//     f() got an unexpected keyword argument 'q'
//     f() got multiple values for argument 'x'
//     f() missing 2 required positional arguments: 'x' and 'y'
//
// Every parameter may be passed by position or by keyword; none is positional-only
// or keyword-only. The last `optional` ones may be left out (velmarquist's functions
// have none; then "takes from 2 to 4 positional arguments", and only the required
// ones are reported missing).
#pragma once

#include <Python.h>

#include <cstddef>

namespace velmarquist::lib {

struct ParameterList {
    const char* function;
    const char* const* names;
    std::size_t count;
    std::size_t optional = 0;
};

// Fills slots[0..count) with borrowed references (nullptr only for an optional
// parameter left out). Returns false with TypeError set on failure.
bool sort_arguments(const ParameterList& parameters, PyObject* const* args, Py_ssize_t nargs,
                    PyObject* kwnames, PyObject** slots);

}  // namespace velmarquist::lib
