// Python arguments to the bodies' parameter types (conversions.hpp).
#include "lib/numpy_headers.hpp"

#include "lib/conversions.hpp"

#include <cstring>

#include "lib/errors.hpp"
#include "lib/numpy_api.hpp"

namespace velmarquist::lib {
namespace {

// Is object a one-dimensional ndarray whose descriptor is equivalent to type_number's?
bool is_one_dimensional_array_of(PyObject* object, int type_number) {
    // The PyArray names below are reached through NumPy's table, so it has to be loaded before the
    // first of them is used.
    ensure_numpy_table();
    if (!PyObject_TypeCheck(object, &PyArray_Type)) return false;
    auto* array = reinterpret_cast<PyArrayObject*>(object);
    if (PyArray_NDIM(array) != 1) return false;
    // PyArray_DescrFromType returns a new reference, which required_owner drops on both outcomes
    // of the comparison.
    PyArray_Descr* required = PyArray_DescrFromType(type_number);
    if (required == nullptr) throw_python_error();
    PyRef required_owner = PyRef::steal(reinterpret_cast<PyObject*>(required));
    PyArray_Descr* actual = PyArray_DESCR(array);
    // Equivalence takes in byte order too: a float64 array stored in the non-native order is
    // refused, so the view can read its elements as native doubles.
    return actual == required || PyArray_EquivTypes(actual, required) != 0;
}

template <class View>
bool to_array_view(PyObject* object, int type_number, ArrayArgument<View>& out) {
    if (!is_one_dimensional_array_of(object, type_number)) {
        set_type_refusal(object, reinterpret_cast<PyObject*>(&PyArray_Type));
        return false;
    }
    auto* array = reinterpret_cast<PyArrayObject*>(object);
    out.array = PyRef::borrow(object);
    // The stride is in bytes and may be negative. Over a contiguous float64 array x, x[::2]
    // arrives with stride 16, and x[::-1] with stride -8 and a data pointer at the last element of
    // x.
    out.view = View(PyArray_DATA(array), static_cast<std::size_t>(PyArray_DIM(array, 0)),
                    static_cast<std::ptrdiff_t>(PyArray_STRIDE(array, 0)));
    return true;
}

// A negative int, or one above 2**64 - 1, leaves OverflowError pending, which
// prefix_argument_error passes on without adding the parameter's name.
bool unsigned_from_int(PyObject* integer, std::uint64_t& out) {
    const unsigned long long value = PyLong_AsUnsignedLongLong(integer);
    // All ones is a legitimate value (2**64 - 1); it is a failure only with an exception pending.
    if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return false;
    out = value;
    return true;
}

// Is type NumPy's boolean scalar type (numpy.bool_, named numpy.bool in NumPy 2)? It
// admits no subclasses, so the type object itself decides.
bool is_numpy_bool_type(PyObject* type) {
    ensure_numpy_table();
    return type == reinterpret_cast<PyObject*>(&PyBoolArrType_Type);
}

bool flag_from_numpy_bool(PyObject* object, PyObject* type, bool& out) {
    PyRef method = PyRef::steal(PyObject_GetAttrString(type, "__bool__"));
    if (!method) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return false;
        PyErr_Clear();
        PyErr_Format(PyExc_TypeError, "object of type '%S' does not define a '__bool__' conversion", type);
        return false;
    }
    PyRef bound = PyRef::borrow(method.get());
    // Looking __bool__ up on the type gives an unbound attribute, so its descriptor slot binds it
    // to object, much as the interpreter does for special methods. An attribute without that slot
    // is called as it stands.
    auto descr_get = reinterpret_cast<descrgetfunc>(PyType_GetSlot(Py_TYPE(method.get()), Py_tp_descr_get));
    if (descr_get != nullptr) {
        bound = PyRef::steal(descr_get(method.get(), object, type));
        if (!bound) return false;
    }
    PyRef result = PyRef::steal(PyObject_CallNoArgs(bound.get()));
    if (!result) return false;
    // The test is by identity, so a __bool__ that returns the int 1 is refused.
    if (result.get() != Py_True && result.get() != Py_False) {
        set_type_refusal(result.get(), reinterpret_cast<PyObject*>(&PyBool_Type));
        return false;
    }
    out = result.get() == Py_True;
    return true;
}

}  // namespace

bool to_sample(PyObject* object, ArrayArgument<SampleView>& out) {
    return to_array_view(object, NPY_DOUBLE, out);
}

bool to_bool_sample(PyObject* object, ArrayArgument<BoolView>& out) {
    return to_array_view(object, NPY_BOOL, out);
}

bool to_count(PyObject* object, std::uint64_t& out) {
    if (PyLong_Check(object)) return unsigned_from_int(object, out);
    // A float has no __index__, so 3.0 fails here with TypeError instead of being truncated. True
    // is an int and has already left through the branch above as 1.
    PyRef index = PyRef::steal(PyNumber_Index(object));
    if (!index) return false;
    return unsigned_from_int(index.get(), out);
}

bool to_flag(PyObject* object, bool& out) {
    // A plain bool is settled before is_numpy_bool_type has to load NumPy's table. Truthiness is
    // not enough: 1 ends in "'int' object is not an instance of 'bool'".
    if (Py_IS_TYPE(object, &PyBool_Type)) {
        out = object == Py_True;
        return true;
    }
    PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(object));
    if (is_numpy_bool_type(type)) return flag_from_numpy_bool(object, type, out);
    set_type_refusal(object, reinterpret_cast<PyObject*>(&PyBool_Type));
    return false;
}

}  // namespace velmarquist::lib
