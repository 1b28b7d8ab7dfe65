// The function records of velmarquist_tools._native.
#include "tools_native/function_table.hpp"

#include <cstddef>
#include <iterator>

#include "lib/interrupts.hpp"
#include "lib/wrapper.hpp"
#include "tools_native/bodies.hpp"

namespace velmarquist::tools_native {
namespace {

using lib::ParameterList;

// METH_FASTCALL | METH_KEYWORDS | METH_STATIC, as velmarquist's own records.
constexpr int kFlags = METH_FASTCALL | METH_KEYWORDS | METH_STATIC;

using FastCallEntry = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);
// The interpreter chooses the call signature from the record's flags, not from this pointer's
// type, so kFlags and FastCallEntry must change together. The step through void (*)(void) is the
// form compilers accept for casts between unlike function types without a warning.
PyCFunction as_method(FastCallEntry function) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(function));
}

// local and workers may be left out: local=False, workers=0.
constexpr std::size_t kOptional = 2;
// Names stand in the order of the body's parameters and of the text signature in the record; a
// change to one has to be made in all three.
constexpr const char* kEntropy[] = {"x", "k", "local", "workers"};
constexpr const char* kMutualInfo[] = {"x", "y", "k", "local", "workers"};
// Six names with two optional, so x, y, z and k must be given.
constexpr const char* kConditional[] = {"x", "y", "z", "k", "local", "workers"};

// The surrogate batches and the local surrogates' neighbourhoods: workers may be left out.
constexpr const char* kMutualInfoSurrogates[] = {"x", "y", "orders", "k", "workers"};
constexpr const char* kConditionalSurrogates[] = {"x", "y", "z", "orders", "k", "workers"};
// The order here differs from the other batches: pairs stands between orders and k, as in the
// body.
constexpr const char* kJointSurrogates[] = {"columns", "orders", "pairs", "k", "workers"};
constexpr const char* kNearestRows[] = {"z", "k", "workers"};
// out is a required argument although the function returns None: it is the array the rows are
// written to.
constexpr const char* kShuffledOrders[] = {"generators", "counts", "block_length", "out", "workers"};

// The length is deduced from the array, so adding a name needs no count to be updated. Optional
// parameters are counted from the end of the list, which is why local and workers stand last.
template <std::size_t N>
constexpr ParameterList parameters(const char* function, const char* const (&names)[N], std::size_t optional = kOptional) {
    return {function, names, std::size(names), optional};
}

// These lists are objects at namespace scope because released_entry takes them as reference
// template arguments, which need static storage.
constexpr ParameterList kEntropyParameters = parameters("entropy", kEntropy);
constexpr ParameterList kMutualInfoParameters = parameters("mutual_info", kMutualInfo);
constexpr ParameterList kConditionalParameters = parameters("conditional_mutual_info", kConditional);
// The 1 is needed for a list without local: with the default of 2, k would count as optional too.
constexpr ParameterList kMutualInfoSurrogatesParameters =
    parameters("mutual_info_surrogates", kMutualInfoSurrogates, 1);
constexpr ParameterList kConditionalSurrogatesParameters =
    parameters("conditional_mutual_info_surrogates", kConditionalSurrogates, 1);
constexpr ParameterList kJointSurrogatesParameters = parameters("joint_mutual_info_surrogates", kJointSurrogates, 1);
// Three names with one optional: z and k are required.
constexpr ParameterList kNearestRowsParameters = parameters("nearest_rows", kNearestRows, 1);
constexpr ParameterList kShuffledOrdersParameters = parameters("shuffled_orders", kShuffledOrders, 1);

// Each pair of body and parameter list instantiates an entry of its own, so nothing has to be
// looked up at call time. With ReleasedGil the body runs without the GIL and must take it before
// touching a Python object, as text_of in bodies.cpp does.
template <auto Body, const ParameterList& Parameters>
PyCFunction released_entry() {
    return as_method(lib::entry<Body, Parameters, lib::ReleasedGil>);
}

