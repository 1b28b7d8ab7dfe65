// NumPy's native interface table, reached once per process at the first array
// conversion: import numpy, read its major version, and take the pointer held by
// the capsule numpy._core.multiarray._ARRAY_API (numpy.core.multiarray before 2).
#pragma once

namespace velmarquist::lib {

// Makes sure the table is loaded (GIL-safe, once). A failed lookup is tried again
// by the next call. Throws PythonError with the exception left pending when a
// pending signal's handler raised, when an import raised, or when any step raised
// an exception outside Exception (KeyboardInterrupt, SystemExit); any other failure
// throws InternalError "Failed to access NumPy array API capsule: <the Python exception>".
void ensure_numpy_table();

}  // namespace velmarquist::lib
