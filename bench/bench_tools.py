"""Cost of the analysis layer against the extension calls it makes, side by side in one run.

Usage (after `pip install .`):

    python bench/bench_tools.py [--n 1e4] [--permutations 999] [--repeats 5]
                                [--variables 40] [--workers 2,4]

1. permutation_test(x, y, n_permutations=B) against B + 1 plain info.ksg_mi calls on the
   same (standardised) samples; the two are timed alternately, best of `repeats` each, in wall-clock and in CPU
   time (all threads of the process; steadier on a shared machine).
   Goal: the test costs at most 1.1 x the B + 1 calls (surrogates, seeding and checks
   take under a tenth of the estimates).
2. mi_matrix of `variables` columns x n samples, serially and with each `workers` count of
   processes (processes=N, started with "spawn", start-up included); the speedup is reported
   with the machine's core count, and the matrices are compared bit for bit.
3. Surrogates in batches (bench_surrogate_batches): permutation_test, B = 999, n = 1e4, MI, and
   mi_matrix of 40 variables x 1e4 samples with p-values (B = 199), each against the same call
   of another installation of the layer (--peer-python, for instance a venv with main's build;
   its time is taken inside its own process, import excluded), timed alternately, and against
   the same estimates made one at a time in this process when no peer is given. Goals: the
   test >= 6x on 15 cores and >= 1.5x on 2 (taskset -c 0,1), the matrix >= 8x on 15 cores; the
   results must be identical to the peer's bit for bit. Before them, the draws alone: the
   row orders of such a test (B = 999, n = 1e4, runs of 50 from their own generators) drawn
   natively on every core (OrderDraws, one thread per run) against rng.permutation one at a
   time on the calling thread, best of `repeats` each; the orders must be the same integers.
4. The conditional independence test of causal discovery (bench_local_test): ci_test with local
   surrogates, n = 1000, B = 500, k = 10, |Z| = 3 (x <- z -> y), against tigramite's
   CMIknn(knn=10, shuffle_neighbors=5, significance="shuffle_test", sig_samples=500,
   workers=-1).run_test_raw on the same data (goal >= 150x); then the PC skeleton of the
   guide's five-variable chain-and-collider system (n = 500, B = 99, alpha = 0.05) beside
   tigramite's PC on the same data with that CMIknn (sig_samples=99): for samples that are not a
   time series that is PCMCI.run_pcalg_non_timeseries_data, the PC step that run_pc_stable is
   for lagged parents; each with the edges it found. tigramite is a peer of the benchmark
   environment only.

Data: Gaussian columns, each a noisy copy of the one before (y = 0.6 x + 0.8 noise for
the test); k = 3.
"""

from __future__ import annotations

import os

# Before NumPy: OpenBLAS's idle threads spin inside the process and take cores from what
# is timed.
os.environ["OPENBLAS_NUM_THREADS"] = "1"

import argparse
import itertools
import json
import math
import subprocess
import sys
import time
from collections.abc import Callable

import numpy as np

import velmarquist
import velmarquist_tools as vt
from velmarquist_tools import seeds
from velmarquist_tools.surrogates import OrderDraws, make_surrogate, runs

K = 3


def seconds(fn: Callable[[], object]) -> float:
    start = time.perf_counter()
    fn()
    return time.perf_counter() - start


def both_times(fn: Callable[[], object]) -> tuple[float, float]:
    """(wall-clock, CPU time of the process with all its threads) of one call."""
    wall, cpu = time.perf_counter(), time.process_time()
    fn()
    return time.perf_counter() - wall, time.process_time() - cpu


def chained_table(rows: int, columns: int, seed: int) -> np.ndarray:
    rng = np.random.default_rng(seed)
    table = rng.standard_normal((rows, columns))
    for j in range(1, columns):
        table[:, j] = 0.6 * table[:, j - 1] + 0.8 * table[:, j]
    return table


# The goals each benchmark missed, for the summary line that bench/run collects.
MISSES: list[str] = []


