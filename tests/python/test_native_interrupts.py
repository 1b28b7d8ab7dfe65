"""SIGINT during a call of velmarquist_tools._native, in a fresh interpreter each.

The call releases the GIL, so a second thread of the child sends the signal, and only
once the call is known to have started: a profile hook on the calling thread sets an
event at the call's c_call event, and the sender then repeats SIGINT every 50 ms until
the hook sees the call end. A signal can therefore never land before the call; one that
lands after it is caught outside and the attempt is made again. Whether the function
itself raised is what the hook saw: c_exception, not c_return. How fast the call
answers is measured by bench/bench_interrupt.py, not asserted here.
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
}


@pytest.mark.parametrize("case", list(CALLS))
def test_sigint_during_a_call_raises_keyboard_interrupt_and_leaves_the_module_usable(tmp_path, case):
    name = CALLS[case].split("(")[0].split(".")[1]
    child = start_child(tmp_path, script("""
        import json, threading
        from velmarquist_tools import _native
        rng = np.random.default_rng(5)
        x, y, z = rng.random((200_000, 3)), rng.random((200_000, 2)), rng.random((200_000, 2))
        y[:, 0] += x[:, 0]
        small = lambda: [_native.mutual_info(x[:3000], y[:3000], 3).hex(),
                         _native.entropy(z[:3000], 2, local=True).tobytes().hex()]
        reference = small()
        entered, ended = threading.Event(), threading.Event()
        ends = []
        def profiler(frame, event, arg):
            if getattr(arg, "__name__", None) == NAME:
                if event == "c_call":
                    entered.set()
                elif event in ("c_return", "c_exception"):
                    ends.append(event)
                    ended.set()
        def sender():
            entered.wait()
            while not ended.wait(0.05):
                os.kill(os.getpid(), signal.SIGINT)
        """, f"NAME = {name!r}", f"""
        report = {{"attempts": 0}}
        for attempt in range(5):
            entered.clear(); ended.clear(); ends.clear()
            thread = threading.Thread(target=sender)
            thread.start()
            try:
                sys.setprofile(profiler)
                try:
                    {CALLS[case]}
                finally:
                    sys.setprofile(None)
            except KeyboardInterrupt:
                report["raised"] = "KeyboardInterrupt"
            report["clean"] = sys.exc_info() == (None, None, None)
            ended.set()
            thread.join()
            try:
                time.sleep(0.2)  # a signal still on its way lands here
            except KeyboardInterrupt:
                pass
            report["attempts"] += 1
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
