// Turning a body's value into a new Python object.
//
//     double        -> float
//     TestResult    -> (statistic, p_value), a new tuple of two floats
//     DoubleBuffer  -> writeable 1-D float64 ndarray over the buffer itself, whose
//                      base object owns the buffer and frees it with the array
//     Estimate      -> its terms as such an array when local, else its value as a float
//
// When the interpreter cannot create the object, the call fails with
// FatalInternalError, whose message names the interpreter's exception (taken, so
// it is not raised itself).
#pragma once

#include <Python.h>

#include "common/double_buffer.hpp"
#include "info/multivariate.hpp"
#include "stats/stats.hpp"

namespace velmarquist::lib {

PyObject* to_python(double value);
PyObject* to_python(const stats::TestResult& result);
PyObject* to_python(DoubleBuffer&& buffer);
PyObject* to_python(info::Estimate&& estimate);

}  // namespace velmarquist::lib
