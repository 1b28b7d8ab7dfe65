// The extension module velmarquist_tools._native, private to the analysis layer.
//
//     from velmarquist_tools import _native
//     _native.__all__ == ['entropy', 'mutual_info', 'conditional_mutual_info',
//                         'mutual_info_surrogates', 'conditional_mutual_info_surrogates',
//                         'joint_mutual_info_surrogates', 'nearest_rows', 'shuffled_orders']
//     _native.workers  == the threads of its pool (int)
//
// The execution step starts the module's own worker pool, one thread for each core the
// process may run on (pool/available_cores.hpp), and installs the interrupt poller.
// The pool is this module's alone: velmarquist's pool of 4 is another. A second
// execution in the same process fails with FatalInternalError because the pool exists.
#include <Python.h>

#include "lib/errors.hpp"
#include "lib/interrupts.hpp"
#include "lib/py_ref.hpp"
#include "pool/available_cores.hpp"
#include "pool/worker_pool.hpp"
#include "tools_native/function_table.hpp"

namespace velmarquist::tools_native {
namespace {

using lib::checked;
using lib::PyRef;

void add_functions(PyObject* module) {
    PyRef all = checked(PyList_New(0));
    PyRef module_name = checked(PyModule_GetNameObject(module));
    for (PyMethodDef* record = functions(); record->ml_name != nullptr; ++record) {
        PyRef function = checked(PyCMethod_New(record, module, module_name.get(), nullptr));
        PyRef name = checked(PyUnicode_FromString(record->ml_name));
        if (PyList_Append(all.get(), name.get()) != 0) lib::throw_python_error();
        if (PyObject_SetAttr(module, name.get(), function.get()) != 0) lib::throw_python_error();
    }
    if (PyObject_SetAttrString(module, "__all__", all.get()) != 0) lib::throw_python_error();
}

int exec_module(PyObject* module) {
    return lib::guarded_status([&] {
        const unsigned workers = pool::available_cores();
        pool::configure_global_pool(workers);
        add_functions(module);
        PyRef count = checked(PyLong_FromUnsignedLong(workers));
        if (PyObject_SetAttrString(module, "workers", count.get()) != 0) lib::throw_python_error();
        lib::install_interrupt_poller();
    });
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
    {0, nullptr},
};

PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "velmarquist_tools._native",
    "The native estimators of velmarquist_tools over samples of several columns (private).",
    0,
    nullptr,
    module_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace
}  // namespace velmarquist::tools_native

PyMODINIT_FUNC PyInit__native(void) { return PyModuleDef_Init(&velmarquist::tools_native::module_definition); }
