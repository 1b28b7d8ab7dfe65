// The four argument conversions. Each returns true when it converted the argument;
// when it refuses it, it sets a Python exception (the TypeError of the refusal, or
// what the interpreter raised on the way) and returns false, and the caller applies
// the argument error rule. A failure that is no refusal (NumPy cannot make the
// float64 or bool descriptor to compare with) throws PythonError with its exception
// pending, for the module boundary.
//
//     to_sample(obj)        1-D float64 ndarray (or subclass), any strides -> SampleView
//     to_bool_sample(obj)   1-D bool ndarray (or subclass), any strides    -> BoolView
//     to_count(obj)         int, or anything with __index__                 -> uint64
//     to_flag(obj)          bool, or a NumPy boolean scalar                 -> bool
#pragma once

#include <Python.h>

#include <cstdint>

#include "common/sample_view.hpp"
#include "lib/py_ref.hpp"

namespace velmarquist::lib {

// A converted array argument: the view the body reads, and the reference that
// keeps the array alive for the call.
template <class View>
struct ArrayArgument {
    PyRef array;
    View view;
};

bool to_sample(PyObject* object, ArrayArgument<SampleView>& out);
bool to_bool_sample(PyObject* object, ArrayArgument<BoolView>& out);
bool to_count(PyObject* object, std::uint64_t& out);
bool to_flag(PyObject* object, bool& out);

}  // namespace velmarquist::lib
