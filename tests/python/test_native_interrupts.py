"""SIGINT during a call of velmarquist_tools._native, in a fresh interpreter each.

The call releases the GIL and takes it back at each of its polls of signals. The signal is
sent into the running call by children.py's sigint_inside: a kernel timer sends it, and it
is passed on to Python's handler only while a profile hook has seen the call begin and not
end, so it can neither land before the call nor after it, whatever the machine's speed or
load. Whether the function itself raised is what the hook saw: c_exception, not c_return.
How fast the call answers is measured by bench/bench_interrupt.py, not asserted here.
"""

import json
import subprocess

import pytest

from children import script, start_child

# Calls of a few seconds each on the child's data (most of it in the pool's passes).
CALLS = {
    "entropy": "_native.entropy(x, 600)",
    "mutual_info": "_native.mutual_info(x, y, 400)",
    "conditional_mutual_info one worker": "_native.conditional_mutual_info(x, y, z, 300, workers=1)",
    "conditional_mutual_info local": "_native.conditional_mutual_info(x, y, z, 300, local=True)",
    # Batches: the signal reaches the caller between its own surrogates and while it waits.
    "mutual_info_surrogates": "_native.mutual_info_surrogates(x[:20_000], y[:20_000], orders, 60)",
    "conditional_mutual_info_surrogates two workers":
        "_native.conditional_mutual_info_surrogates(x[:20_000], y[:20_000], z[:20_000], orders, 40, 2)",
    "nearest_rows one worker": "_native.nearest_rows(x, 100, workers=1)",
}


@pytest.mark.parametrize("case", list(CALLS))
def test_sigint_during_a_call_raises_keyboard_interrupt_and_leaves_the_module_usable(tmp_path, case):
    name = CALLS[case].split("(")[0].split(".")[1]
    child = start_child(tmp_path, script("""
        import json
        from velmarquist_tools import _native
        rng = np.random.default_rng(5)
        x, y, z = rng.random((200_000, 3)), rng.random((200_000, 2)), rng.random((200_000, 2))
        y[:, 0] += x[:, 0]
        orders = np.argsort(rng.random((600, 20_000)), axis=1)
        small = lambda: [_native.mutual_info(x[:3000], y[:3000], 3).hex(),
                         _native.entropy(z[:3000], 2, local=True).tobytes().hex()]
        reference = small()
        """, f"NAME = {name!r}", f"""
        report = {{"attempts": 0}}
        for attempt in range(5):
            try:
                # The call runs for seconds: a fifth of one in, it is inside on any machine.
                with sigint_inside(NAME, after=0.2) as watch:
                    {CALLS[case]}
            except KeyboardInterrupt:
                report["raised"] = "KeyboardInterrupt"
            report["clean"] = sys.exc_info() == (None, None, None)
            report["attempts"] += 1
            ends = watch.ends
            if ends == ["c_exception"]:
                break
        report["ends"] = ends
        report["usable"] = small() == reference
        print(json.dumps(report), flush=True)
        """), timeout=240, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        out, err = child.communicate(timeout=240)
    finally:
        child.kill()
    assert child.returncode == 0, err[-4000:]
    report = json.loads(out.splitlines()[-1])
    assert report["ends"] == ["c_exception"], f"the call ran to its end despite SIGINT: {report}"
    assert report["raised"] == "KeyboardInterrupt" and report["clean"] and report["usable"], report
