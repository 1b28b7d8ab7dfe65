// The function records of the two submodules.
#include "lib/function_table.hpp"

#include <cstddef>
#include <iterator>

#include "info/entropy.hpp"
#include "info/ksg.hpp"
#include "lib/wrapper.hpp"
#include "stats/stats.hpp"

namespace velmarquist::lib {
namespace {

// METH_FASTCALL | METH_KEYWORDS | METH_STATIC: the entry gets a null self and
// __self__ reads None, although each function is created with its submodule as self.
constexpr int kFlags = METH_FASTCALL | METH_KEYWORDS | METH_STATIC;
static_assert(kFlags == 0xA2);

// The fast-call-with-keywords signature is not in the limited API; records store
// the entry as a plain PyCFunction, and the flags tell the interpreter its real type.
using FastCallEntry = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);
PyCFunction as_method(FastCallEntry function) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(function));
}

constexpr const char* kXY[] = {"x", "y"};
constexpr const char* kXK[] = {"x", "k"};
constexpr const char* kXYKNormalize[] = {"x", "y", "k", "normalize"};
constexpr const char* kXYZKNormalize[] = {"x", "y", "z", "k", "normalize"};

// The count is the names' own: entry<> checks it against its body's arity.
template <std::size_t N>
constexpr ParameterList parameters(const char* function, const char* const (&names)[N]) {
    return {function, names, std::size(names)};
}

constexpr ParameterList kPearsonCorr = parameters("pearson_corr", kXY);
constexpr ParameterList kSpearmanCorr = parameters("spearman_corr", kXY);
constexpr ParameterList kPhiCoef = parameters("phi_coef", kXY);
constexpr ParameterList kKsgMi = parameters("ksg_mi", kXYKNormalize);
constexpr ParameterList kKsgCmi = parameters("ksg_cmi", kXYZKNormalize);
constexpr ParameterList kKsgIi = parameters("ksg_ii", kXYZKNormalize);
constexpr ParameterList kKlH = parameters("kl_h", kXK);
constexpr ParameterList kKlS = parameters("kl_s", kXK);

PyMethodDef stats_records[] = {
    {"pearson_corr", as_method(entry<&stats::pearson_corr, kPearsonCorr>), kFlags,
     "pearson_corr(x, y)\n--\n\nPython-usable scripts"},
    {"spearman_corr", as_method(entry<&stats::spearman_corr, kSpearmanCorr>), kFlags, "spearman_corr(x, y)\n--\n\n"},
    {"phi_coef", as_method(entry<&stats::phi_coef, kPhiCoef>), kFlags, "phi_coef(x, y)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyMethodDef info_records[] = {
    {"ksg_mi", as_method(entry<&info::ksg_mi, kKsgMi>), kFlags, "ksg_mi(x, y, k, normalize)\n--\n\n"},
    {"ksg_cmi", as_method(entry<&info::ksg_cmi, kKsgCmi>), kFlags, "ksg_cmi(x, y, z, k, normalize)\n--\n\n"},
    {"ksg_ii", as_method(entry<&info::ksg_ii, kKsgIi>), kFlags, "ksg_ii(x, y, z, k, normalize)\n--\n\n"},
    {"kl_h", as_method(entry<&info::kl_h, kKlH>), kFlags, "kl_h(x, k)\n--\n\nPython-usable scripts"},
    {"kl_s", as_method(entry<&info::kl_s, kKlS>), kFlags, "kl_s(x, k)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyMethodDef* stats_functions() { return stats_records; }
PyMethodDef* info_functions() { return info_records; }

}  // namespace velmarquist::lib
