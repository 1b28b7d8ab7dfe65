// The extension module velmarquist: its definition and execution step.
//
//     import velmarquist
//     velmarquist.__all__          == ['stats', 'info']
//     velmarquist.stats.__all__    == ['pearson_corr', 'spearman_corr', 'phi_coef']
//     velmarquist.info.__all__     == the estimators, in registration order
//
// The execution step starts the process-wide worker pool (4 threads) before it
// builds the submodules; a second execution in the same process (a re-import,
// another interpreter) fails with FatalInternalError because the pool exists.
#include <Python.h>

#include <string>

#include "common/internal_error.hpp"
#include "pool/worker_pool.hpp"
#include "lib/errors.hpp"
#include "lib/function_table.hpp"
#include "lib/interrupts.hpp"
#include "lib/py_ref.hpp"

namespace velmarquist::lib {
namespace {

constexpr unsigned kWorkerThreads = 4;
constexpr const char* kAppendFailure = "could not append __name__ to __all__";

// The add rule: append name to module.__all__ (creating the list when it is
// missing) and set the attribute.
void add_to_module(PyObject* module, PyObject* name, PyObject* value) {
    PyRef all = PyRef::steal(PyObject_GetAttrString(module, "__all__"));
    if (!all) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw_python_error();
        PyErr_Clear();
        all = checked(PyList_New(0));
        if (PyObject_SetAttrString(module, "__all__", all.get()) != 0) throw_python_error();
    } else if (!PyList_Check(all.get())) {
        set_type_refusal(all.get(), reinterpret_cast<PyObject*>(&PyList_Type));
        throw_python_error();
    }
    if (PyList_Append(all.get(), name) != 0) {
        PyErr_Clear();
        VELMARQUIST_FAIL(kAppendFailure);
    }
    if (PyObject_SetAttr(module, name, value) != 0) throw_python_error();
}

PyRef name_of_function(PyObject* function) {
    PyRef name = checked(PyObject_GetAttrString(function, "__name__"));
    if (!PyUnicode_Check(name.get())) {
        set_type_refusal(name.get(), reinterpret_cast<PyObject*>(&PyUnicode_Type));
        throw_python_error();
    }
    return name;
}

// The part of the submodule's __name__ after its last '.'.
PyRef short_name_of_module(PyObject* submodule) {
    PyRef name = checked(PyModule_GetNameObject(submodule));
    PyRef dot = checked(PyUnicode_FromString("."));
    PyRef parts = checked(PyUnicode_RSplit(name.get(), dot.get(), 1));
    const Py_ssize_t count = PyList_Size(parts.get());
    return PyRef::borrow(PyList_GetItem(parts.get(), count - 1));
}

void add_submodule(PyObject* module, const char* name, PyMethodDef* records) {
    PyRef submodule_name = checked(PyUnicode_FromString(name));
    PyRef submodule = checked(PyModule_NewObject(submodule_name.get()));
    for (PyMethodDef* record = records; record->ml_name != nullptr; ++record) {
        PyRef module_name = checked(PyModule_GetNameObject(submodule.get()));
        PyRef function = checked(PyCMethod_New(record, submodule.get(), module_name.get(), nullptr));
        PyRef function_name = name_of_function(function.get());
        add_to_module(submodule.get(), function_name.get(), function.get());
    }
    PyRef short_name = short_name_of_module(submodule.get());
    add_to_module(module, short_name.get(), submodule.get());
}

int exec_module(PyObject* module) {
    return guarded_status([&] {
        if (!PyModule_Check(module)) {
            set_type_refusal(module, reinterpret_cast<PyObject*>(&PyModule_Type));
            throw_python_error();
        }
        pool::configure_global_pool(kWorkerThreads);
        add_submodule(module, "stats", stats_functions());
        add_submodule(module, "info", info_functions());
        install_interrupt_poller();
    });
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
    {0, nullptr},
};

PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "velmarquist",
    "",
    0,
    nullptr,
    module_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace
}  // namespace velmarquist::lib

PyMODINIT_FUNC PyInit_velmarquist(void) { return PyModuleDef_Init(&velmarquist::lib::module_definition); }