// The order of the records is the order of __all__, which the module builds by walking this array.
// In each docstring the first line up to "--" and a blank line is what Python reads as the text
// signature, so its defaults are kept in step with the optional counts by hand. The null record
// ends the walk and must stay last.
PyMethodDef records[] = {
    {"entropy", released_entry<&entropy, kEntropyParameters>(), kFlags,
     "entropy(x, k, local=False, workers=0)\n--\n\n"
     "Kozachenko-Leonenko entropy of x, an (n,) or (n, d) float64 array, in nats,\n"
     "under the maximum norm; with local, the n per-sample terms. Not clamped."},
    {"mutual_info", released_entry<&mutual_info, kMutualInfoParameters>(), kFlags,
     "mutual_info(x, y, k, local=False, workers=0)\n--\n\n"
     "KSG estimate (first algorithm, maximum norm) of I(X;Y) in nats, x and y of n rows\n"
     "each; with local, the n per-sample terms. The raw estimate: never clamped."},
    {"conditional_mutual_info", released_entry<&conditional_mutual_info, kConditionalParameters>(), kFlags,
     "conditional_mutual_info(x, y, z, k, local=False, workers=0)\n--\n\n"
     "KSG estimate of I(X;Y|Z) in nats, x, y and z of n rows each; with local, the n\n"
     "per-sample terms. The raw estimate: never clamped."},
    {"mutual_info_surrogates", released_entry<&mutual_info_surrogates, kMutualInfoSurrogatesParameters>(), kFlags,
     "mutual_info_surrogates(x, y, orders, k, workers=0)\n--\n\n"
     "mutual_info(x[order], y, k) for each row order of orders, a (b, n) int64 array:\n"
     "the b raw estimates, one thread each, spread over at most `workers` threads."},
    {"conditional_mutual_info_surrogates",
     released_entry<&conditional_mutual_info_surrogates, kConditionalSurrogatesParameters>(), kFlags,
     "conditional_mutual_info_surrogates(x, y, z, orders, k, workers=0)\n--\n\n"
     "conditional_mutual_info(x[order], y, z, k) for each row order of orders, a (b, n)\n"
     "int64 array: the b raw estimates, one thread each, on at most `workers` threads."},
    {"joint_mutual_info_surrogates", released_entry<&joint_mutual_info_surrogates, kJointSurrogatesParameters>(), kFlags,
     "joint_mutual_info_surrogates(columns, orders, pairs, k, workers=0)\n--\n\n"
     "For each draw d of orders (m rows per draw, row d * m + c the order of column c of\n"
     "columns, an (n, m) float64 array) and each pair (i, j) of pairs, a (p, 2) int64 array:\n"
     "mutual_info of column i and column j, each reordered by its own order of the draw.\n"
     "The b * p raw estimates, draw-major, one thread each, on at most `workers` threads."},
    {"nearest_rows", released_entry<&nearest_rows, kNearestRowsParameters>(), kFlags,
     "nearest_rows(z, k, workers=0)\n--\n\n"
     "Row i: i itself, then the k rows of z (an (n,) or (n, d) float64 array) nearest to\n"
     "row i under the maximum norm, by distance and, among equal distances, by index.\n"
     "An (n, k + 1) int64 array; exact."},
    {"shuffled_orders", released_entry<&shuffled_orders, kShuffledOrdersParameters>(), kFlags,
     "shuffled_orders(generators, counts, block_length, out, workers=0)\n--\n\n"
     "Fills out, a (b, n) int64 array, with counts[j] orders of n rows from each Generator\n"
     "generators[j] in turn: the blocks of block_length rows (the last may be shorter) in\n"
     "the order of generators[j].permutation(blocks), so with block_length 1 exactly\n"
     "generators[j].permutation(n). Each generator is drawn on one thread, its lock held."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// Hands out the array itself, not a copy, because the function objects made from it go on pointing
// at its records.
PyMethodDef* functions() { return records; }

}  // namespace velmarquist::tools_native
