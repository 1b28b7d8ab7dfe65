// NeighbourTable to an int64 ndarray (row_table.hpp).
#include "lib/numpy_headers.hpp"

#include "tools_native/row_table.hpp"

#include <cstdint>
#include <cstring>

#include "common/internal_error.hpp"
#include "lib/errors.hpp"
#include "lib/numpy_api.hpp"
#include "lib/py_ref.hpp"

namespace velmarquist::tools_native {

PyObject* to_python(NeighbourTable&& result) {
    lib::ensure_numpy_table();
    const info::RowTable& table = result.table;
    npy_intp shape[2] = {static_cast<npy_intp>(table.rows), static_cast<npy_intp>(table.width)};
    PyArray_Descr* descr = PyArray_DescrFromType(NPY_INT64);
    if (descr == nullptr) VELMARQUIST_FAIL("Failed to create the result array: " + lib::take_pending_exception_description());
    // NewFromDescr steals the descriptor reference, also when it fails.
    lib::PyRef array = lib::PyRef::steal(PyArray_NewFromDescr(&PyArray_Type, descr, 2, shape, nullptr, nullptr, 0, nullptr));
    if (!array) VELMARQUIST_FAIL("Failed to create the result array: " + lib::take_pending_exception_description());
    static_assert(sizeof(std::int64_t) == sizeof(std::uint64_t));
    // Row indexes are below 2^36 (the index's capacity), so the bits are the same as int64.
    std::memcpy(PyArray_DATA(reinterpret_cast<PyArrayObject*>(array.get())), table.items.get(),
                table.rows * table.width * sizeof(std::uint64_t));
    return array.release();
}

}  // namespace velmarquist::tools_native
