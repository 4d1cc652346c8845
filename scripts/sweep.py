#!/usr/bin/env python3
"""Parameter-space sweep of EOBRunPy.

Runs a deterministic, seeded sample of binaries, each in a process of its
own under a wall-time and an address-space limit, and holds every waveform
to invariants that do not depend on the model's coefficients (see
sweep_checks.py). Prints a table of pass/fail counts per region and
invariant and the parameters of every failure; exits with status 1 if any
failure is not a documented refusal.

    /usr/bin/python3 scripts/sweep.py [-j N] [--ci] [--timeout S] [--mem-gb G]
    /usr/bin/python3 scripts/sweep.py --case ID     # one case, verbose
"""

import argparse
import json
import math
import os
import re
import resource
import signal
import subprocess
import sys
import tempfile
import time
import traceback
from concurrent.futures import ThreadPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
import sweep_checks as sc  # noqa: E402

ALL_MODES = sc.ALL_MODES
MSUN_S = sc.MSUN_S
INVARIANTS = ["run", "status", "finite", "monotonic", "ends", "h22_sign", "peak", "omega_peak", "join", "qnm",
              "hm_bound", "fd_td", "tides", "continuity"]

# Deliberate, documented refusals: a clear error (an exception, or a warning
# with the placeholder return) for a binary the model cannot or should not
# compute. Matched on the region and the message; any other error is a
# failure.
REFUSALS = [
    {"name": "no hyperbolic initial data",
     "kinds": ["hyp"],
     "pattern": r"initial data|barrier|turning point",
     "why": "an encounter that starts inside its own centrifugal barrier (H_hyp below the "
            "effective potential at r_hyp for j_hyp) has no initial data"},
    {"name": "no bound eccentric orbit",
     "kinds": ["ecc"],
     "pattern": r"no bound eccentric orbit",
     "why": "at a high apastron (or average) frequency with a large eccentricity the "
            "periastron would lie inside the potential barrier: no bound orbit of that "
            "eccentricity turns that fast; the error names the highest frequency there is"},
    {"name": "frequency domain of an eccentric orbit",
     "kinds": ["ecc"],
     "pattern": r"frequency domain needs a monotonically increasing frequency",
     "why": "the stationary-phase approximation needs a monotonic frequency, which an "
            "eccentric orbit's multipoles do not have"},
    {"name": "output beyond the sweep's memory limit",
     "kinds": ["ecc"],
     "pattern": r"out of memory|MemoryError",
     "when": lambda case: output_gib(case) > 0.5 * MEM_GB,
     "why": "an eccentric inspiral from low frequency lasts long by physics (Peters' time to "
            "merger: ~930 s of signal for q = 15 at 11.5 Hz periastron frequency, ~2100 s for "
            "a neutron-star binary at 20.75 Hz); its uniform-grid result with every multipole "
            "(~2.2 and ~5 GB, below the model's 8 GiB rule) does not fit the per-binary "
            "address-space limit beside the run's own arrays, and the run ends with a clear "
            "out-of-memory error; counted only when the estimated result exceeds half the limit"},
    {"name": "scattering output too large",
     "kinds": ["hyp"],
     "pattern": r"exceed|too large|too many samples",
     "why": "a scattering on a uniform output grid integrated to ode_tmax would need more "
            "memory than the limit; the run stops before allocating and names the size"},
]


# Faults found by the sweep and not yet fixed: matched on parameters, they
# are reported under their own heading and do not set the exit status, so
# that the rest of the sample keeps guarding against regressions. A listed
# binary that passes is reported too: remove it from the list.
KNOWN_OPEN = []


def known_open(case):
    for k in KNOWN_OPEN:
        if all(abs(case["params"].get(key, float("nan")) - v) <= 1e-9 * abs(v)
               for key, v in k["params"].items()):
            return k
    return None


# ---------------------------------------------------------------------------
# The sample
# ---------------------------------------------------------------------------


def _q(rng):
    """Mass ratio in [1, 20]: half uniform, half uniform in log q."""
    return float(rng.uniform(1, 20) if rng.random() < 0.5 else math.exp(rng.uniform(0, math.log(20))))


def _chi(rng, lim=0.99):
    """Spin in [-lim, lim], one in ten at the edges."""
    u = rng.random()
    if u < 0.05:
        return -lim
    if u < 0.10:
        return lim
    return float(rng.uniform(-lim, lim))


def _lam(rng):
    """Neutron-star tidal polarisability in (1, 5000]: uniform, log-uniform,
    or just above 1 (1 + 10^-3 ... 2)."""
    u = rng.random()
    if u < 0.4:
        return float(rng.uniform(1, 5000))
    if u < 0.9:
        return float(math.exp(rng.uniform(0, math.log(5000))))
    return _just_above_1(rng)


def _just_above_1(rng):
    return float(1 + 10 ** rng.uniform(-3, 0))


def _chirp_time(M_time, nu, f0):
    """Newtonian time to coalescence from the (2,2) frequency f0, in the
    units of M_time (the total mass as a time)."""
    return 5.0 / 256.0 * M_time / nu * (math.pi * M_time * f0) ** (-8.0 / 3.0)


