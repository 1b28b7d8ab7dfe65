// One row per Python function: its record (name, entry, flags, text signature
// and docstring) beside the parameter description its wrapper sorts against.
#include "lib/function_table.hpp"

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

constexpr ParameterList kPearsonCorr{"pearson_corr", kXY, 2};
constexpr ParameterList kSpearmanCorr{"spearman_corr", kXY, 2};
constexpr ParameterList kPhiCoef{"phi_coef", kXY, 2};
constexpr ParameterList kKsgMi{"ksg_mi", kXYKNormalize, 4};
constexpr ParameterList kKsgCmi{"ksg_cmi", kXYZKNormalize, 5};
constexpr ParameterList kKsgIi{"ksg_ii", kXYZKNormalize, 5};
constexpr ParameterList kKlH{"kl_h", kXK, 2};
constexpr ParameterList kKlS{"kl_s", kXK, 2};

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