def bench_permutation_test(n: int, permutations: int, repeats: int) -> float:
    rng = np.random.default_rng(1)
    x = rng.standard_normal(n)
    y = 0.6 * x + 0.8 * rng.standard_normal(n)
    sx, sy = vt.standardize(x), vt.standardize(y)

    def plain_calls() -> None:
        for _ in range(permutations + 1):
            velmarquist.info.ksg_mi(sx, sy, K, False)

    def test() -> None:
        vt.permutation_test(x, y, k=K, n_permutations=permutations, seed=2)

    test_times, plain_times = [], []
    for _ in range(repeats):  # alternately, so that a busy spell of the machine hits both
        test_times.append(both_times(test))
        plain_times.append(both_times(plain_calls))
    wall = min(t for t, _ in test_times) / min(t for t, _ in plain_times)
    cpu = min(c for _, c in test_times) / min(c for _, c in plain_times)
    print(f"permutation_test, n = {n:,}, B = {permutations}: {min(t for t, _ in test_times):.2f} s; "
          f"{permutations + 1} ksg_mi calls: {min(t for t, _ in plain_times):.2f} s; "
          f"ratio {wall:.3f} wall-clock, {cpu:.3f} CPU time (goal <= 1.1)")
    if wall > 1.1:
        MISSES.append(f"permutation_test vs {permutations + 1} ksg_mi calls: {wall:.2f}")
    return wall


def bench_matrix(n: int, variables: int, worker_counts: list[int]) -> None:
    table = chained_table(n, variables, seed=3)
    pairs = variables * (variables - 1) // 2
    serial_result: list[np.ndarray] = []
    serial_time = seconds(lambda: serial_result.append(vt.mi_matrix(table, K)))
    cores = os.cpu_count() or 1
    print(f"mi_matrix, {variables} variables ({pairs} pairs) x {n:,} samples, on {cores} cores "
          f"(each ksg_mi call uses its process's 4 threads):")
    print(f"  serial                 {serial_time:6.2f} s")
    for workers in worker_counts:
        spread: list[np.ndarray] = []
        elapsed = seconds(lambda: spread.append(vt.mi_matrix(table, K, processes=workers)))
        same = np.array_equal(spread[0], serial_result[0], equal_nan=True)
        print(f"  workers = {workers:<3}          {elapsed:6.2f} s   speedup {serial_time / elapsed:4.2f}x   "
              f"identical to serial: {same}")


# The calls of bench_surrogate_batches, run as they stand here and in a peer's interpreter, so
# that both see the same data and report the same way: (seconds inside the call, a digest).
BATCH_CALLS = """
import hashlib, time, warnings
import numpy as np
import velmarquist_tools as vt

def batch_call(kind, n, count, variables):
    if kind == "permutation_test":
        rng = np.random.default_rng(1)
        x = rng.standard_normal(n)
        y = 0.6 * x + 0.8 * rng.standard_normal(n)
        call = lambda: vt.permutation_test(x, y, k=3, n_permutations=count, seed=2)
        digest = lambda r: r.null_distribution.tobytes() + r.p_value.hex().encode()
    else:
        rng = np.random.default_rng(3)
        table = rng.standard_normal((n, variables))
        for j in range(1, variables):
            table[:, j] = 0.6 * table[:, j - 1] + 0.8 * table[:, j]
        call = lambda: vt.mi_matrix(table, 3, p_values=True, n_permutations=count, seed=4)
        digest = lambda r: r.mi.tobytes() + r.p_values.tobytes()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        start = time.perf_counter()
        result = call()
        elapsed = time.perf_counter() - start
    return elapsed, hashlib.sha256(digest(result)).hexdigest()[:16]
"""


def peer_call(python: str, kind: str, n: int, count: int, variables: int) -> tuple[float, str]:
    """The call in the peer's interpreter; its own clock, so start-up and import do not count."""
    code = BATCH_CALLS + f"\nimport json\nprint(json.dumps(batch_call({kind!r}, {n}, {count}, {variables})))\n"
    done = subprocess.run([python, "-c", code], capture_output=True, text=True, check=True, cwd="/")
    elapsed, digest = json.loads(done.stdout.splitlines()[-1])
    return float(elapsed), str(digest)


