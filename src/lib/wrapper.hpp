// The one wrapper shape every function goes through:
//
//     def f(*args, **kwargs):
//         slots = sort_arguments(f.parameters, args, kwargs)      # TypeError
//         values = [convert(slot) for slot in slots]               # in parameter order;
//                                                                  # argument error rule
//         result = body(*values)                                   # ValueError / FatalInternalError
//                                                                  # (the GIL released around it
//                                                                  # for a ReleasedGil entry)
//         return to_python(result)
//
// The conversions follow from the body's parameter types: SampleView (float64
// array), BoolView (bool array), std::uint64_t (neighbour count), bool (flag).
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <tuple>
#include <utility>

#include "common/interrupt_poll.hpp"
#include "common/result.hpp"
#include "common/sample_view.hpp"
#include "lib/arguments.hpp"
#include "lib/conversions.hpp"
#include "lib/errors.hpp"
#include "lib/results.hpp"

namespace velmarquist::lib {

template <class T>
struct Conversion;

template <>
struct Conversion<SampleView> {
    using Holder = ArrayArgument<SampleView>;
    static bool convert(PyObject* object, Holder& out) { return to_sample(object, out); }
    static SampleView value(const Holder& holder) { return holder.view; }
};

template <>
struct Conversion<BoolView> {
    using Holder = ArrayArgument<BoolView>;
    static bool convert(PyObject* object, Holder& out) { return to_bool_sample(object, out); }
    static BoolView value(const Holder& holder) { return holder.view; }
};

template <>
struct Conversion<std::uint64_t> {
    using Holder = std::uint64_t;
    static bool convert(PyObject* object, Holder& out) { return to_count(object, out); }
    static std::uint64_t value(Holder holder) { return holder; }
};

template <>
struct Conversion<bool> {
    using Holder = bool;
    static bool convert(PyObject* object, Holder& out) { return to_flag(object, out); }
    static bool value(Holder holder) { return holder; }
};

// Converts slots[i] into std::get<i>(holders) in parameter order, stopping at the first failure.
template <class... Params, std::size_t... I>
bool convert_arguments(const ParameterList& parameters, PyObject* const* slots,
                       std::tuple<typename Conversion<Params>::Holder...>& holders, std::index_sequence<I...>) {
    bool converted = true;
    ((converted = converted && [&] {
          // An optional parameter left out keeps its holder's value-initialised default.
          if (slots[I] == nullptr) return true;
          if (Conversion<Params>::convert(slots[I], std::get<I>(holders))) return true;
          prefix_argument_error(parameters.names[I]);
          return false;
      }()),
     ...);
    return converted;
}

// How a body runs: HoldGil (velmarquist's functions keep the GIL for the whole call),
// or ReleasedGil (interrupts.hpp), in scope around the body alone.
struct HoldGil {};

template <class Gil, class R, class... Params>
PyObject* call_body(Result<R> (*body)(Params...), const ParameterList& parameters, PyObject* const* args,
                    Py_ssize_t nargs, PyObject* kwnames) {
    constexpr std::size_t count = sizeof...(Params);
    PyObject* slots[count];
    if (!sort_arguments(parameters, args, nargs, kwnames, slots)) return nullptr;

    // The holders keep the arrays referenced until the call returns, whatever the outcome.
    std::tuple<typename Conversion<Params>::Holder...> holders;
    if (!convert_arguments<Params...>(parameters, slots, holders, std::index_sequence_for<Params...>{})) {
        return nullptr;
    }
    // The body runs on this thread with the GIL held, so its long loops may poll for
    // signals here (interrupts.hpp).
    const PollingThread polling;
    Result<R> result = [&] {
        [[maybe_unused]] const Gil gil;
        return std::apply([&](const auto&... holder) { return body(Conversion<Params>::value(holder)...); }, holders);
    }();
    if (!result) {
        PyErr_SetString(PyExc_ValueError, result.error().c_str());
        return nullptr;
    }
    return to_python(std::move(result).value());
}

template <class Body>
struct Arity;

template <class R, class... Params>
struct Arity<Result<R> (*)(Params...)> {
    static constexpr std::size_t value = sizeof...(Params);
};

// The fast-call entry of one function: self is always null (METH_STATIC).
template <auto Body, const ParameterList& Parameters, class Gil = HoldGil>
PyObject* entry(PyObject* /*self*/, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static_assert(Parameters.count == Arity<decltype(Body)>::value,
                  "the parameter names of a function must be as many as its body's parameters");
    return guarded([&] { return call_body<Gil>(Body, Parameters, args, nargs, kwnames); });
}

}  // namespace velmarquist::lib
