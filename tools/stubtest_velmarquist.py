"""Checks the installed stubs of velmarquist, and of velmarquist_tools._native, against the
installed modules with stubtest.

Usage:  python tools/stubtest_velmarquist.py [extra stubtest options]

`info` and `stats` exist only as attributes of the module, and the stubs describe
them in the private stub modules `velmarquist._info` and `velmarquist._stats`
(so that a type checker refuses `import velmarquist.info`, as the interpreter
does). stubtest imports every stub module by name, so before it runs, this
driver enters the two runtime submodule objects in sys.modules under those
private names. Nothing else is changed: every function, parameter and __all__
is compared with the real objects. The analysis layer's private native module has its
stub beside it (velmarquist_tools/_native.pyi) and is checked by its own name.
"""

from __future__ import annotations

import sys

import velmarquist
from mypy import stubtest

STUB_NAMES = {"velmarquist._info": velmarquist.info, "velmarquist._stats": velmarquist.stats}


def main(argv: list[str]) -> int:
    for name, module in STUB_NAMES.items():
        sys.modules[name] = module
    status = stubtest.test_stubs(stubtest.parse_options(["velmarquist", *argv]))
    return status or stubtest.test_stubs(stubtest.parse_options(["velmarquist_tools._native", *argv]))


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