def one_at_a_time_permutation_test(n: int, count: int) -> float:
    """The B + 1 estimates of the test made one at a time by the fixed ksg_mi."""
    rng = np.random.default_rng(1)
    x = rng.standard_normal(n)
    y = 0.6 * x + 0.8 * rng.standard_normal(n)
    sx, sy = vt.standardize(x), vt.standardize(y)
    orders = np.random.default_rng(5)
    start = time.perf_counter()
    for _ in range(count + 1):
        velmarquist.info.ksg_mi(sx[orders.permutation(n)], sy, K, False)
    return time.perf_counter() - start


def bench_draws(n: int, count: int, repeats: int) -> None:
    """A test's shuffle orders drawn natively on every core against NumPy's one at a time."""
    scheme = make_surrogate("shuffle", n, None, 1, None)
    root = seeds.root_sequence(6)
    planned = runs(count)
    native_orders: list[np.ndarray] = []
    numpy_orders: list[np.ndarray] = []

    def ours() -> None:
        native_orders[:] = [OrderDraws(scheme, root, planned, n).take(count)]

    def theirs() -> None:
        out = np.empty((count, n), dtype=np.int64)
        row = 0
        for index, size in planned:
            rng = seeds.generator(root, index)
            for _ in range(size):
                out[row] = rng.permutation(n)
                row += 1
        numpy_orders[:] = [out]

    ours_times, theirs_times = [], []
    for _ in range(repeats):  # alternately
        ours_times.append(seconds(ours))
        theirs_times.append(seconds(theirs))
    same = np.array_equal(native_orders[0], numpy_orders[0])
    print(f"  draws             n = {n:,}, B = {count:<9} {min(ours_times) * 1e3:7.1f} ms against "
          f"{min(theirs_times) * 1e3:7.1f} ms: {min(theirs_times) / min(ours_times):5.1f}x "
          f"(rng.permutation on the calling thread); identical: {same}")


def bench_surrogate_batches(n: int, variables: int, repeats: int, peer: str | None) -> None:
    cores = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count() or 1
    namespace: dict[str, object] = {}
    exec(BATCH_CALLS, namespace)  # noqa: S102 - the same text the peer runs
    ours_call = namespace["batch_call"]
    against = "the peer installation" if peer else "the same estimates one at a time"
    print(f"surrogates in batches, on {cores} cores, against {against}:")
    bench_draws(n, 999, repeats)
    rows = [("permutation_test", 999, 0, 6.0 if cores >= 15 else 1.5 if cores <= 2 else None)]
    if variables >= 2:  # --variables 0 or 1: the test alone
        rows.append(("mi_matrix", 199, variables, 8.0 if cores >= 15 else None))
    for kind, count, columns, goal in rows:
        ours, theirs, same = [], [], None
        for _ in range(repeats if kind == "permutation_test" else 1):  # alternately
            elapsed, digest = ours_call(kind, n, count, columns)  # type: ignore[operator]
            ours.append(elapsed)
            if peer:
                peer_elapsed, peer_digest = peer_call(peer, kind, n, count, columns)
                theirs.append(peer_elapsed)
                same = digest == peer_digest
            elif kind == "permutation_test":
                theirs.append(one_at_a_time_permutation_test(n, count))
        if not theirs:
            print(f"  {kind}: {min(ours):.2f} s (no peer: pass --peer-python)")
            continue
        ratio = min(theirs) / min(ours)
        verdict = "" if goal is None else f" (goal >= {goal:g}x: {'met' if ratio >= goal else 'MISSED'})"
        if goal is not None and ratio < goal:
            MISSES.append(f"{kind} batches vs {against}: {ratio:.1f}x (goal >= {goal:g}x)")
        shape = f"n = {n:,}, B = {count}" if kind == "permutation_test" else f"{columns} x {n:,}, B = {count}"
        bits = "" if same is None else f"; identical to the peer: {same}"
        print(f"  {kind:<17} {shape:<22} {min(ours):7.2f} s against {min(theirs):7.2f} s: "
              f"{ratio:5.1f}x{verdict}{bits}")


