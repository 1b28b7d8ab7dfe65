// BufferOwner: a small heap type of the module's own whose instances own a
// DoubleBuffer; an ndarray made over the buffer keeps one as its base object.
#pragma once

#include <Python.h>

#include "common/double_buffer.hpp"
#include "lib/py_ref.hpp"

namespace velmarquist::lib {

// A new owner of buffer's storage. Throws InternalError "Failed to create slice
// container: ..." when the type or the object cannot be created; the buffer is
// freed in that case.
PyRef make_buffer_owner(DoubleBuffer&& buffer);

}  // namespace velmarquist::lib
