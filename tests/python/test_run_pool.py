"""EOBRun_module.RunPool: EOBRunPy's runs on native threads give exactly
what EOBRunPy gives, values and errors alike, whatever the number of
threads and the order runs finish in; a pool shuts down cleanly with work
still queued."""

import threading
import warnings

import numpy as np
import pytest

import EOBRun_module as E

BBH = {"M": 40.0, "q": 1.5, "chi1": 0.2, "chi2": -0.1, "initial_frequency": 35.0,
       "use_geometric_units": 0, "srate_interp": 2048.0, "interp_uniform_grid": 1,
       "output_hpc": 0, "arg_out": 1, "use_mode_lm": [1, 4]}


def _same(a, b):
    if isinstance(a, dict):
        return a.keys() == b.keys() and all(_same(a[k], b[k]) for k in a)
    if isinstance(a, (tuple, list)):
        return len(a) == len(b) and all(_same(x, y) for x, y in zip(a, b))
    return np.array_equal(a, b)


def _outcome(fn):
    """EOBRunPy's value, or its exception's class and message, with the
    warnings it issued."""
    with warnings.catch_warnings(record=True) as w:
        warnings.simplefilter("always")
        try:
            value = fn()
        except Exception as e:  # noqa: BLE001
            value = (type(e), str(e))
    return value, [(type(x.message), str(x.message)) for x in w]


CASES = [
    BBH,
    dict(BBH, q=3.0, chi1=0.6, arg_out=0),
    dict(BBH, domain=1, df=0.25, arg_out=0, interp_uniform_grid=0),
    dict(BBH, Lambda1=400.0, Lambda2=400.0, M=2.7, q=1.0, chi1=0.0, chi2=0.0, initial_frequency=300.0,
         srate_interp=8192.0),
    dict(BBH, use_flm=99),            # an option value out of range: ValueError from the model
    dict(BBH, chi1=1.2),              # a spin above 1: refused before the run
    dict(BBH, Lambda1=2e4, Lambda2=2e4),  # ends early: EOBRunWarning, placeholder zeros
]


def test_pool_runs_give_what_eobrunpy_gives():
    reference = [_outcome(lambda d=d: E.EOBRunPy(dict(d))) for d in CASES]
    assert any(isinstance(v, tuple) and isinstance(v[0], type) for v, _ in reference)  # errors in the table
    for threads in (1, 3):
        with E.RunPool(threads) as pool:
            submitted, refused = {}, {}
            for i, d in enumerate(CASES * 2):
                value, warned = _outcome(lambda d=d: pool.submit(dict(d)))
                if isinstance(value, int):
                    submitted[value] = i % len(CASES)
                else:
                    refused[i % len(CASES)] = (value, warned)
            got, warned_all = {}, []
            while pool.pending():
                items, warned = _outcome(pool.collect)
                warned_all += warned  # issued by collect, for the runs it hands back
                for ticket, result, error in items:
                    assert (result is None) != (error is None)
                    got[ticket] = result if error is None else (type(error), str(error))
            assert pool.collect() == []
        assert sorted(submitted) == list(range(len(submitted)))
        for ticket, case in submitted.items():
            assert _same(got[ticket], reference[case][0]), CASES[case]
        assert sorted(warned_all) == sorted(w for case in submitted.values() for w in reference[case][1])
        for case, outcome in refused.items():
            assert outcome == reference[case]


def test_closing_a_pool_with_queued_runs_and_from_another_thread():
    pool = E.RunPool(2)
    for _ in range(6):
        pool.submit(dict(BBH))
    waiter = []

    def wait():
        try:
            while True:
                pool.collect()
        except RuntimeError as e:
            waiter.append(str(e))

    th = threading.Thread(target=wait)
    th.start()
    pool.close()
    th.join(30)
    assert waiter == ["the RunPool is closed"]
    pool.close()  # again: nothing
    for call in (lambda: pool.submit(dict(BBH)), pool.collect, pool.pending):
        with pytest.raises(RuntimeError, match="closed"):
            call()
    with pytest.raises(ValueError, match="threads"):
        E.RunPool(0)
    del pool  # queued runs were dropped; nothing is left to run or free twice
