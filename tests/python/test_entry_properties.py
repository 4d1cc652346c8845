"""Properties of EOBRunPy over adversarial dictionaries (hypothesis): every
call returns finite arrays of the documented layout or raises one of the
documented exceptions; it never hangs and never crashes the interpreter.

The examples run in a child interpreter, each under an alarm, so that a
segmentation fault or a run that never ends fails this test cleanly and
names the dictionary that caused it (the child prints each one before the
call). The search is derandomised and bounded: the same examples every time,
a few tens of seconds in all."""

import json
import math
import os
import subprocess
import sys

import pytest

EXAMPLES = 600  # dictionaries per run of the suite
PER_CALL_S = 20  # alarm for one call: far above the slowest accepted example
TOTAL_S = 240  # the whole child
MEMORY_BYTES = 4 << 30  # address-space limit of the child
# What EOBRunPy documents it may raise (OutputError is an OSError).
DOCUMENTED = (TypeError, ValueError, KeyError, OSError, RuntimeError, MemoryError)


def child():
    import resource
    import signal
    import warnings

    import numpy as np
    from hypothesis import HealthCheck, Phase, example, given, settings
    from hypothesis import strategies as st

    import EOBRun_module as m

    warnings.simplefilter("ignore")  # unknown keys, early ends: not the question here
    # a run that would exhaust the machine fails here with MemoryError instead
    # (not under AddressSanitizer, whose shadow memory alone exceeds any such
    # limit)
    if not os.environ.get("ORVALIS_SANITIZED"):
        resource.setrlimit(resource.RLIMIT_AS, (MEMORY_BYTES, MEMORY_BYTES))
    outcomes = {}

    floats_bad = st.sampled_from([math.nan, math.inf, -math.inf, 0.0, -1.0, 1e300, -1e300,
                                  1e-300, 2.0 ** 63])
    not_numbers = st.sampled_from([None, "1.0", b"1", True, False, np.True_, 1j, [1.0],
                                   {"a": 1}, (), np.array([1.0, 2.0]), object()])
    huge_ints = [2 ** 31, -2 ** 31 - 1, 2 ** 63, 10 ** 30]

    def real(lo, hi):
        return st.floats(lo, hi, allow_nan=False)

    @st.composite
    def sometimes(draw, good, *bad):
        """A sound value nine times in ten, else one of the hostile kinds."""
        # hypothesis starts from the first choices: let those be the sound ones
        pick = draw(st.sampled_from(range(10 * len(bad)))) - 9 * len(bad)
        return draw(bad[pick] if pick >= 0 else good)

    def mixed(good):
        return sometimes(good, floats_bad, not_numbers)

    def option(values, n):
        """An integer setting with `n` enumerated values; `values` are the
        sound choices tried, the hostile ones lie outside 0..n-1."""
        outside = st.sampled_from([n, -1, 99] + huge_ints)
        return sometimes(st.sampled_from(values), outside, not_numbers, real(-2, 2))

    index_lists = sometimes(
        st.lists(st.integers(0, 34), min_size=1, max_size=5),
        st.sampled_from([[-1], [], [35], [10 ** 9], [-2], [1, -1], [True], [1.0], "1", 1]))

    # Sound values stay where the model is sound and the run short (the start
    # within ~35 M, no long neutron-star inspiral): the question here is the
    # entry's handling of types and values; the parameter-space sweep asks
    # the physics everywhere.
    optional = {
        "initial_frequency": mixed(real(0.004, 0.05)),
        "ecc": mixed(st.sampled_from([0.0, 0.05, 0.1, 0.3])),
        "ecc_freq": option([0, 1, 2], 3),
        "ecc_ics": option([0, 1], 2),
        "r_hyp": mixed(st.sampled_from([0.0, 1500.0])),
        "H_hyp": mixed(st.sampled_from([1.02, 1.05])),
        "j_hyp": mixed(st.sampled_from([4.5, 5.0])),
        "Lambda1": mixed(real(0.0, 5000.0)),
        "Lambda2": mixed(real(0.0, 5000.0)),
        "use_tidal": option([0], 5),
        "use_lambda234_fits": option([0, 1, 2], 3),
        "use_spins": option([0, 1], 2),
        "use_flm": option([1, 3], 4),
        "centrifugal_radius": option([0, 1], 6),
        "nqc": option([0, 1, 2], 3),
        "nqc_coefs_flx": option([0, 1, 2], 4),
        "nqc_coefs_hlm": option([0, 1, 2, 4], 5),
        "compute_ringdown": option([0, 1], 2),
        "postadiabatic_dynamics": option([0, 1], 2),
        "postadiabatic_dynamics_rmin": mixed(real(10.0, 20.0)),
        "use_geometric_units": option([0, 1], 2),
        "use_mode_lm": index_lists,
        "output_lm": index_lists,
        "domain": option([0, 1, 2], 3),
        "df": mixed(real(0.05, 1.0)),
        "srate_interp": mixed(real(1024.0, 8192.0)),
        "interp_uniform_grid": option([0, 1], 2),
        "dt_interp": mixed(real(0.1, 1.0)),
        "dt": mixed(real(0.1, 1.0)),
        "size": sometimes(st.integers(1, 1000), st.sampled_from([0, -1] + huge_ints)),
        "ringdown_extend_array": sometimes(st.integers(0, 1000), st.sampled_from([-1] + huge_ints)),
        "alpha_sigmoid_Newt": mixed(real(-1.0, 1.0)),
        "delta_t0_sigmoid_NQC": mixed(real(-10.0, 10.0)),
        "distance": mixed(real(1.0, 1000.0)),
        "inclination": mixed(real(0.0, math.pi)),
        "coalescence_angle": mixed(real(0.0, 2 * math.pi)),
        "ode_tmax": mixed(st.sampled_from([1e9, 2e4, 2.0])),
        "arg_out": option([0, 1], 2),
        "output_hpc": option([0, 1], 2),
        "output_dir": sometimes(st.sampled_from(["out", "out/deeper"]),
                                st.sampled_from(["", "a\0b", 5, "x" * 2000, "/dev/null/x"])),
        "C_Q1": mixed(real(1.0, 10.0)),
        "distanse": mixed(real(1.0, 10.0)),  # misspelt: ignored with a warning
    }
    required = {
        "M": mixed(st.one_of(st.just(1.0), real(1.0, 200.0))),
        "q": mixed(real(1.0, 10.0)),
        "chi1": mixed(real(-0.9, 0.9)),
        "chi2": mixed(real(-0.9, 0.9)),
    }

    @st.composite
    def dictionaries(draw):
        d = {}
        for key, strat in required.items():
            if draw(st.sampled_from(range(40))) < 39:  # now and then a required key is missing
                d[key] = draw(strat)
        d["output_hpc"] = 0
        for key in draw(st.lists(st.sampled_from(sorted(optional)), max_size=6, unique=True)):
            d[key] = draw(optional[key])
        if d.get("use_geometric_units") == 0 and isinstance(d.get("M"), float):
            # physical units: a mass and start frequency that keep the run short
            d["M"] = min(max(d["M"], 20.0), 200.0) if math.isfinite(d["M"]) else d["M"]
            d.setdefault("initial_frequency", 20.0)
            if isinstance(d["initial_frequency"], float) and d["initial_frequency"] < 1.0:
                d["initial_frequency"] = 20.0
        return d

    def describe(d):
        return json.dumps({str(k): repr(v) for k, v in d.items()})

    @settings(max_examples=EXAMPLES, derandomize=True, deadline=None, database=None,
              phases=[Phase.explicit, Phase.generate], suppress_health_check=list(HealthCheck))
    @given(dictionaries())
    # spins of 1e-12: the remnant fit's ISCO root once went NaN there, and the
    # ringdown indexed with it
    @example({"M": 1.0, "q": 1.1, "chi1": 0.0, "chi2": 1e-12, "output_hpc": 0})
    def property_holds(d):
        sys.stderr.write("CALL " + describe(d) + "\n")
        sys.stderr.flush()
        signal.alarm(PER_CALL_S)  # default action: the child dies, the parent reports
        try:
            out = m.EOBRunPy(d)
        except DOCUMENTED as e:
            outcomes[type(e).__name__] = outcomes.get(type(e).__name__, 0) + 1
            if isinstance(e, RuntimeError):  # a model failure: keep its message in the log
                sys.stderr.write(f"RAISED {type(e).__name__}: {e}\n")
            return
        finally:
            signal.alarm(0)
        outcomes["returned"] = outcomes.get("returned", 0) + 1
        assert isinstance(out, tuple) and len(out) in (3, 5, 6), describe(d)
        arrays = [a for a in out if isinstance(a, np.ndarray)]
        assert len(arrays) in (3, 5) and len({len(a) for a in arrays}) == 1, describe(d)
        for a in arrays:
            assert a.dtype == np.float64 and np.all(np.isfinite(a)), describe(d)
        for extra in out[len(arrays):]:
            assert isinstance(extra, dict), describe(d)
            for v in extra.values():
                for a in (v if isinstance(v, tuple) else (v,)):
                    assert np.all(np.isfinite(a)), describe(d)

    property_holds()
    sys.stderr.write("OUTCOMES " + json.dumps(outcomes) + "\nDONE\n")


