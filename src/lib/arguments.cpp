// Sorting a fast call's arguments into parameter slots (arguments.hpp).
#include "lib/arguments.hpp"

#include <cstring>
#include <string>

namespace velmarquist::lib {
namespace {

// Finds the parameter named by the keyword, comparing UTF-8 bytes exactly;
// count when nothing matches (or the name is not valid UTF-8).
std::size_t find_parameter(const ParameterList& parameters, PyObject* keyword) {
    // The UTF-8 bytes are cached inside the keyword object, so nothing is freed here and the
    // pointer is good for as long as the keyword lives.
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(keyword, &size);
    if (utf8 == nullptr) {
        // A name with a lone surrogate cannot be encoded. Dropping that error lets the caller
        // report an unexpected keyword instead.
        PyErr_Clear();
        return parameters.count;
    }
    for (std::size_t i = 0; i < parameters.count; ++i) {
        const char* name = parameters.names[i];
        // The lengths must agree before memcmp runs, which keeps it from reading past the end of a
        // shorter name.
        if (std::strlen(name) == static_cast<std::size_t>(size) && std::memcmp(name, utf8, static_cast<std::size_t>(size)) == 0) {
            return i;
        }
    }
    return parameters.count;
}

// 'a'; 'a' and 'b'; 'a', 'b', and 'c' -- the joining CPython uses.
std::string quoted_list(const ParameterList& parameters, PyObject** slots, std::size_t missing) {
    std::string text;
    std::size_t written = 0;
    for (std::size_t i = 0; i < parameters.count - parameters.optional; ++i) {
        if (slots[i] != nullptr) continue;
        if (written > 0) {
            // With three names missing, the second is preceded by "," and a space, the third by ",
            // and" and a space. With two, only " and " goes between them.
            if (missing > 2) text += ",";
            if (written == missing - 1) text += " and";
            text += " ";
        }
        text += "'";
        text += parameters.names[i];
        text += "'";
        ++written;
    }
    return text;
}

}  // namespace

// Positional arguments are placed first, then keywords, and only then are gaps counted, so the
// first problem met in that order is the one reported. The slots array needs room for
// parameters.count entries, and after a failure it may be partly filled.
bool sort_arguments(const ParameterList& parameters, PyObject* const* args, Py_ssize_t nargs,
                    PyObject* kwnames, PyObject** slots) {
    const auto positional = static_cast<std::size_t>(nargs);
    if (positional > parameters.count) {
        if (parameters.optional == 0) {
            PyErr_Format(PyExc_TypeError, "%s() takes %zu positional arguments but %zd were given",
                         parameters.function, parameters.count, nargs);
        } else {
            PyErr_Format(PyExc_TypeError, "%s() takes from %zu to %zu positional arguments but %zd were given",
                         parameters.function, parameters.count - parameters.optional, parameters.count, nargs);
        }
        return false;
    }
    // Every slot is written, because the duplicate and missing checks below both read null as "not
    // given yet".
    for (std::size_t i = 0; i < parameters.count; ++i) slots[i] = i < positional ? args[i] : nullptr;

    const Py_ssize_t keywords = kwnames == nullptr ? 0 : PyTuple_Size(kwnames);
    for (Py_ssize_t j = 0; j < keywords; ++j) {
        PyObject* keyword = PyTuple_GetItem(kwnames, j);
        const std::size_t slot = find_parameter(parameters, keyword);
        if (slot == parameters.count) {
            PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", parameters.function, keyword);
            return false;
        }
        // Catches a parameter given by position and again by keyword: in f(1, x=2) with x first,
        // slot 0 already holds args[0].
        if (slots[slot] != nullptr) {
            PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", parameters.function,
                         parameters.names[slot]);
            return false;
        }
        // Keyword values follow the positional ones in args, in kwnames order: with nargs 2, the
        // first keyword's value is args[2].
        slots[slot] = args[nargs + j];
    }

    std::size_t missing = 0;
    for (std::size_t i = 0; i < parameters.count - parameters.optional; ++i) missing += slots[i] == nullptr ? 1 : 0;
    if (missing > 0) {
        const std::string list = quoted_list(parameters, slots, missing);
        PyErr_Format(PyExc_TypeError, "%s() missing %zu required positional argument%s: %s", parameters.function,
                     missing, missing == 1 ? "" : "s", list.c_str());
        return false;
    }
    return true;
}

}  // namespace velmarquist::lib
