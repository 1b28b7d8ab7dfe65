// Generators to the bit sources of bit_sources.hpp.
#include "tools_native/bit_sources.hpp"

#include <numpy/random/bitgen.h>

#include <string>

#include "lib/errors.hpp"

namespace velmarquist::tools_native {
namespace {

using lib::PyRef;

// PyCapsule_GetPointer compares this with the name stored in the capsule and fails on a mismatch,
// so a capsule of another kind is refused before its pointer is read as a bitgen_t.
constexpr const char* kCapsuleName = "BitGenerator";

bool refuse_entry(std::size_t j, PyObject* entry) {
    const std::string type = lib::qualified_name(reinterpret_cast<PyObject*>(Py_TYPE(entry)));
    PyErr_Format(PyExc_TypeError, "entry %zu is not a numpy.random.Generator (got '%s')", j, type.c_str());
    return false;
}

}  // namespace

HeldGenerator::~HeldGenerator() {
    // A moved-from holder has an empty lock, so moving holders between vectors releases nothing;
    // only the last owner does.
    if (!lock_) return;
    // The call may be failing: its exception waits while the lock is let go.
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    PyRef released = PyRef::steal(PyObject_CallMethod(lock_.get(), "release", nullptr));
    // A destructor cannot raise, so an error from release itself is dropped.
    if (!released) PyErr_Clear();
    PyErr_Restore(type, value, traceback);
}

// Works in two passes: the first collects the bit generators and finds duplicates with no lock
// taken, the second acquires the locks. If the second fails midway, the locks already taken sit in
// out.held and are released when out is destroyed.
bool to_bit_sources(PyObject* object, BitSourcesArgument& out) {
    const Py_ssize_t size = PySequence_Check(object) ? PySequence_Size(object) : -1;
    if (size < 0) {
        PyErr_Clear();
        PyErr_SetString(PyExc_TypeError, "expected a sequence of numpy.random.Generator");
        return false;
    }
    std::vector<PyRef> entries;
    std::vector<PyRef> bit_generators;
    for (Py_ssize_t j = 0; j < size; ++j) {
        PyRef entry = PyRef::steal(PySequence_GetItem(object, j));
        if (!entry) return false;
        PyRef bit_generator = PyRef::steal(PyObject_GetAttrString(entry.get(), "bit_generator"));
        if (!bit_generator) {
            PyErr_Clear();
            return refuse_entry(static_cast<std::size_t>(j), entry.get());
        }
        // Kept so that the second pass can still name the type of an entry it refuses.
        entries.push_back(std::move(entry));
        for (std::size_t i = 0; i < bit_generators.size(); ++i) {
            // Compares identity, so two distinct Generators wrapping one bit generator are caught
            // too.
            if (bit_generators[i].get() == bit_generator.get()) {
                // Two tasks would draw from one state at once (and its lock be taken twice).
                PyErr_Format(PyExc_ValueError, "generators[%zd] has the bit generator of generators[%zu]", j, i);
                return false;
            }
        }
        bit_generators.push_back(std::move(bit_generator));
    }
    // Room is made before any lock is taken: an allocation failing between acquire and
    // emplace_back would leave a lock with no holder to release it.
    out.held.reserve(bit_generators.size());
    out.sources.reserve(bit_generators.size());
    for (std::size_t j = 0; j < bit_generators.size(); ++j) {
        PyObject* bit_generator = bit_generators[j].get();
        PyRef capsule = PyRef::steal(PyObject_GetAttrString(bit_generator, "capsule"));
        PyRef lock = capsule ? PyRef::steal(PyObject_GetAttrString(bit_generator, "lock")) : PyRef();
        auto* bits = lock ? static_cast<bitgen_t*>(PyCapsule_GetPointer(capsule.get(), kCapsuleName)) : nullptr;
        if (bits == nullptr) {
            PyErr_Clear();
            return refuse_entry(j, entries[j].get());
        }
        PyRef acquired = PyRef::steal(PyObject_CallMethod(lock.get(), "acquire", nullptr));
        if (!acquired) return false;
        out.held.emplace_back(std::move(bit_generators[j]), std::move(capsule), std::move(lock));
        // Entry j of sources borrows the state that held[j] keeps alive.
        out.sources.push_back({bits->state, bits->next_uint64, bits->next_uint32});
    }
    return true;
}

}  // namespace velmarquist::tools_native
