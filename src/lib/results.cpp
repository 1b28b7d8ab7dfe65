// Body results to Python objects (results.hpp).
#include "lib/numpy_headers.hpp"

#include "lib/results.hpp"

#include <utility>

#include "common/internal_error.hpp"
#include "lib/buffer_owner.hpp"
#include "lib/errors.hpp"
#include "lib/numpy_api.hpp"
#include "lib/py_ref.hpp"

namespace velmarquist::lib {
namespace {

constexpr const char* kNoResult = "Failed to create the result: ";
constexpr const char* kNoResultArray = "Failed to create the result array: ";

// The interpreter's pending exception becomes part of the internal failure's message.
[[noreturn]] void fail_result(const char* what) {
    VELMARQUIST_FAIL(what + take_pending_exception_description());
}

PyRef new_float(double value) {
    PyObject* object = PyFloat_FromDouble(value);
    if (object == nullptr) fail_result(kNoResult);
    return PyRef::steal(object);
}

}  // namespace

PyObject* to_python(double value) { return new_float(value).release(); }

PyObject* to_python(const stats::TestResult& result) {
    // Both floats exist before the tuple is made, so if a later step throws, their PyRefs drop
    // them.
    PyRef statistic = new_float(result.statistic);
    PyRef p_value = new_float(result.p_value);
    PyRef tuple = PyRef::steal(PyTuple_New(2));
    if (!tuple) fail_result(kNoResult);
    // Neither call can fail here, so the results go unchecked: the tuple is new with a single
    // reference, and 0 and 1 are within its size of 2.
    PyTuple_SetItem(tuple.get(), 0, statistic.release());  // steals
    PyTuple_SetItem(tuple.get(), 1, p_value.release());
    return tuple.release();
}

PyObject* to_python(DoubleBuffer&& buffer) {
    // Must come first: the PyArray_ names below are macros that read through the table pointer
    // this call fills.
    ensure_numpy_table();
    // Pointer and length are read before the buffer is moved into its owner below.
    double* data = buffer.data.get();
    npy_intp length = static_cast<npy_intp>(buffer.size);
    // NumPy strides count bytes, not elements: 8 for adjacent doubles, so element 3 lies 24 bytes
    // in.
    npy_intp stride = static_cast<npy_intp>(sizeof(double));
    // Until the array takes this reference as its base, the PyRef holds the buffer, so a failure
    // in between still frees it.
    PyRef owner = make_buffer_owner(std::move(buffer));

    PyArray_Descr* descr = PyArray_DescrFromType(NPY_DOUBLE);
    if (descr == nullptr) fail_result(kNoResultArray);
    // NewFromDescr steals the descriptor reference, also when it fails.
    PyRef array = PyRef::steal(PyArray_NewFromDescr(&PyArray_Type, descr, 1, &length, &stride, data,
                                                    NPY_ARRAY_WRITEABLE, nullptr));
    if (!array) fail_result(kNoResultArray);
    // SetBaseObject steals the owner reference, also when it fails.
    if (PyArray_SetBaseObject(reinterpret_cast<PyArrayObject*>(array.get()), owner.release()) != 0) {
        fail_result(kNoResultArray);
    }
    return array.release();
}

PyObject* to_python(info::Estimate&& estimate) {
    // A named rvalue reference is an lvalue, so the move is what selects the DoubleBuffer
    // overload.
    if (estimate.local) return to_python(std::move(estimate.terms));
    return to_python(estimate.value);
}

}  // namespace velmarquist::lib
