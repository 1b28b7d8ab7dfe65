// The result of _native.nearest_rows: a table of row indexes, and its conversion.
//
//     NeighbourTable  -> a new C-ordered int64 ndarray of shape (rows, width)
//
// When the interpreter cannot create the array the call fails with FatalInternalError,
// as for the other results.
#pragma once

#include <Python.h>

#include "info/nearest_rows.hpp"

namespace velmarquist::tools_native {

struct NeighbourTable {
    info::RowTable table;
};

// Found by the wrapper's call of to_python through the argument's namespace.
PyObject* to_python(NeighbourTable&& result);

}  // namespace velmarquist::tools_native
