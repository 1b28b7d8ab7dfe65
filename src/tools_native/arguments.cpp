// Python arguments to the types of arguments.hpp.
#include "lib/numpy_headers.hpp"

#include "tools_native/arguments.hpp"

#include <climits>
#include <string>
#include <limits>

#include "lib/errors.hpp"
#include "lib/numpy_api.hpp"

namespace velmarquist::tools_native {
namespace {

using lib::PyRef;

// TypeError "expected a float64 array, got <what>".
bool refuse_sample(PyObject* object) {
    // The type check comes first because PyArray_DESCR may only read an object that is an ndarray.
    if (!PyObject_TypeCheck(object, &PyArray_Type)) {
        const std::string type = lib::qualified_name(reinterpret_cast<PyObject*>(Py_TYPE(object)));
        PyErr_Format(PyExc_TypeError, "expected a float64 NumPy array, got '%s'", type.c_str());
        return false;
    }
    // PyArray_DESCR lends its reference, so nothing is released here.
    PyObject* descr = reinterpret_cast<PyObject*>(PyArray_DESCR(reinterpret_cast<PyArrayObject*>(object)));
    PyErr_Format(PyExc_TypeError, "expected a float64 NumPy array, got one of dtype %S", descr);
    return false;
}

// Answers false without setting an exception, so each caller words its own TypeError. Equivalence
// is accepted besides identity because two integer type numbers can describe the same 64-bit
// layout; a byte-swapped array is not equivalent and is refused.
bool has_dtype(PyObject* object, int type) {
    if (!PyObject_TypeCheck(object, &PyArray_Type)) return false;
    PyArray_Descr* required = PyArray_DescrFromType(type);
    // Leaves by exception, since false would make the callers report a wrong dtype instead of the
    // real failure.
    if (required == nullptr) lib::throw_python_error();
    PyRef required_owner = PyRef::steal(reinterpret_cast<PyObject*>(required));
    PyArray_Descr* actual = PyArray_DESCR(reinterpret_cast<PyArrayObject*>(object));
    return actual == required || PyArray_EquivTypes(actual, required) != 0;
}

}  // namespace

bool to_columns(PyObject* object, ColumnsArgument& out) {
    lib::ensure_numpy_table();
    if (!has_dtype(object, NPY_DOUBLE)) return refuse_sample(object);
    auto* array = reinterpret_cast<PyArrayObject*>(object);
    out.array = PyRef::borrow(object);
    out.ndim = PyArray_NDIM(array);
    // Succeeds with no columns and rows still 0. This has to precede the reads of axis 0, which a
    // zero-dimensional array lacks.
    if (out.ndim != 1 && out.ndim != 2) return true;
    out.rows = static_cast<std::size_t>(PyArray_DIM(array, 0));
    const std::size_t width = out.ndim == 1 ? 1 : static_cast<std::size_t>(PyArray_DIM(array, 1));
    const auto row_stride = static_cast<std::ptrdiff_t>(PyArray_STRIDE(array, 0));
    // A one-dimensional array has no axis 1 to ask; its single column has j = 0, so the stride of
    // 0 adds nothing.
    const std::ptrdiff_t column_stride = out.ndim == 1 ? 0 : static_cast<std::ptrdiff_t>(PyArray_STRIDE(array, 1));
    const auto* data = static_cast<const unsigned char*>(PyArray_DATA(array));
    out.columns.reserve(width);
    for (std::size_t j = 0; j < width; ++j) {
        // Strides are in bytes and may be negative, hence the signed product. In a C-contiguous
        // (5, 3) array the row stride is 24 and the column stride 8, so column 2 starts at byte 16
        // and steps by 24.
        out.columns.emplace_back(data + static_cast<std::ptrdiff_t>(j) * column_stride, out.rows, row_stride);
    }
    return true;
}

bool to_orders(PyObject* object, OrdersArgument& out) {
    lib::ensure_numpy_table();
    // The && order matters: the cast and PyArray_NDIM are reached only once has_dtype has found an
    // ndarray.
    const bool usable = has_dtype(object, NPY_INT64) && PyArray_NDIM(reinterpret_cast<PyArrayObject*>(object)) == 2;
    if (!usable) {
        PyErr_SetString(PyExc_TypeError, "expected a two-dimensional int64 NumPy array of row orders");
        return false;
    }
    auto* array = reinterpret_cast<PyArrayObject*>(object);
    out.array = PyRef::borrow(object);
    out.rows.data = static_cast<const unsigned char*>(PyArray_DATA(array));
    out.rows.count = static_cast<std::size_t>(PyArray_DIM(array, 0));
    out.rows.length = static_cast<std::size_t>(PyArray_DIM(array, 1));
    out.rows.order_stride = static_cast<std::ptrdiff_t>(PyArray_STRIDE(array, 0));
    out.rows.entry_stride = static_cast<std::ptrdiff_t>(PyArray_STRIDE(array, 1));
    return true;
}

bool to_draw_counts(PyObject* object, CountsArgument& out) {
    // An object that is no sequence and one whose length fails both end as -1 and get the same
    // TypeError.
    const Py_ssize_t size = PySequence_Check(object) ? PySequence_Size(object) : -1;
    if (size < 0) {
        PyErr_Clear();
        PyErr_SetString(PyExc_TypeError, "expected a sequence of ints");
        return false;
    }
    out.counts.reserve(static_cast<std::size_t>(size));
    for (Py_ssize_t j = 0; j < size; ++j) {
        // The length is read once, so a sequence that shrinks during the loop fails here with its
        // own exception.
        PyRef entry = PyRef::steal(PySequence_GetItem(object, j));
        // A failed fetch skips PyNumber_Index, which keeps the exception already set.
        PyRef index = entry ? PyRef::steal(PyNumber_Index(entry.get())) : PyRef();
        if (!index) return false;
        const std::size_t count = PyLong_AsSize_t(index.get());
        // The largest size_t equals the error mark, so only a pending exception tells failure from
        // that value.
        if (count == static_cast<std::size_t>(-1) && PyErr_Occurred()) return false;
        out.counts.push_back(count);
    }
    return true;
}

bool to_orders_output(PyObject* object, OutputArgument& out) {
    lib::ensure_numpy_table();
    auto* array = reinterpret_cast<PyArrayObject*>(object);
    // Contiguity lets the view go without strides: entry i of order t is data[t * length + i].
    const bool usable = has_dtype(object, NPY_INT64) && PyArray_NDIM(array) == 2 && PyArray_IS_C_CONTIGUOUS(array) &&
                        PyArray_ISWRITEABLE(array);
    if (!usable) {
        PyErr_SetString(PyExc_TypeError, "expected a writeable C-contiguous two-dimensional int64 NumPy array");
        return false;
    }
    out.array = PyRef::borrow(object);
    out.view.data = static_cast<std::int64_t*>(PyArray_DATA(array));
    out.view.count = static_cast<std::size_t>(PyArray_DIM(array, 0));
    out.view.length = static_cast<std::size_t>(PyArray_DIM(array, 1));
    return true;
}

bool to_neighbour_count(PyObject* object, CountArgument& out) {
    out.object = PyRef::steal(PyNumber_Index(object));
    if (!out.object) return false;
    int overflow = 0;
    // Out of range, this returns -1 and sets overflow to the sign without raising, so -1 alone
    // does not mean failure.
    const long long value = PyLong_AsLongLongAndOverflow(out.object.get(), &overflow);
    if (value == -1 && PyErr_Occurred()) return false;
    out.value = value;
    out.overflow = overflow != 0;
    return true;
}

bool to_worker_count(PyObject* object, unsigned& out) {
    PyRef index = PyRef::steal(PyNumber_Index(object));
    if (!index) return false;
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
    if (value == -1 && PyErr_Occurred()) return false;
    // The sign of overflow is tested first because value is -1 for 10**30 as well as for -10**30;
    // only the latter is refused.
    if (overflow < 0 || (overflow == 0 && value < 0)) {
        PyErr_Format(PyExc_ValueError, "workers must be 0 (every core) or a positive number of threads (got %S)",
                     index.get());
        return false;
    }
    // More workers than the pool has mean all of them.
    out = overflow > 0 || value > static_cast<long long>(UINT_MAX) ? UINT_MAX : static_cast<unsigned>(value);
    return true;
}

}  // namespace velmarquist::tools_native
