// The argument types of velmarquist_tools._native and their conversions.
//
//     SampleColumns   x, y, z: a float64 ndarray (or subclass) of shape (n,) or (n, d),
//                     any strides, read in place (no copy): column j is the view of
//                     a[:, j]; TypeError for another type or dtype; any other number
//                     of dimensions is kept (ndim) for the body to refuse
//     NeighbourCount  k: an int, or anything with __index__; any value is kept
//                     (negative and huge ones too) for the body to check against n
//     WorkerCount     workers: an int >= 0 (0: every worker); ValueError when negative
//     Orders          orders: an int64 ndarray of shape (b, n), any strides, read in place:
//                     row t is an order of x's rows; TypeError for another type, dtype or
//                     number of dimensions
//     DrawCounts      counts: a sequence of ints >= 0; TypeError for another type,
//                     OverflowError for a negative or huge entry
//     OrdersOutput    out: a writeable C-contiguous int64 ndarray of shape (b, n), filled
//                     in place; TypeError for another type, dtype, layout or number of
//                     dimensions
//
// The `local` flag is velmarquist's flag conversion (conversions.hpp).
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "info/multivariate.hpp"
#include "info/surrogate_batch.hpp"
#include "lib/py_ref.hpp"
#include "lib/wrapper.hpp"

namespace velmarquist::tools_native {

struct SampleColumns {
    info::Columns columns;
    int ndim;
    std::size_t rows;
};

struct NeighbourCount {
    std::int64_t value;
    bool overflow;        // beyond int64: only `object` says what it was
    PyObject* object;     // borrowed from the call's holder
};

struct WorkerCount {
    unsigned value;
};

struct Orders {
    info::RowOrders rows;
};

struct DrawCounts {
    std::span<const std::size_t> counts;
};

struct OrdersOutput {
    std::int64_t* data;
    std::size_t count;   // orders (rows of out)
    std::size_t length;  // entries per order
};

struct CountsArgument {
    std::vector<std::size_t> counts;
};

struct OutputArgument {
    lib::PyRef array;
    OrdersOutput view{};
};

struct ColumnsArgument {
    lib::PyRef array;
    std::vector<SampleView> columns;
    int ndim = 0;
    std::size_t rows = 0;
};

struct CountArgument {
    lib::PyRef object;
    std::int64_t value = 0;
    bool overflow = false;
};

struct OrdersArgument {
    lib::PyRef array;
    info::RowOrders rows;
};

bool to_columns(PyObject* object, ColumnsArgument& out);
bool to_orders(PyObject* object, OrdersArgument& out);
bool to_draw_counts(PyObject* object, CountsArgument& out);
bool to_orders_output(PyObject* object, OutputArgument& out);
bool to_neighbour_count(PyObject* object, CountArgument& out);
bool to_worker_count(PyObject* object, unsigned& out);

}  // namespace velmarquist::tools_native

namespace velmarquist::lib {

template <>
struct Conversion<tools_native::SampleColumns> {
    using Holder = tools_native::ColumnsArgument;
    static bool convert(PyObject* object, Holder& out) { return tools_native::to_columns(object, out); }
    static tools_native::SampleColumns value(const Holder& holder) {
        return {info::Columns(holder.columns), holder.ndim, holder.rows};
    }
};

template <>
struct Conversion<tools_native::NeighbourCount> {
    using Holder = tools_native::CountArgument;
    static bool convert(PyObject* object, Holder& out) { return tools_native::to_neighbour_count(object, out); }
    static tools_native::NeighbourCount value(const Holder& holder) {
        return {holder.value, holder.overflow, holder.object.get()};
    }
};

template <>
struct Conversion<tools_native::WorkerCount> {
    using Holder = unsigned;
    static bool convert(PyObject* object, Holder& out) { return tools_native::to_worker_count(object, out); }
    static tools_native::WorkerCount value(Holder holder) { return {holder}; }
};

template <>
struct Conversion<tools_native::Orders> {
    using Holder = tools_native::OrdersArgument;
    static bool convert(PyObject* object, Holder& out) { return tools_native::to_orders(object, out); }
    static tools_native::Orders value(const Holder& holder) { return {holder.rows}; }
};

template <>
struct Conversion<tools_native::DrawCounts> {
    using Holder = tools_native::CountsArgument;
    static bool convert(PyObject* object, Holder& out) { return tools_native::to_draw_counts(object, out); }
    static tools_native::DrawCounts value(const Holder& holder) { return {holder.counts}; }
};

template <>
struct Conversion<tools_native::OrdersOutput> {
    using Holder = tools_native::OutputArgument;
    static bool convert(PyObject* object, Holder& out) { return tools_native::to_orders_output(object, out); }
    static tools_native::OrdersOutput value(const Holder& holder) { return holder.view; }
};

}  // namespace velmarquist::lib