def test_entry_returns_finite_arrays_or_a_documented_exception(tmp_path):
    pytest.importorskip("hypothesis")
    import EOBRun_module

    # the child imports the very module this suite tests
    path = [os.path.dirname(os.path.abspath(EOBRun_module.__file__)), os.environ.get("PYTHONPATH")]
    env = dict(os.environ, PYTHONDONTWRITEBYTECODE="1",
               PYTHONPATH=os.pathsep.join(p for p in path if p))
    try:
        proc = subprocess.run([sys.executable, os.path.abspath(__file__), "--child"],
                              cwd=tmp_path, env=env, capture_output=True, text=True,
                              timeout=TOTAL_S)
    except subprocess.TimeoutExpired as e:
        calls = [l for l in (e.stderr or b"").decode(errors="replace").splitlines()
                 if l.startswith("CALL ")]
        pytest.fail(f"the examples did not finish in {TOTAL_S} s; last call: "
                    f"{calls[-1] if calls else None}")
    calls = [l for l in proc.stderr.splitlines() if l.startswith("CALL ")]
    assert proc.returncode == 0 and proc.stderr.rstrip().endswith("DONE"), (
        f"child ended with status {proc.returncode} (negative: killed by that signal; "
        f"-14 is the per-call alarm); last call: {calls[-1] if calls else None}\n"
        + proc.stderr[-3000:])
    assert len(calls) >= EXAMPLES // 2  # the strategies really produced examples


if __name__ == "__main__" and sys.argv[1:] == ["--child"]:
    child()