def _units(rng, p, geo, f_geo, f_phys, M_range, quantum):
    """Geometric (M = 1) or physical units, with extrinsic parameters."""
    if geo:
        p.update(M=1.0, use_geometric_units=1)
        f0 = float(rng.uniform(*f_geo))
    else:
        M = float(math.exp(rng.uniform(*map(math.log, M_range))))
        # start below M f = 0.01 (well inside the inspiral)
        hi = min(f_phys[1], 0.01 / (M * MSUN_S))
        f0 = float(rng.uniform(f_phys[0], max(f_phys[0], hi)))
        p.update(M=M, use_geometric_units=0, distance=float(rng.uniform(10, 1000)),
                 inclination=float(rng.uniform(0, math.pi)),
                 coalescence_angle=float(rng.uniform(0, 2 * math.pi)))
    # round frequencies (multiples of 1/4 Hz, or of 2^-12 in units of 1/M)
    f0 = max(quantum, round(f0 / quantum) * quantum)
    p["initial_frequency"] = f0
    return f0


def _domain(rng, case, p_fd):
    """Frequency domain for a fraction p_fd of cases: uniform time grid,
    df = 1/T with T a power of two above 2.5x the chirp time."""
    p = case["params"]
    if rng.random() >= p_fd:
        case["domain"] = "TD"
        return
    case["domain"] = "FD"
    geo = p["use_geometric_units"] == 1
    # start low enough for an inspiral band below 0.7 of the ISCO frequency
    # above the start (the band the frequency domain is compared in)
    mf = 0.0045 if case.get("tidal") else 0.0065  # contact ends neutron stars earlier
    fmax = mf if geo else mf / (p["M"] * MSUN_S)
    if p["initial_frequency"] > fmax:
        quantum = GEO_Q if geo else PHYS_Q
        p["initial_frequency"] = math.floor(fmax / quantum) * quantum
    q = p["q"]
    nu = q / (1 + q) ** 2
    Mt = 1.0 if geo else p["M"] * MSUN_S
    # spins, eccentricity and post-Newtonian terms lengthen the inspiral
    T = 4.0 * _chirp_time(Mt, nu, p["initial_frequency"]) + (1000.0 * Mt)
    T = max(T, 4096.0 if geo else 4.0)
    p["df"] = 2.0 ** -math.ceil(math.log2(T))
    p["interp_uniform_grid"] = 1
    p["srate_interp"] = 2.0 if geo else 4096.0


def _modes(rng, p, frac_all=0.5):
    p["use_mode_lm"] = ALL_MODES if rng.random() < frac_all else [1]


def _new(kind, p, **kw):
    c = {"kind": kind, "params": p}
    c.update(kw)
    return c


GEO_Q = 2.0 ** -12  # geometric frequencies on multiples of 2^-12 /M
PHYS_Q = 0.25       # physical ones on multiples of 1/4 Hz


def sample_bbh(rng, n):
    out = []
    for _ in range(n):
        p = {"q": _q(rng), "chi1": _chi(rng), "chi2": _chi(rng)}
        geo = rng.random() < 0.5
        _units(rng, p, geo, (0.004, 0.012), (10, 30), (10, 150), GEO_Q if geo else PHYS_Q)
        if not geo:
            p["srate_interp"] = 4096.0
            p["interp_uniform_grid"] = 1
        _modes(rng, p)
        c = _new("BBH", p)
        _domain(rng, c, 0.4)
        out.append(c)
    return out


def sample_bns(rng, n):
    out = []
    for _ in range(n):
        p = {"q": float(rng.uniform(1, 2)), "chi1": float(rng.uniform(-0.5, 0.5)),
             "chi2": float(rng.uniform(-0.5, 0.5)), "Lambda1": _lam(rng), "Lambda2": _lam(rng)}
        if rng.random() < 0.1:
            p["Lambda1"] = p["Lambda2"] = _just_above_1(rng)
        u = rng.random()
        if u < 0.3:
            p["use_tidal"] = int(rng.integers(1, 4))
        if rng.random() < 0.3:
            p["use_lambda234_fits"] = 1
        geo = rng.random() < 0.4
        _units(rng, p, geo, (0.004, 0.01), (20, 40), (2.4, 3.4), GEO_Q if geo else PHYS_Q)
        if not geo:
            p["srate_interp"] = 4096.0
            p["interp_uniform_grid"] = 1
        _modes(rng, p, 0.3)
        c = _new("BNS", p, tidal=True)
        _domain(rng, c, 0.4)
        out.append(c)
    return out


