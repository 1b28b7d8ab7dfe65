"""Checks that two installed builds of velmarquist give the same bits on the benchmark data.

Usage:  python tools/same_bits.py NAME=PYTHON NAME=PYTHON [--sizes 1e4,1e5,1e6]

Each PYTHON is an interpreter of an environment with one build installed (for example
the GCC build from the sdist and the Zig-built release wheel). Each runs the functions of
bench/result_bits.py (all eight functions, both settings of `normalize`, plain and tied
data) in a fresh process outside the tree; every result of the second build must have the
bits of the first's. Differences are printed and the exit status is 1.
"""

from __future__ import annotations

import argparse
import json
import pathlib
import subprocess
import sys
import tempfile

BENCH = pathlib.Path(__file__).resolve().parents[1] / "bench"

COLLECT = """
import json, sys
sys.path.insert(0, sys.argv[1])
import result_bits, velmarquist
sizes = [int(float(s)) for s in sys.argv[2].split(",")]
print(json.dumps({"module": velmarquist.__file__, "bits": {str(n): result_bits.results(n) for n in sizes}}))
"""


def collect(python: str, sizes: str) -> dict:
    with tempfile.TemporaryDirectory() as outside:  # only the installed build can be imported
        done = subprocess.run([python, "-c", COLLECT, str(BENCH), sizes], cwd=outside,
                              capture_output=True, text=True, check=True)
    return json.loads(done.stdout)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("builds", nargs=2, metavar="NAME=PYTHON")
    parser.add_argument("--sizes", default="1e4,1e5,1e6")
    args = parser.parse_args()
    (name_a, python_a), (name_b, python_b) = (build.split("=", 1) for build in args.builds)
    a, b = collect(python_a, args.sizes), collect(python_b, args.sizes)
    print(f"{name_a}: {a['module']}\n{name_b}: {b['module']}")
    if a["module"] == b["module"]:
        print("both interpreters import the same file: nothing is compared", file=sys.stderr)
        return 1
    names = [(n, name) for n, row in a["bits"].items() for name in row]
    differing = [(n, name) for n, name in names if b["bits"].get(n, {}).get(name) != a["bits"][n][name]]
    for n, name in differing:
        print(f"n={n} {name}: {name_a} {a['bits'][n][name]}, {name_b} {b['bits'].get(n, {}).get(name)}")
    print(f"{len(names) - len(differing)} of {len(names)} results identical between {name_a} and {name_b}")
    return 1 if differing or not names else 0


if __name__ == "__main__":
    sys.exit(main())