LOCAL_TEST_GOAL = 150


def conditioned_chain(n: int, seed: int) -> tuple[np.ndarray, np.ndarray, np.ndarray]:
    """x <- z -> y with z of three columns: x and y independent given z."""
    rng = np.random.default_rng(seed)
    z = rng.standard_normal((n, 3))
    x = z @ np.array([0.8, -0.5, 0.4]) + 0.5 * rng.standard_normal(n)
    y = z @ np.array([0.3, 0.7, -0.6]) + 0.5 * rng.standard_normal(n)
    return x, y, z


def chain_and_collider(n: int, seed: int) -> dict[str, np.ndarray]:
    """The guide's PC example: a chain a -> b -> c and a collider c -> e <- d, non-linear."""
    rng = np.random.default_rng(seed)
    a = rng.standard_normal(n)
    b = np.tanh(2.0 * a) + 0.4 * rng.standard_normal(n)
    c = b**2 + 0.4 * rng.standard_normal(n)
    d = rng.standard_normal(n)
    e = c - d + 0.4 * rng.standard_normal(n)
    return {"a": a, "b": b, "c": c, "d": d, "e": e}


def pc_skeleton(data: dict[str, np.ndarray], permutations: int, alpha: float) -> tuple[list[tuple[str, str]], int]:
    """PC's first phase with ci_test, as in the guide: (edges, number of tests)."""
    adjacent = {name: set(data) - {name} for name in data}
    tests = 0
    size = 0
    while any(len(adjacent[i]) > size for i in data):
        for i, j in itertools.permutations(data, 2):
            if j not in adjacent[i]:
                continue
            for given in itertools.combinations(sorted(adjacent[i] - {j}), size):
                tests += 1
                z = [data[name] for name in given]
                if vt.ci_test(data[i], data[j], z, n_permutations=permutations, seed=1).p_value > alpha:
                    adjacent[i].discard(j)
                    adjacent[j].discard(i)
                    break
        size += 1
    return sorted((i, j) for i in adjacent for j in adjacent[i] if i < j), tests


def tigramite_cmi_test(permutations: int, k: int) -> object:
    from tigramite.independence_tests.cmiknn import CMIknn

    # sig_blocklength=1: i.i.d. samples (and its block-length estimate fails on NumPy 2).
    return CMIknn(knn=k, shuffle_neighbors=5, significance="shuffle_test", sig_samples=permutations, sig_blocklength=1,
                  workers=-1)


def tigramite_skeleton(data: dict[str, np.ndarray], permutations: int, alpha: float) -> list[tuple[str, str]]:
    """tigramite's PC on the same data: for samples that are not a time series its PC step is
    run_pcalg_non_timeseries_data (run_pc_stable searches lagged parents only, so at tau_max = 0
    it finds none); its skeleton and collider orientation on every subset of the neighbours."""
    from tigramite import data_processing
    from tigramite.pcmci import PCMCI

    names = list(data)
    frame = data_processing.DataFrame(np.column_stack([data[name] for name in names]), var_names=names)
    pcmci = PCMCI(dataframe=frame, cond_ind_test=tigramite_cmi_test(permutations, K), verbosity=0)
    graph = pcmci.run_pcalg_non_timeseries_data(pc_alpha=alpha)["graph"]
    return sorted({(names[i], names[j]) for i in range(len(names)) for j in range(i + 1, len(names)) if graph[i, j, 0]})


