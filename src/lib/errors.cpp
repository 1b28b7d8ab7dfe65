// C++ failures to Python exceptions at the module boundary (errors.hpp).
#include "lib/errors.hpp"

#include <cstdio>
#include <exception>
#include <new>

#include "common/internal_error.hpp"
#include "common/interrupt_poll.hpp"
#include "lib/gil_once.hpp"

namespace velmarquist::lib {
namespace {

constexpr const char* kFatalInternalErrorDoc =
    "Raised when the module's native code meets an internal failure.\n\n"
    "Like SystemExit, it derives from BaseException rather than Exception, so it\n"
    "usually propagates all the way up the stack and ends the interpreter.";

constexpr const char* kUnknownFailure = "the native code failed with an unknown error";
constexpr const char* kUnnamedType = "<failed to extract type name>";

GilSafeOnce<PyObject*> fatal_internal_error_once;

// Calls str() on the object, which may run Python code, so no exception may be pending on entry. A
// failure in it is cleared and replaced by a placeholder, so a description can still be built.
std::string str_of(PyObject* object) {
    PyRef text = PyRef::steal(PyObject_Str(object));
    if (!text) {
        PyErr_Clear();
        return "<unprintable>";
    }
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(text.get(), &size);
    if (utf8 == nullptr) {
        PyErr_Clear();
        return "<unprintable>";
    }
    // The bytes belong to text, so they are copied before it is released.
    return std::string(utf8, static_cast<std::size_t>(size));
}

}  // namespace

// The reference made on first use is kept, and callers receive the pointer without owning it, so
// they must not release it.
PyObject* fatal_internal_error_class() {
    return fatal_internal_error_once.get([] {
        PyObject* type = PyErr_NewExceptionWithDoc("native_runtime.FatalInternalError",
                                                   kFatalInternalErrorDoc, PyExc_BaseException, nullptr);
        // Without the class no internal failure could ever be reported.
        if (type == nullptr) Py_FatalError("velmarquist: cannot create FatalInternalError");
        return type;
    });
}

// The message has to be valid UTF-8, since it is decoded here; bytes that do not decode leave a
// UnicodeDecodeError pending instead.
void set_fatal_internal_error(const std::string& message) {
    PyObject* type = fatal_internal_error_class();
    PyRef text = PyRef::steal(PyUnicode_FromStringAndSize(message.data(), static_cast<Py_ssize_t>(message.size())));
    if (!text) return;  // the interpreter's own error (MemoryError) stays pending
    PyErr_SetObject(type, text.get());
}

std::string qualified_name(PyObject* type) {
    PyRef name = PyRef::steal(PyObject_GetAttrString(type, "__qualname__"));
    // A __qualname__ that is not a string sets no exception, and PyErr_Clear is then a no-op.
    if (!name || !PyUnicode_Check(name.get())) {
        PyErr_Clear();
        return kUnnamedType;
    }
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(name.get(), &size);
    if (utf8 == nullptr) {
        PyErr_Clear();
        return kUnnamedType;
    }
    return std::string(utf8, static_cast<std::size_t>(size));
}

void set_type_refusal(PyObject* object, PyObject* expected_class) {
    const std::string expected = qualified_name(expected_class);
    // None is named by its value; the general path below would call it a 'NoneType' object.
    if (object == Py_None) {
        PyErr_Format(PyExc_TypeError, "'None' is not an instance of '%s'", expected.c_str());
        return;
    }
    const std::string actual = qualified_name(reinterpret_cast<PyObject*>(Py_TYPE(object)));
    PyErr_Format(PyExc_TypeError, "'%s' object is not an instance of '%s'", actual.c_str(), expected.c_str());
}

std::string take_pending_exception_description() {
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    // Fetching clears the error indicator and hands over three references, so str_of can run
    // Python code below. Normalizing makes value a real exception instance, as it may have been
    // set as a bare message.
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    PyRef owned_type = PyRef::steal(type);
    PyRef owned_value = PyRef::steal(value);
    PyRef owned_traceback = PyRef::steal(traceback);
    if (!owned_type) return "no exception was set";
    std::string description = qualified_name(owned_type.get());
    // A pending ValueError("bad") gives "ValueError: bad".
    if (owned_value) description += ": " + str_of(owned_value.get());
    return description;
}

void prefix_argument_error(const char* parameter) {
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    // The comparison is by identity, so a subclass of TypeError is passed through unchanged.
    // PyErr_Restore takes the three references back, which is why no PyRef may own them before
    // this point.
    if (type != PyExc_TypeError) {
        PyErr_Restore(type, value, traceback);
        return;
    }
    // Normalizing can replace the pointers, so ownership is taken only afterwards. The cause can
    // be read only from an exception instance.
    PyErr_NormalizeException(&type, &value, &traceback);
    PyRef owned_type = PyRef::steal(type);
    PyRef owned_value = PyRef::steal(value);
    PyRef owned_traceback = PyRef::steal(traceback);

    // If building the new message or exception fails, the error from that failure stays pending
    // and the original TypeError is dropped.
    PyRef message = PyRef::steal(PyUnicode_FromFormat("argument '%s': %S", parameter, owned_value.get()));
    if (!message) return;
    // The instance is built explicitly, rather than left to PyErr_SetObject, so that the cause can
    // be attached before it is raised.
    PyRef replacement = PyRef::steal(PyObject_CallFunctionObjArgs(PyExc_TypeError, message.get(), nullptr));
    if (!replacement) return;
    if (PyObject* cause = PyException_GetCause(owned_value.get())) {
        PyException_SetCause(replacement.get(), cause);  // steals the new reference
    }
    PyErr_SetObject(PyExc_TypeError, replacement.get());
}

// Must run inside a catch block with the GIL held: the bare throw rethrows the exception in
// flight, and with none it would terminate the process. The specific handlers stand before the
// std::exception one, which would otherwise take std::bad_alloc too.
void set_python_error_from_current_exception() noexcept {
    try {
        throw;
    } catch (const PythonError&) {
        // Returning nullptr to the interpreter with no exception set is itself an error, so one is
        // supplied when none is pending.
        if (!PyErr_Occurred()) set_fatal_internal_error("an interpreter call failed without setting an exception");
    } catch (const InternalError& error) {
        set_fatal_internal_error(error.what());  // its diagnostic was written when it was raised
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const Interrupted&) {
        // The work was cut short by a pending signal: let its handler raise (KeyboardInterrupt).
        if (PyErr_CheckSignals() == 0 && !PyErr_Occurred()) PyErr_SetNone(PyExc_KeyboardInterrupt);
    } catch (const std::exception& error) {
        // Unlike an InternalError, this exception has had no diagnostic written for it yet, so one
        // goes to stderr here.
        std::fprintf(stderr, "velmarquist: internal failure: unexpected C++ exception: %s\n", error.what());
        set_fatal_internal_error(error.what());
    } catch (...) {
        std::fprintf(stderr, "velmarquist: internal failure: %s\n", kUnknownFailure);
        set_fatal_internal_error(kUnknownFailure);
    }
}

}  // namespace velmarquist::lib
