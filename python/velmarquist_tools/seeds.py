"""Seeds that make every random choice reproducible whatever runs where.

Work is cut into numbered units (a run of permutations, a pair of variables); unit i draws from
its own generator, SeedSequence(root entropy, spawn_key + (i,)), exactly what root.spawn() would
give its i-th child. Results thus depend on the seed and the unit's number alone, never on
which process or how many processes ran it.
"""

from __future__ import annotations

import numbers

import numpy as np

Seed = int | np.integer | np.random.SeedSequence | np.random.Generator | None


def root_sequence(seed: Seed) -> np.random.SeedSequence:
    """None draws fresh entropy; a Generator gives up one draw to seed the run."""
    if isinstance(seed, np.random.SeedSequence):
        return seed
    if isinstance(seed, np.random.Generator):
        return np.random.SeedSequence(int(seed.integers(0, 2**63)))
    if seed is None:
        return np.random.SeedSequence()
    # Any integer, np.int64 included, but not a bool.
    if isinstance(seed, numbers.Integral) and not isinstance(seed, (bool, np.bool_)) and int(seed) >= 0:
        return np.random.SeedSequence(int(seed))
    raise TypeError(f"seed must be None, a non-negative int, a SeedSequence or a Generator (got {seed!r})")


def child(root: np.random.SeedSequence, index: int) -> np.random.SeedSequence:
    return np.random.SeedSequence(root.entropy, spawn_key=(*root.spawn_key, index))


def generator(root: np.random.SeedSequence, index: int) -> np.random.Generator:
    return np.random.Generator(np.random.PCG64(child(root, index)))
