// The Python object that owns a DoubleBuffer handed to NumPy (buffer_owner.hpp).
#include "lib/buffer_owner.hpp"

#include <string>

#include "common/internal_error.hpp"
#include "lib/errors.hpp"
#include "lib/gil_once.hpp"

namespace velmarquist::lib {
namespace {

// Moves a C++ allocation under Python's reference counting. make_buffer_owner wraps the storage in
// an instance of a heap type built on first use, and that type's dealloc slot deletes the storage
// when the last reference goes. The storage has one owner at a time, first the local buffer and
// then the object.
constexpr const char* kOwnerFailure = "Failed to create slice container";

struct BufferOwnerObject {
    PyObject_HEAD
    double* data;
};

void buffer_owner_dealloc(PyObject* self) {
    auto* owner = reinterpret_cast<BufferOwnerObject*>(self);
    delete[] owner->data;
    owner->data = nullptr;
    // The type is read before free_slot returns the instance's memory, since Py_TYPE(self) is not
    // usable afterwards.
    PyTypeObject* type = Py_TYPE(self);
    auto free_slot = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
    free_slot(self);
    Py_DECREF(type);  // instances of heap types hold a reference to their type
}

PyType_Slot buffer_owner_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(buffer_owner_dealloc)},
    {Py_tp_doc, const_cast<char*>("Owns the data of an array returned by velmarquist.info.kl_s.")},
    {0, nullptr},
};

PyType_Spec buffer_owner_spec = {
    "velmarquist.BufferOwner",
    static_cast<int>(sizeof(BufferOwnerObject)),
    0,
    Py_TPFLAGS_DEFAULT,
    buffer_owner_slots,
};

GilSafeOnce<PyObject*> buffer_owner_type_once;

}  // namespace

PyRef make_buffer_owner(DoubleBuffer&& buffer) {
    // Taking the storage into a local first means that either failure below frees it during
    // unwinding.
    DoubleBuffer owned = std::move(buffer);
    PyObject* type = buffer_owner_type_once.get([] {
        PyObject* created = PyType_FromSpec(&buffer_owner_spec);
        if (created == nullptr) VELMARQUIST_FAIL(std::string(kOwnerFailure) + ": " + take_pending_exception_description());
        return created;
    });
    auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(reinterpret_cast<PyTypeObject*>(type), Py_tp_alloc));
    PyObject* object = alloc(reinterpret_cast<PyTypeObject*>(type), 0);
    if (object == nullptr) VELMARQUIST_FAIL(std::string(kOwnerFailure) + ": " + take_pending_exception_description());
    // The local gives up the storage only once alloc has succeeded; from here the dealloc slot
    // deletes it.
    reinterpret_cast<BufferOwnerObject*>(object)->data = owned.data.release();
    return PyRef::steal(object);
}

}  // namespace velmarquist::lib