def sample_bhns(rng, n):
    out = []
    for i in range(n):
        q = float(rng.uniform(1.5, 20))
        p = {"q": q, "chi1": _chi(rng), "chi2": float(rng.uniform(-0.3, 0.3)),
             "Lambda1": 0.0, "Lambda2": float(rng.uniform(0, 5000))}
        if rng.random() < 0.3:
            p["Lambda2"] = float(math.exp(rng.uniform(0, math.log(5000))))
        # a user gives the neutron star's Lambda alone, or with the tidal model
        variant = i % 3
        if variant >= 1:
            p["use_tidal"] = 3
        if variant == 2:
            p["use_lambda234_fits"] = 1
        geo = rng.random() < 0.4
        m2 = float(rng.uniform(1.1, 2.2))
        _units(rng, p, geo, (0.004, 0.01), (15, 40), (m2 * (1 + q), m2 * (1 + q) * 1.0001),
               GEO_Q if geo else PHYS_Q)
        if not geo:
            p["srate_interp"] = 4096.0
            p["interp_uniform_grid"] = 1
        _modes(rng, p, 0.4)
        c = _new("BHNS", p, tidal=True)
        _domain(rng, c, 0.3)
        out.append(c)
    return out


def sample_ecc(rng, n):
    out = []
    for i in range(n):
        ns = rng.random() < 0.25
        if ns:
            p = {"q": float(rng.uniform(1, 2)), "chi1": float(rng.uniform(-0.5, 0.5)),
                 "chi2": float(rng.uniform(-0.5, 0.5)),
                 "Lambda1": float(rng.uniform(50, 5000)), "Lambda2": float(rng.uniform(50, 5000))}
            if rng.random() < 0.5:
                p["use_tidal"] = int(rng.integers(1, 4))
        else:
            p = {"q": _q(rng), "chi1": _chi(rng), "chi2": _chi(rng)}
        p["ecc"] = float(rng.uniform(0, 0.6))
        p["ecc_freq"] = i % 3            # periastron, average, apastron
        p["ecc_ics"] = (i // 3) % 2      # 0PA, 1PA
        geo = rng.random() < 0.5
        if ns:
            _units(rng, p, geo, (0.004, 0.01), (15, 30), (2.4, 3.4), GEO_Q if geo else PHYS_Q)
        else:
            _units(rng, p, geo, (0.004, 0.012), (10, 30), (10, 150), GEO_Q if geo else PHYS_Q)
        if not geo:
            p["srate_interp"] = 4096.0
            p["interp_uniform_grid"] = 1
        if ns:
            p["output_dynamics"] = 1  # tidal runs keep the dynamics only when written
        _modes(rng, p, 0.4)
        c = _new("ecc", p, tidal=ns)
        # the frequency domain of an eccentric orbit: finite and ordered only
        # (its stationary-phase approximation assumes a monotonic frequency)
        _domain(rng, c, 0.15)
        c["fd_match"] = False
        out.append(c)
    return out


def sample_hyp(rng, n):
    out = []
    for _ in range(n):
        ns = rng.random() < 0.15
        if ns:
            p = {"q": float(rng.uniform(1, 2)), "chi1": float(rng.uniform(-0.3, 0.3)),
                 "chi2": float(rng.uniform(-0.3, 0.3)),
                 "Lambda1": float(rng.uniform(50, 5000)), "Lambda2": float(rng.uniform(50, 5000))}
        else:
            p = {"q": _q(rng), "chi1": _chi(rng), "chi2": _chi(rng)}
        p["r_hyp"] = float(rng.uniform(80, 320))
        p["H_hyp"] = float(1 + math.exp(rng.uniform(math.log(1e-4), math.log(0.08))))
        # around the capture threshold (4 at parabolic energy, more above)
        p["j_hyp"] = float(rng.uniform(3.4, 4.2 + 30 * (p["H_hyp"] - 1)))
        geo = rng.random() < 0.5
        if geo:
            p["M"], p["use_geometric_units"] = 1.0, 1
        else:
            p.update(M=float(math.exp(rng.uniform(math.log(10), math.log(150)))) if not ns
                     else float(rng.uniform(2.4, 3.4)),
                     use_geometric_units=0, distance=float(rng.uniform(10, 1000)),
                     inclination=float(rng.uniform(0, math.pi)),
                     coalescence_angle=float(rng.uniform(0, 2 * math.pi)))
            p["srate_interp"] = 4096.0
            p["interp_uniform_grid"] = int(rng.random() < 0.5)
        if ns:
            p["output_dynamics"] = 1
        _modes(rng, p, 0.4)
        c = _new("hyp", p, tidal=ns, domain="TD")
        out.append(c)
    return out


def sample_lines():
    """Fine lines for continuity: q in [1, 20] by 0.25 at two spins, and
    chi1 = chi2 in [-0.99, 0.99] by 0.03 at two mass ratios; all
    multipoles, geometric units."""
    out = []
    base = {"M": 1.0, "use_geometric_units": 1, "initial_frequency": 0.006, "use_mode_lm": ALL_MODES}
    for chi in (-0.6, 0.9):
        for i in range(77):
            q = 1 + 0.25 * i
            out.append(_new("BBH", dict(base, q=q, chi1=chi, chi2=chi), domain="TD",
                            line=("q@chi=%g" % chi, q)))
    for q in (2.0, 8.0):
        for i in range(67):
            chi = round(-0.99 + 0.03 * i, 10)
            out.append(_new("BBH", dict(base, q=q, chi1=chi, chi2=chi), domain="TD",
                            line=("chi@q=%g" % q, chi)))
    return out


def sample_known():
    """The binaries of the fault reports, as their users typed them."""
    ph = {"use_geometric_units": 0}
    hm = {"M": 1.0, "initial_frequency": 0.006}
    known = [
        ("BHNS", True, dict(ph, M=19.3623, q=7.4141, chi1=-0.7806, chi2=-0.49, Lambda1=0.0, Lambda2=84.98,
                            use_tidal=3, use_lambda234_fits=1, initial_frequency=18.344, distance=13.06,
                            use_mode_lm=ALL_MODES, srate_interp=4096.0, interp_uniform_grid=1)),
        ("BHNS", True, dict(ph, M=10.0, q=5.0, chi1=0.9, chi2=0.0, Lambda1=0.0, Lambda2=400.0, use_tidal=3,
                            use_lambda234_fits=1, initial_frequency=10.0)),
        ("BHNS", True, dict(ph, M=10.0, q=5.0, chi1=0.9, chi2=0.0, Lambda2=400.0, initial_frequency=10.0)),
        ("BBH", False, dict(hm, q=6.0, chi1=-0.6, chi2=-0.6, use_mode_lm=[0, 1, 5])),
        ("BBH", False, dict(hm, q=12.0, chi1=-0.6, chi2=-0.6, use_mode_lm=[0, 1, 5])),
        ("BBH", False, dict(hm, q=14.0, chi1=-0.6, chi2=-0.6, use_mode_lm=[0, 1, 5])),
        ("BBH", False, dict(hm, q=2.0, chi1=0.5, chi2=0.5, use_mode_lm=ALL_MODES)),
        ("BBH", False, dict(hm, q=1.18, chi1=0.78, chi2=-0.88, use_mode_lm=ALL_MODES)),
        ("ecc", False, dict(hm, q=7.5, chi1=0.0, chi2=0.0, initial_frequency=0.012, ecc=0.05, ecc_freq=1,
                            ecc_ics=1, use_mode_lm=ALL_MODES)),
        ("ecc", True, dict(ph, distance=402.07, inclination=0.677, initial_frequency=25.32, ecc_freq=2,
                           ecc_ics=0, ecc=0.461, M=2.765, q=1.522, chi1=-0.449, chi2=0.185, Lambda1=2956.3,
                           Lambda2=320.3, use_tidal=3, use_mode_lm=ALL_MODES, srate_interp=4096.0,
                           interp_uniform_grid=1, output_dynamics=1)),
        ("BBH", False, dict(ph, M=144.531, q=5.2274, chi1=0.9718, chi2=0.7098, initial_frequency=9.847,
                            domain=1, df=0.125, distance=100.0)),
        ("BNS", True, dict(ph, M=2.7, q=1.0, chi1=0.0, chi2=0.0, Lambda1=1.01, Lambda2=1.01,
                           initial_frequency=20.0)),
        ("ecc", False, dict(ph, distance=21.37, inclination=2.78, coalescence_angle=3.465,
                            initial_frequency=28.47, ecc_ics=1, ecc=0.5379, ecc_freq=2, M=165.78, q=4.313,
                            chi1=0.29, chi2=-0.001, use_mode_lm=[1], srate_interp=4096.0,
                            interp_uniform_grid=1)),
        ("ecc", True, dict(ph, initial_frequency=17.48, ecc_freq=2, ecc_ics=1, ecc=0.306, M=3.111, q=1.533,
                           chi1=-0.251, chi2=0.204, Lambda1=1765.7, Lambda2=243.2, use_tidal=1,
                           use_mode_lm=[1], srate_interp=4096.0, interp_uniform_grid=1, output_dynamics=1)),
        ("hyp", False, dict(ph, M=20.456, q=5.756, chi1=-0.105, chi2=0.004, r_hyp=113.53, H_hyp=1.074944,
                            j_hyp=6.831, use_mode_lm=[1])),
        ("hyp", False, dict(M=1.0, q=2.887, chi1=-0.21, chi2=-0.083, r_hyp=311.45, H_hyp=1.000856,
                            j_hyp=3.789, use_mode_lm=[1])),
        ("hyp", False, dict(M=1.0, q=5.511, chi1=-0.019, chi2=0.767, r_hyp=105.81, H_hyp=1.000153,
                            j_hyp=17.7)),
        ("hyp", False, dict(ph, M=60.0, q=1.0, chi1=0.0, chi2=0.0, r_hyp=100.0, H_hyp=1.01, j_hyp=4.5,
                            srate_interp=4096.0, interp_uniform_grid=1)),
        ("BBH", False, dict(ph, M=60.0, q=4.0, chi1=0.3, chi2=0.0, initial_frequency=15.0, inclination=1.2,
                            use_mode_lm=[0, 1, 4, 8], domain=1, df=0.125, distance=100.0)),
        ("BBH", False, dict(ph, M=60.0, q=4.0, chi1=0.3, chi2=0.0, initial_frequency=15.0, inclination=1.2,
                            coalescence_angle=1.0, use_mode_lm=[0, 1, 4, 8], domain=1, df=0.125,
                            distance=100.0)),
        ("BBH", False, dict(M=1.0, q=1.0, chi1=0.0, chi2=0.0, use_mode_lm=[1, 3, 8])),
    ]
    out = []
    for kind, tidal, p in known:
        p = dict(p)
        dom = "FD" if p.pop("domain", 0) else "TD"
        out.append(_new(kind, p, tidal=tidal, domain=dom, known=True, fd_match=kind != "ecc"))
    return out


def build_sample(seed=17, ci=False):
    import numpy as np
    rng = np.random.default_rng(seed)
    cases = (sample_bbh(rng, 800) + sample_bns(rng, 250) + sample_bhns(rng, 250)
             + sample_ecc(rng, 330) + sample_hyp(rng, 250))
    lines = sample_lines()
    if ci:
        # every 11th random binary, and the lines restricted to short stretches
        # where faults were seen (q 10-14 at chi -0.6; chi 0.5-0.99 at q 8)
        cases = cases[::11]
        lines = [c for c in lines
                 if (c["line"][0] == "q@chi=-0.6" and 10 <= c["line"][1] <= 14)
                 or (c["line"][0] == "chi@q=8" and c["line"][1] >= 0.5)]
    cases += lines + sample_known()
    for i, c in enumerate(cases):
        c["id"] = i
        c.setdefault("domain", "TD")
        c["units"] = "geo" if c["params"].get("use_geometric_units", 1) else "phys"
    return cases


# ---------------------------------------------------------------------------
# One case, in its own process
# ---------------------------------------------------------------------------


def worker(mem_gb):
    """Child: read the case from stdin, run it, write the result as JSON to
    the file named by SWEEP_RESULT."""
    if mem_gb > 0:
        lim = int(mem_gb * 2 ** 30)
        resource.setrlimit(resource.RLIMIT_AS, (lim, lim))
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
    case = json.loads(sys.stdin.read())
    out = {"id": case["id"]}
    t0 = time.time()
    try:
        import warnings
        import EOBRun_module as m
        res = sc.Result()
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            try:
                sc.evaluate(m, case, res)
                if case["domain"] == "FD":
                    sc.evaluate_fd(m, case, res)
                if case["kind"] == "BHNS":
                    tides_used(m, case, res)
            except MemoryError:
                out["exception"] = "MemoryError: out of memory"
            except Exception as e:  # the model's own errors are the results here
                out["exception"] = "%s: %s" % (type(e).__name__, e)
        out["warnings"] = ["%s: %s" % (w.category.__name__, w.message) for w in caught]
        out["checks"] = res.checks
        out["features"] = res.features
        out["notes"] = res.notes
        out["hm_ratios"] = res.hm_ratios
    except BaseException:
        out["exception"] = "sweep error: " + traceback.format_exc(limit=3)
    out["seconds"] = time.time() - t0
    out["maxrss_mb"] = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0
    with open(os.environ["SWEEP_RESULT"], "w") as fh:
        json.dump(out, fh)
    sys.stdout.flush()


def tides_used(m, case, res):
    """A neutron star's Lambda must change the waveform: the same binary
    without the tidal keys must not give the same output."""
    import numpy as np
    if res.td is None:
        return
    p = {k: v for k, v in case["params"].items()
         if k not in ("Lambda1", "Lambda2", "use_tidal", "use_lambda234_fits")}
    t, hp, hc = (np.asarray(x) for x in m.EOBRunPy(dict(p, domain=0, output_hpc=0, arg_out=0)))
    t1, hp1 = res.td
    same = len(t) == len(t1) and np.array_equal(hp, hp1)
    res.check("tides", not same, "Lambda2 = %g changes nothing: the output equals the black-hole binary's"
              % case["params"].get("Lambda2", 0))


# Wall time per binary: the limit given, longer for an eccentric inspiral
# that is long by physics. Its cost grows with the radial orbits before the
# merger (~300 integrator steps each); an eccentric neutron-star binary at
# 22 Hz periastron frequency with e = 0.57 starts with its apastron at 380 M
# and needs ~6000 orbits (~1100 s of signal, as Peters' formula gives),
# ~80-110 s of wall time. Such a run gets the limit once per
# ORBITS_PER_LIMIT expected orbits (the estimate, at the start period,
# counts about half the orbits the shrinking orbit makes: 2946 there).
ORBITS_PER_LIMIT = 500.0


def expected_orbits(case):
    """Radial orbits from the start to the merger, Newtonian (Peters 1964):
    semi-major axis a from the start frequency under the case's convention,
    T = (5/256) a^4 (1 - e^2)^(7/2) / nu, over the period 2 pi a^(3/2) at the
    start. 0 for a circular or unbound orbit."""
    p = case["params"]
    e = float(p.get("ecc", 0.0) or 0.0)
    if not (0.0 < e < 1.0) or p.get("r_hyp"):
        return 0.0
    Mt = 1.0 if p.get("use_geometric_units", 1) == 1 else p["M"] * MSUN_S
    w = math.pi * p["initial_frequency"] * Mt
    k = {0: (1 + e) ** 2, 1: 0.5 * ((1 + e) ** 2 + (1 - e) ** 2), 2: (1 - e) ** 2}[p.get("ecc_freq", 1)]
    semilatus = (k / w) ** (2.0 / 3.0)
    a = semilatus / (1 - e * e)
    q = p["q"]
    nu = q / (1 + q) ** 2
    return 5.0 / 256.0 * a ** 4 * (1 - e * e) ** 3.5 / nu / (2 * math.pi * a ** 1.5)


def case_timeout(case, base):
    return base * max(1.0, expected_orbits(case) / ORBITS_PER_LIMIT)


def run_case(case, python, pypath, timeout, mem_gb):
    timeout = case_timeout(case, timeout)
    env = dict(os.environ, PYTHONPATH=pypath + os.pathsep + HERE, OPENBLAS_NUM_THREADS="1",
               OMP_NUM_THREADS="1", PYTHONDONTWRITEBYTECODE="1")
    with tempfile.TemporaryDirectory(prefix="sweep-") as tmp:
        rfile = os.path.join(tmp, "result.json")
        env["SWEEP_RESULT"] = rfile
        t0 = time.time()
        proc = subprocess.Popen([python, os.path.abspath(__file__), "--worker", "--mem-gb", str(mem_gb)],
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                cwd=tmp, env=env, start_new_session=True)
        try:
            text, _ = proc.communicate(json.dumps(case).encode(), timeout=timeout)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            text, _ = proc.communicate()
            return {"id": case["id"], "killed": "timeout after %g s" % timeout,
                    "stdout": text.decode(errors="replace")[-2000:], "seconds": time.time() - t0}
        text = text.decode(errors="replace")
        if os.path.exists(rfile):
            with open(rfile) as fh:
                out = json.load(fh)
        else:
            out = {"id": case["id"], "seconds": time.time() - t0}
            if proc.returncode < 0:
                out["killed"] = "crashed: %s" % signal.Signals(-proc.returncode).name
            else:
                out["killed"] = "exited with status %d and no result" % proc.returncode
        out["stdout"] = text[-2000:]
        return out


# ---------------------------------------------------------------------------
# Verdicts
# ---------------------------------------------------------------------------


def region(case):
    return "%s %s %s" % (case["kind"], case["domain"], case["units"])


def refusal_for(case, message):
    for r in REFUSALS:
        if (case["kind"] in r["kinds"] and re.search(r["pattern"], message, re.I)
                and r.get("when", lambda c: True)(case)):
            return r
    return None


# Address-space limit of a binary's process [GiB] (--mem-gb).
MEM_GB = 4.0


def output_gib(case):
    """Estimated size [GiB] of an eccentric run's uniform-grid result as
    Python receives it: time, h+, hx, amplitude and phase of every multipole
    and, when asked for, the 9 series of the dynamics, over Peters' time to
    merger from the start (as in expected_orbits; within ~3% of the runs'
    own length for the long inspirals). 0 off the uniform grid."""
    p = case["params"]
    e = float(p.get("ecc", 0.0) or 0.0)
    if not (0.0 < e < 1.0) or p.get("r_hyp") or not p.get("interp_uniform_grid"):
        return 0.0
    geo = p.get("use_geometric_units", 1) == 1
    Mt = 1.0 if geo else p["M"] * MSUN_S
    w = math.pi * p["initial_frequency"] * Mt
    k = {0: (1 + e) ** 2, 1: 0.5 * ((1 + e) ** 2 + (1 - e) ** 2), 2: (1 - e) ** 2}[p.get("ecc_freq", 1)]
    a = (k / w) ** (2.0 / 3.0) / (1 - e * e)
    q = p["q"]
    T = 5.0 / 256.0 * a ** 4 * (1 - e * e) ** 3.5 / (q / (1 + q) ** 2) * Mt
    columns = 3 + 2 * len(p.get("use_mode_lm", [1])) + (9 if p.get("output_dynamics") else 0)
    return T * float(p.get("srate_interp", 4096.0 if not geo else 2.0)) * columns * 8 / 2 ** 30


def verdict(case, out):
    """Final checks of one case: {invariant: 'pass' | 'fail: ...' |
    'refused: ...'}; refusals of the documented list say so."""
    checks = dict(out.get("checks", {}))
    if out.get("hm_ratios"):
        res = sc.Result()
        res.checks = checks
        sc.hm_bound_check(out["hm_ratios"], res)
    stdout = out.get("stdout", "")
    errs = [ln.strip() for ln in stdout.splitlines() if "ERROR" in ln]
    if "killed" in out:
        return {"run": "fail: " + out["killed"] + (" (" + errs[-1] + ")" if errs else "")}
    exc = out.get("exception")
    warned = [w for w in out.get("warnings", []) if "Orvalis" in w or "status" in w.lower()
              or "ERROR" in w or "root" in w]
    if exc:
        if exc.startswith("sweep error"):
            return {"run": "fail: " + exc}
        r = refusal_for(case, exc)
        checks["run"] = ("refused: %s (%s)" % (r["name"], exc)) if r else "fail: raised " + exc
        return checks
    checks["run"] = "pass"
    if warned and checks.get("status", "pass") != "pass":
        # placeholder return with a warning: a clear error
        r = refusal_for(case, " ".join(warned))
        if r:
            checks.pop("status")
            checks["run"] = "refused: %s (%s)" % (r["name"], warned[0])
        else:
            checks["status"] = "fail: warned %s" % warned[0]
    elif errs and not warned:
        checks["status"] = "fail: reported only on standard output: %s" % errs[-1]
    return checks


# Relative size of a step between neighbours of a fine line, beyond the
# trend of the neighbouring steps, above which the step is a jump (when it
# is also more than twice as large as they are): the
# ringdown frequency and damping, the (2,2) amplitude and frequency where the
# ringdown attaches, and the (2,2) peak.
JUMP_TOL = {"qnm_omega": 0.005, "qnm_gamma": 0.02, "A22_Opk": 0.02, "w22_Opk": 0.01, "A22max": 0.02}


def continuity(cases, outs):
    """Marks 'continuity' on the points of each fine line next to a jump."""
    lines = {}
    for c in cases:
        if "line" in c:
            lines.setdefault(c["line"][0], []).append(c)
    marks = {}
    for name, pts in lines.items():
        pts.sort(key=lambda c: c["line"][1])
        for feat, tol in JUMP_TOL.items():
            xs, fs, ids = [], [], []
            for c in pts:
                v = outs[c["id"]].get("features", {}).get(feat)
                if v is not None and math.isfinite(v):
                    xs.append(c["line"][1])
                    fs.append(v)
                    ids.append(c["id"])
            d = [fs[i + 1] - fs[i] for i in range(len(fs) - 1)]
            for i, di in enumerate(d):
                around = [d[j] for j in (i - 1, i + 1) if 0 <= j < len(d)]
                if not around:
                    continue
                # a step unlike its neighbours: off their trend by more than
                # the tolerance and more than twice as large
                off = abs(di - sum(around) / len(around))
                if off > tol * abs(fs[i]) and abs(di) > 2 * max(abs(x) for x in around):
                    why = "%s jumps from %.5g to %.5g between %s = %g and %g" % (
                        feat, fs[i], fs[i + 1], name.split("@")[0], xs[i], xs[i + 1])
                    for k in (ids[i], ids[i + 1]):
                        marks.setdefault(k, why)
        for c in pts:
            marks.setdefault(c["id"], None)
    return marks


def report(cases, outs, fh, elapsed):
    marks = continuity(cases, outs)
    verdicts = {}
    for c in cases:
        v = verdict(c, outs[c["id"]])
        if c["id"] in marks and not v.get("run", "").startswith(("fail", "refused")):
            v["continuity"] = "pass" if marks[c["id"]] is None else "fail: " + marks[c["id"]]
        verdicts[c["id"]] = v
    regions = sorted({region(c) for c in cases})
    cols = INVARIANTS + ["refused"]
    w = max(len(r) for r in regions) + 2
    head = "%-*s %5s " % (w, "region", "cases") + " ".join("%11s" % k for k in cols)
    print(head, file=fh)
    print("-" * len(head), file=fh)
    totals = {k: [0, 0] for k in cols}
    ncase = 0
    for reg in regions:
        row = {k: [0, 0] for k in cols}
        n = 0
        for c in cases:
            if region(c) != reg:
                continue
            n += 1
            for k, s in verdicts[c["id"]].items():
                if s.startswith("refused"):
                    row["refused"][0] += 1
                elif s == "pass":
                    row[k][0] += 1
                else:
                    row[k][1] += 1
        ncase += n
        for k in cols:
            totals[k][0] += row[k][0]
            totals[k][1] += row[k][1]
        print("%-*s %5d " % (w, reg, n) + " ".join(
            "%11s" % ("%d/%d" % tuple(row[k]) if sum(row[k]) else "-") for k in cols), file=fh)
    print("-" * len(head), file=fh)
    print("%-*s %5d " % (w, "all", ncase) + " ".join(
        "%11s" % ("%d/%d" % tuple(totals[k]) if sum(totals[k]) else "-") for k in cols), file=fh)
    print("(pass/fail per invariant; 'refused': documented refusals, see REFUSALS in scripts/sweep.py)",
          file=fh)
    failing = [c for c in cases if any(s.startswith("fail") for s in verdicts[c["id"]].values())]
    failed = [c for c in failing if not known_open(c)]
    still_open = [c for c in failing if known_open(c)]
    now_pass = [c for c in cases if known_open(c) and c not in failing]
    refused = [c for c in cases if any(s.startswith("refused") for s in verdicts[c["id"]].values())]
    secs = sorted(outs[c["id"]].get("seconds", 0) for c in cases)
    print("\n%d cases, %d failed, %d refused; %.0f s wall; per case median %.2f s, max %.1f s"
          % (len(cases), len(failed), len(refused), elapsed, secs[len(secs) // 2], secs[-1]), file=fh)
    if failed:
        print("\nFailures:", file=fh)
    for c in failed:
        v = verdicts[c["id"]]
        print("#%d [%s]%s" % (c["id"], region(c), " line %s at %g" % tuple(c["line"]) if "line" in c else ""),
              file=fh)
        for k, s in v.items():
            if s.startswith("fail"):
                print("    %-10s %s" % (k, s[6:]), file=fh)
        print("    " + json.dumps(_copyable(c)), file=fh)
    if still_open:
        print("\nKnown open faults (KNOWN_OPEN in scripts/sweep.py; not counted):", file=fh)
        for c in still_open:
            print("#%d [%s] %s" % (c["id"], region(c), known_open(c)["why"]), file=fh)
    for c in now_pass:
        print("#%d [%s] now passes: remove it from KNOWN_OPEN" % (c["id"], region(c)), file=fh)
    if refused:
        print("\nDocumented refusals:", file=fh)
        for c in refused:
            print("#%d [%s] %s" % (c["id"], region(c), verdicts[c["id"]]["run"]), file=fh)
    return len(failed)


def _copyable(case):
    """The EOBRunPy dictionary of a case as a user would type it."""
    p = dict(case["params"])
    p["domain"] = 1 if case["domain"] == "FD" else 0
    p["output_hpc"] = 0
    return p


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("-j", "--jobs", type=int, default=os.cpu_count() or 1)
    ap.add_argument("--ci", action="store_true", help="the fixed CI subset (~200 binaries)")
    ap.add_argument("--seed", type=int, default=17)
    ap.add_argument("--timeout", type=float, default=60.0, help="wall time per binary [s]")
    ap.add_argument("--mem-gb", type=float, default=4.0, help="address-space limit per binary [GiB]")
    ap.add_argument("--python", default="/usr/bin/python3" if os.path.exists("/usr/bin/python3")
                    else sys.executable)
    ap.add_argument("--module-path", default=os.path.join(ROOT, "build", "python"))
    ap.add_argument("--case", type=int, action="append", help="run only these case ids")
    ap.add_argument("--list", action="store_true", help="print the sample and exit")
    ap.add_argument("--out", help="also write the report to this file")
    ap.add_argument("--json", help="write every case and its raw result to this file")
    ap.add_argument("--from-json", help="report on the results saved by --json instead of running")
    ap.add_argument("--worker", action="store_true", help=argparse.SUPPRESS)
    a = ap.parse_args()
    global MEM_GB
    MEM_GB = a.mem_gb
    if a.worker:
        worker(a.mem_gb)
        return 0
    if a.from_json:
        with open(a.from_json) as fh:
            saved = json.load(fh)
        if isinstance(saved, list):
            saved = {"elapsed": 0.0, "cases": saved}
        cases = saved["cases"]
        outs = {c["id"]: c.pop("result") for c in cases}
        nfail = report(cases, outs, sys.stdout, saved["elapsed"])
        if a.out:
            with open(a.out, "w") as fh:
                report(cases, outs, fh, saved["elapsed"])
        return 1 if nfail else 0
    cases = build_sample(a.seed, a.ci)
    if a.list:
        for c in cases:
            print(c["id"], region(c), json.dumps(_copyable(c)))
        return 0
    if a.case:
        cases = [c for c in cases if c["id"] in set(a.case)]
    pypath = os.path.abspath(a.module_path)
    if not os.path.isdir(pypath):
        print("no module directory %s: build first (make build)" % pypath, file=sys.stderr)
        return 2
    t0 = time.time()
    outs = {}
    done = [0]

    def one(c):
        o = run_case(c, a.python, pypath, a.timeout, a.mem_gb)
        done[0] += 1
        if sys.stderr.isatty() and done[0] % 20 == 0:
            print("\r%d/%d" % (done[0], len(cases)), end="", file=sys.stderr, flush=True)
        return o

    with ThreadPoolExecutor(max_workers=max(1, a.jobs)) as ex:
        for o in ex.map(one, cases):
            outs[o["id"]] = o
    if sys.stderr.isatty():
        print("", file=sys.stderr)
    elapsed = time.time() - t0
    if a.case:
        for c in cases:
            print(json.dumps(outs[c["id"]], indent=1))
    nfail = report(cases, outs, sys.stdout, elapsed)
    if a.out:
        with open(a.out, "w") as fh:
            report(cases, outs, fh, elapsed)
    if a.json:
        with open(a.json, "w") as fh:
            json.dump({"elapsed": elapsed, "cases": [dict(c, result=outs[c["id"]]) for c in cases]}, fh)
    return 1 if nfail else 0


if __name__ == "__main__":
    sys.exit(main())