def bench_local_test(repeats: int) -> None:
    n, permutations, k = 1000, 500, 10
    x, y, z = conditioned_chain(n, seed=4)
    ours = min(seconds(lambda: vt.ci_test(x, y, z, k, n_permutations=permutations, seed=5)) for _ in range(repeats))
    result = vt.ci_test(x, y, z, k, n_permutations=permutations, seed=5)
    # The share of the draws: the neighbours in z and the B local permutations alone.
    standard_z = (z - z.mean(axis=0)) / z.std(axis=0, ddof=1)
    scheme = make_surrogate("local", n, None, 5, standard_z)
    draws = min(seconds(lambda: [scheme.local_indexes(seeds.generator(np.random.SeedSequence(5), index), size)
                                 for index, size in runs(permutations)]) for _ in range(repeats))
    neighbours = min(seconds(lambda: make_surrogate("local", n, None, 5, standard_z)) for _ in range(repeats))
    try:
        test = tigramite_cmi_test(permutations, k)
    except ImportError:
        print(f"local CMI test, n = {n:,}, B = {permutations}, k = {k}, |Z| = 3: {ours * 1e3:.1f} ms "
              f"(p = {result.p_value:.3f}; draws {draws * 1e3:.1f} ms); tigramite is not installed")
        return
    peer: list[tuple[float, float]] = []
    theirs = seconds(lambda: peer.append(test.run_test_raw(x[:, None], y[:, None], z)))
    ratio = theirs / ours
    print(f"local CMI test, n = {n:,}, B = {permutations}, k = {k}, |Z| = 3, on {len(os.sched_getaffinity(0))} cores: "
          f"ci_test {ours * 1e3:.1f} ms (p = {result.p_value:.3f}; its neighbours in z {neighbours * 1e3:.1f} ms, "
          f"its {permutations} draws {draws * 1e3:.1f} ms); tigramite CMIknn shuffle test "
          f"{theirs:.2f} s (p = {peer[0][1]:.3f}); {ratio:.0f}x (goal >= {LOCAL_TEST_GOAL}x)"
          f"{'' if ratio >= LOCAL_TEST_GOAL else '   MISSED'}")
    if ratio < LOCAL_TEST_GOAL:
        MISSES.append(f"local CMI test vs tigramite: {ratio:.0f}x (goal >= {LOCAL_TEST_GOAL}x)")
    data = chain_and_collider(500, seed=0)
    found: list[tuple[list[tuple[str, str]], int]] = []
    ours = min(seconds(lambda: found.append(pc_skeleton(data, 99, 0.05))) for _ in range(repeats))
    their_edges: list[list[tuple[str, str]]] = []
    theirs = seconds(lambda: their_edges.append(tigramite_skeleton(data, 99, 0.05)))
    edges, tests = found[0]
    print(f"PC skeleton, 5 variables x 500 samples, B = 99: ci_test {ours:.2f} s ({tests} tests), edges {edges}; "
          f"tigramite's PC (run_pcalg_non_timeseries_data) with CMIknn {theirs:.1f} s, edges {their_edges[0]}; {theirs / ours:.0f}x")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0] if __doc__ else None)
    parser.add_argument("--n", type=float, default=1e4)
    parser.add_argument("--permutations", type=int, default=999)
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--variables", type=int, default=40)
    parser.add_argument("--workers", default=None, help="comma-separated process counts (default: 2 and cores / 4)")
    parser.add_argument("--peer-python", default=None,
                        help="the interpreter of another installation of the layer (main's build) for the batch rows")
    parser.add_argument("--only-batches", action="store_true", help="the batch rows alone")
    parser.add_argument("--only-local", action="store_true", help="the local CMI test and the PC skeleton alone")
    args = parser.parse_args()
    n = int(args.n)
    cores = os.cpu_count() or 1
    counts = [int(w) for w in args.workers.split(",")] if args.workers else sorted({2, max(2, math.ceil(cores / 4))})
    if args.only_local:
        bench_local_test(args.repeats)
    else:
        if not args.only_batches:
            bench_permutation_test(n, args.permutations, args.repeats)
            bench_matrix(n, args.variables, counts)
            bench_local_test(args.repeats)
        bench_surrogate_batches(n, args.variables, args.repeats, args.peer_python)
    print("\nall goals met" if not MISSES else "\nmissed: " + "; ".join(MISSES))


if __name__ == "__main__":
    main()
