"""Memory under repeated calls and under a limit, each case in a fresh interpreter.

    growth      tens of thousands of calls along every success and error path leave the
                resident memory where it was; kl_s results are freed with their owner
    limits      under a lowered address-space limit a call that cannot get its memory
                raises MemoryError, and the process goes on computing
"""

from children import SANITIZED, last_json, not_sanitized, run_child


@not_sanitized
def test_repeated_calls_on_every_path_do_not_grow_memory(tmp_path):
    result = run_child(tmp_path, """
        import gc, json
        class BadIndex:
            def __index__(self):
                raise TypeError("no")
        x, y, z, b1, b2 = inputs(1, 300)
        s = x[:40]
        nan = s.copy(); nan[3] = np.nan
        PATHS = {f"n=300 {name}": (4000, call) for name, call in calls(2, 300)}   # the pool's passes
        PATHS.update({
            "kl_h": (20000, lambda: info.kl_h(s, 2)),
            "kl_s": (20000, lambda: info.kl_s(s, 2)),
            "ksg_mi": (20000, lambda: info.ksg_mi(s, s * 2, 2, True)),
            "ksg_cmi": (20000, lambda: info.ksg_cmi(s, s, s, 2, True)),
            "ksg_ii": (20000, lambda: info.ksg_ii(s, s, s[::-1], 2, True)),
            "pearson_corr": (20000, lambda: stats.pearson_corr(x, y)),
            "spearman_corr": (20000, lambda: stats.spearman_corr(x, y)),
            "phi_coef": (20000, lambda: stats.phi_coef(b1, b2)),
            "ValueError lengths": (20000, lambda: info.ksg_cmi(s, s, s[:3], 2, True)),
            "ValueError empty": (20000, lambda: info.kl_s(s[:0], 1)),
            "ValueError k": (20000, lambda: info.kl_h(s, 0)),
            "ValueError variance": (20000, lambda: stats.pearson_corr(np.ones(5), s[:5])),
            "ValueError marginals": (20000, lambda: stats.phi_coef(b1 | True, b2)),
            "FatalInternalError NaN": (20000, lambda: info.ksg_ii(s, s, nan, 2, False)),
            "FatalInternalError t CDF": (20000, lambda: stats.pearson_corr(nan, s)),
            "FatalInternalError ranks": (20000, lambda: stats.spearman_corr(s, nan)),
            "TypeError sample": (20000, lambda: info.kl_h(list(s), 2)),
            "TypeError dtype": (20000, lambda: stats.phi_coef(b1, x)),
            "TypeError k": (20000, lambda: info.kl_h(s, 2.0)),
            "TypeError __index__": (20000, lambda: info.kl_s(s, BadIndex())),
            "OverflowError k": (20000, lambda: info.ksg_mi(s, s, -1, True)),
            "TypeError normalize": (20000, lambda: info.ksg_mi(s, s, 2, 1)),
            "TypeError keyword": (20000, lambda: info.kl_h(s, 2, q=1)),
            "TypeError missing": (20000, lambda: info.ksg_cmi(s, s)),
            "TypeError positional": (20000, lambda: stats.pearson_corr(s, s, s)),
        })
        quiet_stderr()
        growth = {}
        for name, (count, call) in PATHS.items():
            for _ in range(300):
                outcome(call)
            gc.collect()
            before = rss()
            for _ in range(count):
                outcome(call)
            gc.collect()
            growth[name] = rss() - before
        print(json.dumps(growth))
        """, timeout=600)
    growth = last_json(result)
    # A leaked float per call would be 480 kB over 20000 calls; a leaked buffer far more.
    grown = {name: bytes_ for name, bytes_ in growth.items() if bytes_ > 256 * 1024}
    assert not grown, grown


def test_kl_s_results_free_their_data_with_the_last_view(tmp_path):
    n = 20_000 if SANITIZED else 200_000
    result = run_child(tmp_path, f"""
        import gc, json
        x = inputs(3, {n})[0]
        expected = info.kl_s(x, 3).copy()
        # A view outlives the array it was taken from: the data must stay valid.
        view = info.kl_s(x, 3)[1::2]
        gc.collect()
        filler = [np.ones({n}) for _ in range(20)]
        ok_view = bool((view == expected[1::2]).all())
        owner = view.base.base
        refs_with_view = sys.getrefcount(owner)
        del view, filler
        refs_without_view = sys.getrefcount(owner)
        del owner
        gc.collect()
        before = rss()
        for _ in range(200):                   # 200 results of {n} values each
            r = info.kl_s(x, 3)
            v = r[::3]
            del r, v
        gc.collect()
        print(json.dumps([ok_view, refs_with_view - refs_without_view, rss() - before]))
        """)
    ok_view, released, growth = last_json(result)
    assert ok_view
    assert released == 1  # the view's array was the owner's only other holder
    if not SANITIZED:
        assert growth < 16 * 2**20  # one leaked result is 1.6 MB, all of them 320 MB



@not_sanitized
def test_a_call_that_cannot_get_its_memory_raises_memory_error(tmp_path):
    result = run_child(tmp_path, """
        import json, resource
        quiet_stderr()
        short = outcomes(4, 600)
        n = 4_000_000
        x, y, z, b1, b2 = inputs(5, n)
        with open("/proc/self/statm") as f:
            mapped = int(f.read().split()[0]) * os.sysconf("SC_PAGE_SIZE")
        # 16 MB more address space than the process has now; every call below needs far
        # more (one copy of a sample is 32 MB).
        resource.setrlimit(resource.RLIMIT_AS, (mapped + 16 * 2**20, resource.RLIM_INFINITY))
        big = {
            "kl_h": lambda: info.kl_h(x, 3),
            "kl_s": lambda: info.kl_s(x, 3),
            "ksg_mi": lambda: info.ksg_mi(x, y, 3, True),
            "ksg_cmi": lambda: info.ksg_cmi(x, y, z, 3, True),
            "ksg_ii": lambda: info.ksg_ii(x, y, z, 3, True),
            "spearman_corr": lambda: stats.spearman_corr(x, y),
        }
        endings = {}
        for name, call in big.items():
            try:
                call()
                endings[name] = "returned"
            except BaseException as error:
                endings[name] = type(error).__name__
        usable = outcomes(4, 600) == short
        resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
        print(json.dumps({"endings": endings, "usable": usable}))
        """, timeout=300)
    report = last_json(result)
    assert report == {"endings": dict.fromkeys(report["endings"], "MemoryError"), "usable": True}
    assert len(report["endings"]) == 6
