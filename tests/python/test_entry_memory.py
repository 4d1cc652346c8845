"""Memory stays flat over thousands of EOBRunPy calls that succeed, fail on
their input, fail inside the model or end early, and over the ingredient
functions. Measured in a child interpreter (resident set from
/proc/self/statm) so that the rest of the suite does not blur it."""

import os
import subprocess
import sys
import textwrap

import pytest

ROUNDS = 300  # of the mix below (3000 calls), after a warm-up of 50
# One dropped result of the tiny run is ~25 kB (three arrays of ~1100
# doubles), so a leak of the result alone over the 600 tiny runs
# would add ~15 MB; a leaked parameter record or series more than that.
BOUND_MB = 4.0

CHILD = textwrap.dedent("""
    import os, sys, warnings
    import EOBRun_module as m

    warnings.simplefilter("ignore")
    page = os.sysconf("SC_PAGE_SIZE")

    def rss_mb():
        with open("/proc/self/statm") as f:
            return int(f.read().split()[1]) * page / 2**20

    tiny = {"M": 1.0, "q": 1.0, "chi1": 0.0, "chi2": 0.0, "output_hpc": 0,
            "initial_frequency": 0.05}
    calls = [
        lambda: m.EOBRunPy(tiny),  # succeeds
        lambda: m.EOBRunPy(dict(tiny, arg_out=1, use_mode_lm=[0, 1, 4])),
        lambda: m.EOBRunPy(dict(tiny, q=0.5)),  # input error after the required keys
        lambda: m.EOBRunPy(dict(tiny, use_mode_lm=[1, 35])),  # list error
        lambda: m.EOBRunPy(dict(tiny, use_flm=2)),  # model error while configuring
        lambda: m.EOBRunPy(dict(tiny, use_tidal=1)),  # ... after the defaults
        lambda: m.EOBRunPy(dict(tiny, Lambda1=2e4, Lambda2=2e4)),  # ends early, warns
        lambda: m.EOBRunPy(dict(tiny, distanse=1.0, arg_out=3)),  # unknown key, bad arg_out
        lambda: m.eob_wav_flm_py(0.1, 2.0, 0.1, 0.0, {"use_flms": 1}),
        lambda: m.eob_c3_fit_HM_py(0.3),
    ]

    def one_round():
        for c in calls:
            try:
                c()
            except (ValueError, TypeError, RuntimeError):
                pass

    for _ in range(50):
        one_round()
    before = rss_mb()
    for _ in range(int(sys.argv[1])):
        one_round()
    sys.stderr.write(f"\\nRSS {before} {rss_mb()}\\n")  # stdout carries the model's messages
""")


@pytest.mark.skipif(bool(os.environ.get("ORVALIS_SANITIZED")),
                    reason="under AddressSanitizer the resident memory is its quarantine's")
def test_memory_is_flat_over_thousands_of_calls(tmp_path):
    import EOBRun_module

    path = [os.path.dirname(os.path.abspath(EOBRun_module.__file__)),
            os.environ.get("PYTHONPATH")]
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in path if p))
    proc = subprocess.run([sys.executable, "-c", CHILD, str(ROUNDS)], cwd=tmp_path, env=env,
                          capture_output=True, text=True, timeout=300)
    assert proc.returncode == 0, proc.stderr[-2000:]
    line = [l for l in proc.stderr.splitlines() if l.startswith("RSS ")][-1]
    before, after = map(float, line.split()[1:])
    assert after - before < BOUND_MB, (before, after)
