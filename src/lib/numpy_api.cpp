// Loading NumPy's interface table once per process (numpy_api.hpp).
#define VELMARQUIST_NUMPY_TABLE_OWNER
#include "lib/numpy_headers.hpp"

#include "lib/numpy_api.hpp"

#include <string>

#include "common/internal_error.hpp"
#include "lib/errors.hpp"
#include "lib/gil_once.hpp"
#include "lib/py_ref.hpp"

namespace velmarquist::lib {
namespace {

constexpr const char* kCapsuleFailure = "Failed to access NumPy array API capsule";

GilSafeOnce<void**> table_once;

// The pending exception says NumPy's table is unusable: an internal failure. An
// exception outside Exception (KeyboardInterrupt from a signal handler that ran in
// the lookup's Python code, SystemExit) is about the call, not about NumPy: it stays
// pending and is the call's outcome.
[[noreturn]] void fail_from_pending_exception() {
    if (PyErr_Occurred() != nullptr && PyErr_ExceptionMatches(PyExc_Exception) == 0) throw_python_error();
    VELMARQUIST_FAIL(std::string(kCapsuleFailure) + ": " + take_pending_exception_description());
}

PyRef checked_or_fail(PyObject* new_reference) {
    if (new_reference == nullptr) fail_from_pending_exception();
    return PyRef::steal(new_reference);
}

// Whatever an import raises (ImportError, KeyboardInterrupt, an import hook's own
// exception) is the caller's to see as it is.
PyRef imported(const char* name) { return checked(PyImport_ImportModule(name)); }

void** load_table() {
    // A signal that arrived while the arguments were computed is raised now, before
    // any step of the lookup can fail on it.
    if (PyErr_CheckSignals() != 0) throw_python_error();
    PyRef numpy = imported("numpy");
    PyRef version = checked_or_fail(PyObject_GetAttrString(numpy.get(), "__version__"));
    PyRef numpy_lib = imported("numpy.lib");
    PyRef version_class = checked_or_fail(PyObject_GetAttrString(numpy_lib.get(), "NumpyVersion"));
    PyRef parsed = checked_or_fail(PyObject_CallFunctionObjArgs(version_class.get(), version.get(), nullptr));
    PyRef major_object = checked_or_fail(PyObject_GetAttrString(parsed.get(), "major"));
    const long major = PyLong_AsLong(major_object.get());
    if (major == -1 && PyErr_Occurred()) fail_from_pending_exception();
    if (major < 0 || major > 255) {
        VELMARQUIST_FAIL(std::string(kCapsuleFailure) + ": unsupported NumPy major version " + std::to_string(major));
    }
    PyRef multiarray = imported(major >= 2 ? "numpy._core.multiarray" : "numpy.core.multiarray");
    PyRef capsule = checked_or_fail(PyObject_GetAttrString(multiarray.get(), "_ARRAY_API"));
    void* pointer = PyCapsule_GetPointer(capsule.get(), nullptr);
    if (pointer == nullptr) fail_from_pending_exception();
    return static_cast<void**>(pointer);
}

}  // namespace

void ensure_numpy_table() {
    // The capsule's module keeps the table alive for the life of the process.
    velmarquist_numpy_table = table_once.get(load_table);
}

}  // namespace velmarquist::lib
