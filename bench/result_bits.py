"""Records, or checks, the exact bits of all eight functions, and of the estimators of
velmarquist_tools._native, on the benchmark data.

Usage (after `pip install .`):

    python bench/result_bits.py            # compare with bench/result_bits.json
    python bench/result_bits.py --record   # write bench/result_bits.json anew
    python bench/result_bits.py --sizes 1e4,1e5

A change to the core that is meant to keep results is checked with this script: it
runs every function (both settings of `normalize`) on the data of bench_info.py and
bench_stats.py at each size, plus a rounded copy of the same data (many ties), and
compares the bits of every float (a SHA-256 of the array for kl_s) with the recorded
ones. The multivariate estimators run on the same data, one column a side (the bits of
kl_h, ksg_mi and ksg_cmi where those are not clamped) and several, with and without
their local terms. Any difference is printed and the exit status is 1.
"""

from __future__ import annotations

import os

# Before NumPy, as in the benchmarks: OpenBLAS's idle threads would spin inside the process
# and take cores from the other work on the machine.
os.environ["OPENBLAS_NUM_THREADS"] = "1"

import argparse
import hashlib
import json
import pathlib
import struct
import sys

import numpy as np

import velmarquist
from velmarquist_tools import _native

RECORD = pathlib.Path(__file__).with_name("result_bits.json")
K = 3


def bits(value: float) -> str:
    return struct.pack("<d", value).hex()


def info_data(n: int) -> dict[str, np.ndarray]:
    rng = np.random.default_rng(20261218 + n)
    x = rng.standard_normal(n)
    z = rng.standard_normal(n)
    return {"x": x, "y": x + z + rng.standard_normal(n), "z": z}


def stats_data(n: int) -> dict[str, np.ndarray]:
    rng = np.random.default_rng(20240611 + n)
    x = rng.standard_normal(n)
    y = 0.01 * x + rng.standard_normal(n)
    bx = rng.random(n) < 0.5
    by = (rng.random(n) < 0.3) ^ (bx & (rng.random(n) < 0.01))
    return {"x": x, "y": y, "bx": bx, "by": by}


def digest(array: np.ndarray) -> str:
    return hashlib.sha256(array.tobytes()).hexdigest()


def native_results(label: str, x: np.ndarray, y: np.ndarray, z: np.ndarray) -> dict[str, str]:
    xz = np.column_stack([x, z])
    y2 = np.column_stack([y, x * z])
    z3 = np.column_stack([z, x + z, y * z])
    return {
        f"{label}native entropy 1": bits(_native.entropy(x, K)),
        f"{label}native mutual_info 1 1": bits(_native.mutual_info(x, y, K)),
        f"{label}native conditional_mutual_info 1 1 1": bits(_native.conditional_mutual_info(x, y, z, K)),
        f"{label}native mutual_info 1 1 local": digest(_native.mutual_info(x, y, K, True)),
        f"{label}native entropy 2": bits(_native.entropy(xz, K)),
        f"{label}native entropy 2 local": digest(_native.entropy(xz, K, True)),
        f"{label}native mutual_info 2 2": bits(_native.mutual_info(xz, y2, K)),
        f"{label}native conditional_mutual_info 1 1 3": bits(_native.conditional_mutual_info(x, y, z3, K)),
        f"{label}native conditional_mutual_info 1 1 3 local": digest(_native.conditional_mutual_info(x, y, z3, K, True)),
    }


def results(n: int) -> dict[str, str]:
    info, stats = velmarquist.info, velmarquist.stats
    out: dict[str, str] = {}
    for label, d in (("", info_data(n)), ("tied ", {k: np.round(v, 1) for k, v in info_data(n).items()})):
        x, y, z = d["x"], d["y"], d["z"]
        out[f"{label}kl_h"] = bits(info.kl_h(x, K))
        out[f"{label}kl_s"] = hashlib.sha256(info.kl_s(x, K).tobytes()).hexdigest()
        for normalize in (False, True):
            out[f"{label}ksg_mi {normalize}"] = bits(info.ksg_mi(x, y, K, normalize))
            out[f"{label}ksg_cmi {normalize}"] = bits(info.ksg_cmi(x, y, z, K, normalize))
            out[f"{label}ksg_ii {normalize}"] = bits(info.ksg_ii(x, y, z, K, normalize))
        out.update(native_results(label, x, y, z))
    s = stats_data(n)
    for label, x, y in (("", s["x"], s["y"]), ("tied ", np.round(s["x"]), np.round(s["y"]))):
        for name in ("pearson_corr", "spearman_corr"):
            r, p = getattr(stats, name)(x, y)
            out[f"{label}{name}"] = f"{bits(r)} {bits(p)}"
    r, p = stats.phi_coef(s["bx"], s["by"])
    out["phi_coef"] = f"{bits(r)} {bits(p)}"
    return out


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--record", action="store_true")
    parser.add_argument("--sizes", default="1e4,1e5,1e6")
    args = parser.parse_args()
    sizes = [int(float(s)) for s in args.sizes.split(",")]
    current = {str(n): results(n) for n in sizes}
    if args.record:
        RECORD.write_text(json.dumps(current, indent=1, sort_keys=True) + "\n")
        print(f"recorded {sum(map(len, current.values()))} results in {RECORD}")
        return 0
    recorded = json.loads(RECORD.read_text())
    differing = [(n, name) for n, row in current.items() for name, value in row.items()
                 if recorded.get(n, {}).get(name) != value]
    for n, name in differing:
        print(f"n={n} {name}: recorded {recorded.get(n, {}).get(name)}, now {current[n][name]}")
    checked = sum(map(len, current.values()))
    print(f"{checked - len(differing)} of {checked} results identical to the recorded bits")
    return 1 if differing else 0


if __name__ == "__main__":
    sys.exit(main())
