// The `generators` argument of _native.shuffled_orders: NumPy Generators, drawn from
// natively through their bit generators while the GIL is released.
//
//     BitSources  generators: a sequence of numpy.random.Generator, no bit generator twice;
//                 each one's bit_generator.capsule (a PyCapsule "BitGenerator" holding
//                 its bitgen_t) gives the state and the draws, and its bit_generator.lock
//                 is held from the conversion until the call returns, so no other thread
//                 draws from it meanwhile. TypeError for a non-sequence or an entry
//                 without such a bit generator ("expected a sequence of numpy.random.Generator",
//                 "entry <j> is not a numpy.random.Generator (got '<type>')"), ValueError
//                 "generators[<j>] has the bit generator of generators[<i>]"
#pragma once

#include <Python.h>

#include <span>
#include <utility>
#include <vector>

#include "info/shuffled_orders.hpp"
#include "lib/py_ref.hpp"
#include "lib/wrapper.hpp"

namespace velmarquist::tools_native {

struct BitSources {
    std::span<const info::BitSource> sources;
};

// A bit generator's lock, held while this lives; the bit generator and its capsule are
// kept referenced as long, so the state the draws advance stays where it is.
class HeldGenerator {
public:
    HeldGenerator(lib::PyRef bit_generator, lib::PyRef capsule, lib::PyRef lock) noexcept
        : bit_generator_(std::move(bit_generator)), capsule_(std::move(capsule)), lock_(std::move(lock)) {}
    HeldGenerator(HeldGenerator&&) noexcept = default;
    HeldGenerator& operator=(HeldGenerator&&) = delete;
    ~HeldGenerator();

private:
    lib::PyRef bit_generator_;
    lib::PyRef capsule_;
    lib::PyRef lock_;  // acquired; empty once moved from
};

struct BitSourcesArgument {
    std::vector<HeldGenerator> held;
    std::vector<info::BitSource> sources;
};

bool to_bit_sources(PyObject* object, BitSourcesArgument& out);

}  // namespace velmarquist::tools_native

namespace velmarquist::lib {

template <>
struct Conversion<tools_native::BitSources> {
    using Holder = tools_native::BitSourcesArgument;
    static bool convert(PyObject* object, Holder& out) { return tools_native::to_bit_sources(object, out); }
    static tools_native::BitSources value(const Holder& holder) { return {holder.sources}; }
};

}  // namespace velmarquist::lib
