"""Threads and forked processes, each case in a fresh interpreter.

    threads     many Python threads calling every function at once, from the process's
                first call on, get the serial results; exiting while a daemon thread
                computes ends the process cleanly
    fork        children forked from an idle parent, from a parent whose other threads
                are busy in the module, and from such a child, compute the parent's results;
                multiprocessing with the fork and spawn start methods too
"""

import pytest

from children import SANITIZED, last_json, run_child, script


def test_threads_calling_every_function_at_once_get_the_serial_results(tmp_path):
    threads, rounds = (4, 3) if SANITIZED else (12, 8)
    result = run_child(tmp_path, f"""
        import json, threading
        sys.setswitchinterval(1e-5)   # switch threads between calls as often as possible
        quiet_stderr()
        seeds = [11, 12, 13]
        work = [(seed, name, call) for seed in seeds for name, call in calls(seed, 1500)]
        # The threads make the process's first calls, so the one-time set-up (NumPy's
        # table, FatalInternalError, the kl_s buffer owner's type) happens under contention.
        got = {{}}
        start = threading.Barrier({threads})
        def worker(t):
            start.wait()
            for r in range({rounds}):
                for i in range(len(work)):
                    j = (i + 7 * t + r) % len(work)
                    got[t, r, j] = outcome(work[j][2])
        pool = [threading.Thread(target=worker, args=(t,)) for t in range({threads})]
        for thread in pool:
            thread.start()
        for thread in pool:
            thread.join()
        serial = [outcome(call) for _, _, call in work]
        mismatches = sorted({{(work[j][0], work[j][1]) for (t, r, j), o in got.items() if o != serial[j]}})
        print(json.dumps([len(got), mismatches]))
        """, timeout=300)
    assert last_json(result) == [threads * rounds * 33, []]


def test_the_process_exits_cleanly_while_a_daemon_thread_is_computing(tmp_path):
    result = run_child(tmp_path, """
        import threading
        quiet_stderr()
        work = calls(51, 3000)
        computing = threading.Event()
        def churn():
            while True:
                for _, call in work:
                    outcome(call)
                computing.set()
        threading.Thread(target=churn, daemon=True).start()
        # Once the thread has been through every path, whatever the machine's speed; the
        # exit then meets it in one of its calls or between two.
        computing.wait()
        print("exiting", flush=True)
        """, timeout=60)
    assert result.returncode == 0, result.stderr[-4000:]
    assert result.stdout.split() == ["exiting"]


FORK_CASES = {
    # case: (threads busy in the module while the parent forks, whether the child forks again)
    "idle": (0, False),
    "other threads busy in the module": (4, False),
    "forked child forks again": (4, True),
}
# ASan's allocator (GCC 12's runtime) takes no lock around fork(): a child forked while
# another thread is inside malloc waits forever for that thread's allocator lock.
# glibc's malloc is fork-safe, so the busy cases run only without the sanitizers.
needs_fork_safe_malloc = pytest.mark.skipif(SANITIZED, reason="ASan's allocator is not fork-safe")


@pytest.mark.parametrize("case", [pytest.param(case, marks=needs_fork_safe_malloc if busy else ())
                                  for case, (busy, _) in FORK_CASES.items()])
def test_forked_children_compute_the_parents_results(tmp_path, case):
    forks = 3 if SANITIZED else 8
    busy, nested = FORK_CASES[case]
    result = run_child(tmp_path, script(f"busy = {busy}\nnested = {nested}", f"""
        import json, threading
        sys.setswitchinterval(1e-5)
        quiet_stderr()
        expected = outcomes(21, 2000)
        stop = threading.Event()
        rounds = threading.Semaphore(0)
        def churn(seed):
            work = calls(seed, 1000)
            while not stop.is_set():
                for _, call in work:
                    outcome(call)
                rounds.release()
        helpers = [threading.Thread(target=churn, args=(30 + i,)) for i in range(busy)]
        for thread in helpers:
            thread.start()

        def forked(compute):
            # Runs compute() in a child; its JSON output, or a description of how it ended.
            read, write = os.pipe()
            pid = os.fork()
            if pid == 0:
                os.close(read)
                try:
                    os.write(write, json.dumps(compute()).encode())
                finally:
                    os._exit(0)
            os.close(write)
            deadline = time.monotonic() + 60
            while True:
                done, status = os.waitpid(pid, os.WNOHANG)
                if done:
                    break
                if time.monotonic() > deadline:
                    os.kill(pid, 9)
                    os.waitpid(pid, 0)
                    return "child hung"
                time.sleep(0.01)
            data = b""
            while chunk := os.read(read, 1 << 20):
                data += chunk
            os.close(read)
            return json.loads(data) if status == 0 else f"child ended with status {{status}}"

        def child():
            if nested:
                return forked(lambda: outcomes(21, 2000))
            return outcomes(21, 2000)

        reports = []
        for _ in range({forks}):
            # Each fork after another round of the helpers' calls, however slow the machine:
            # the fork meets them in one of their calls or between two.
            for _ in range(busy):
                rounds.acquire()
            reports.append(forked(child))
        stop.set()
        for thread in helpers:
            thread.join()
        print(json.dumps([report == expected or report for report in reports]))
        """), timeout=300)
    assert last_json(result) == [True] * forks


@pytest.mark.parametrize("method", ["fork", "spawn"])
def test_multiprocessing_workers_compute_the_parents_results(tmp_path, method):
    result = run_child(tmp_path, f"""
        import json, multiprocessing

        def work(seed):
            quiet_stderr()
            return outcomes(seed, 1200)

        if __name__ == "__main__":
            quiet_stderr()
            seeds = [41, 42, 43, 44]
            expected = [outcomes(seed, 1200) for seed in seeds]
            with multiprocessing.get_context("{method}").Pool(2) as pool:
                got = pool.map(work, seeds)
            print(json.dumps([g == e for g, e in zip(got, expected)]))
        """, timeout=300, name=f"mp_{method}.py")
    assert last_json(result) == [True] * 4
