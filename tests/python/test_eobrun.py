"""The Python module as its callers use it: result layouts, the helpers
against independent physics, errors that leave the interpreter running, and
concurrent runs from a thread pool."""

import json
import math
import os
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest

import EOBRun_module as m

BBH = {"M": 1.0, "q": 1.0, "chi1": 0.0, "chi2": 0.0}


@pytest.fixture(autouse=True)
def in_tmp(tmp_path, monkeypatch):
    """Every test runs in its own directory, so "./data" never lands in the
    checkout."""
    monkeypatch.chdir(tmp_path)
    return tmp_path


def run(**kw):
    pars = dict(BBH, output_hpc=0)
    pars.update(kw)
    return m.EOBRunPy(pars)


# ---------------------------------------------------------------------------
# Result layouts
# ---------------------------------------------------------------------------


def test_default_run_returns_time_and_polarisations_and_writes_the_file(in_tmp):
    t, hp, hc = m.EOBRunPy(dict(BBH))
    assert len(t) > 100 and len(t) == len(hp) == len(hc)
    assert np.all(np.diff(t) > 0)
    assert np.all(np.isfinite(hp)) and np.all(np.isfinite(hc))
    # output_hpc defaults to 1: the polarisation file goes to ./data
    text = (in_tmp / "data" / "waveform.txt").read_text().splitlines()
    assert text[3] == "# t:0 real:1 imag:2 Ampli:3 Phase:4"
    assert len(text) == 4 + len(t)


def test_output_hpc_zero_writes_nothing(in_tmp):
    run()
    assert not (in_tmp / "data").exists()


def test_time_domain_with_multipoles_and_dynamics():
    t, hp, hc, hlm, dyn = run(arg_out=1)
    assert list(hlm) == ["1"]
    amp, phase = hlm["1"]
    assert len(amp) == len(phase) == len(t)
    assert set(dyn) == {"t", "r", "phi", "Pphi", "MOmega", "ddor", "Prstar", "MOmega_orb", "E"}
    assert all(len(v) == len(dyn["t"]) for v in dyn.values())
    # the plunge ends inside the light ring of the remnant
    assert dyn["r"][-1] < 3.0


def test_all_multipoles_are_returned_when_asked():
    t, hp, hc, hlm, dyn = run(arg_out=1, use_mode_lm=list(range(35)))
    assert sorted(hlm, key=int) == [str(k) for k in range(35)]


def test_equal_masses_radiate_no_odd_m_multipoles():
    t, hp, hc, hlm, dyn = run(arg_out=1, use_mode_lm=[0, 1, 4])  # (2,1), (2,2), (3,3)
    a22 = np.max(np.abs(hlm["1"][0]))
    for k in ("0", "4"):
        assert np.max(np.abs(hlm[k][0])) < 1e-12 * a22


def test_frequency_domain_layouts():
    out = run(domain=1, use_geometric_units=0, M=60.0, initial_frequency=20.0,
              srate_interp=2048.0, df=0.5)
    assert len(out) == 5
    f = out[0]
    assert len(f) > 10 and all(len(a) == len(f) for a in out)
    out = run(domain=1, arg_out=1, use_geometric_units=0, M=60.0, initial_frequency=20.0,
              srate_interp=2048.0, df=0.5)
    assert len(out) == 6 and list(out[5]) == ["1"]


@pytest.mark.parametrize("pars", [
    dict(use_geometric_units=0, M=2.8, q=1.1, Lambda1=500.0, Lambda2=350.0,
         initial_frequency=300.0, interp_uniform_grid=1, srate_interp=8192.0,
         use_mode_lm=[0, 1, 4], inclination=1.2, coalescence_angle=0.4),
    dict(domain=1, use_geometric_units=0, M=50.0, q=3.0, chi1=0.4, initial_frequency=20.0,
         srate_interp=2048.0, df=0.5, use_mode_lm=list(range(35)), inclination=0.8),
], ids=["td-uniform", "fd-all-modes"])
def test_polarisations_alone_equal_those_returned_with_the_multipoles(pars):
    # without arg_out the multipoles are not put on the output grid: the
    # polarisations must not notice
    alone = run(**pars)
    with_modes = run(arg_out=1, **pars)
    for a, b in zip(alone, with_modes):
        assert a.tobytes() == b.tobytes()


def test_eccentric_and_hyperbolic_runs():
    # a bound eccentric orbit merges and rings down
    t, hp, hc, hlm, dyn = run(arg_out=1, ecc=0.1, initial_frequency=0.006)
    assert dyn["r"][-1] < 3.0 and t[-1] > dyn["t"][-1]
    # the orbital frequency oscillates (several local maxima before merger)
    w = dyn["MOmega"]
    maxima = np.sum((w[1:-1] > w[:-2]) & (w[1:-1] > w[2:]))
    assert maxima >= 3
    # a wide hyperbolic encounter scatters: no merger, the radius grows again
    t, hp, hc, hlm, dyn = run(arg_out=1, r_hyp=1500.0, H_hyp=1.02, j_hyp=4.5, ode_tmax=2e4)
    r = dyn["r"]
    assert r.min() > 3.0 and r[-1] > 10 * r.min()
    assert np.all(np.isfinite(hp)) and len(t) == len(hp)


def merger(dyn):
    """Time and value of the orbital-frequency peak, the merger of the model."""
    j = int(np.argmax(dyn["MOmega_orb"]))
    return dyn["t"][j], dyn["MOmega_orb"][j]


@pytest.mark.parametrize("lambdas, stars", [
    ({"Lambda1": 400.0, "Lambda2": 400.0}, 2),
    ({"Lambda1": 0.0, "Lambda2": 400.0}, 1),
    ({"Lambda2": 400.0}, 1),
    ({"Lambda1": 400.0}, 1),
    ({"Lambda1": 0.0, "Lambda2": 0.0}, 0),
    ({}, 0),
])
def test_deformabilities_choose_the_kind_of_binary(lambdas, stars):
    t, _, _, _, dyn = run(arg_out=1, **lambdas)
    if stars == 0:
        # black holes: merger and ringdown are appended after the dynamics
        assert t[-1] > dyn["t"][-1] + 10.0
        return
    # with a star no ringdown is attached, and the tidal attraction brings
    # the merger earlier and at a lower frequency than for two black holes
    assert t[-1] == pytest.approx(dyn["t"][-1])
    t_bbh, w_bbh = merger(run(arg_out=1)[4])
    t_mrg, w_mrg = merger(dyn)
    assert t_mrg < t_bbh - 20.0 and w_mrg < 0.9 * w_bbh


def test_a_star_given_only_lambda2_gets_the_quasi_universal_higher_lambdas():
    # Without "use_lambda234_fits" the star's Lambda_3, Lambda_4 come from the
    # same quasi-universal relations as with it
    _, hp, _ = run(Lambda2=400.0, use_tidal=3, use_lambda234_fits=0)
    _, hp_fits, _ = run(Lambda2=400.0, use_tidal=3, use_lambda234_fits=1)
    np.testing.assert_array_equal(hp, hp_fits)


def phase_between(w_lo, w_hi, **kw):
    """(2,2) phase accumulated while its frequency grows from w_lo to w_hi."""
    t, _, _, hlm, _ = run(arg_out=1, initial_frequency=0.004, **kw)
    phase = hlm["1"][1]
    w = np.gradient(phase, t)
    ends = [np.interp(np.interp(x, w[: np.argmax(w)], t[: np.argmax(w)]), t, phase)
            for x in (w_lo, w_hi)]
    return ends[1] - ends[0]


@pytest.mark.parametrize("q, chi1", [(1.2, 0.9), (5.0, 0.8), (2.0, -0.8)])
def test_black_hole_with_a_vanishing_star_is_the_black_hole_binary(q, chi1):
    # As the star's Lambda -> 0 the inspiral must become that of two black
    # holes (without the NQC corrections, which no tidal run gets): the same
    # spin-orbit calibration and the black hole's horizon absorption.
    bbh = phase_between(0.06, 0.2, q=q, chi1=chi1, nqc=0, nqc_coefs_flx=0, nqc_coefs_hlm=0)
    bhns = phase_between(0.06, 0.2, q=q, chi1=chi1, Lambda2=0.01)
    assert abs(bhns - bbh) < 0.02, (bhns, bbh)


@pytest.mark.parametrize("q, stars, M", [(1.0, 2, 2.7), (3.0, 1, 5.6)])
def test_every_deformability_runs_and_tides_bring_the_merger_down(q, stars, M):
    # Lambda from just above 1 (near the point-mass light ring) to 5000: the
    # run succeeds and the merger frequency falls as the tides grow.
    w = []
    for L in [1.01, 1.5, 2.0, 10.0, 50.0, 400.0, 1000.0, 5000.0]:
        pars = dict(M=M, q=q, Lambda2=L, use_geometric_units=0, initial_frequency=20.0, arg_out=1)
        if stars == 2:
            pars["Lambda1"] = L
        t, hp, hc, _, dyn = run(**pars)
        assert np.all(np.isfinite(hp)) and np.all(np.isfinite(hc)), L
        assert np.all(np.diff(t) > 0) and np.abs(hp).max() > 0, L
        w.append(merger(dyn)[1])
    assert np.all(np.diff(w) < 0), w


# Black hole with a neutron star: binaries that hung (the integrator halving
# its step without end as the orbit froze onto the horizon of the tidal
# potential) or returned NaN. Each runs in its own interpreter with a time
# limit, so that a hang fails the test instead of stalling the suite.
BHNS_RUNS = [
    {"M": 19.3623, "q": 7.4141, "chi1": -0.7806, "chi2": -0.49, "Lambda1": 0, "Lambda2": 84.98,
     "use_tidal": 3, "use_lambda234_fits": 1, "initial_frequency": 18.344, "distance": 13.06,
     "use_mode_lm": list(range(35)), "srate_interp": 4096, "interp_uniform_grid": 1,
     "use_geometric_units": 0},
    {"M": 10, "q": 5, "chi1": 0.9, "chi2": 0, "Lambda1": 0, "Lambda2": 400, "use_tidal": 3,
     "use_lambda234_fits": 1, "initial_frequency": 10, "use_geometric_units": 0},
    {"M": 1, "q": 8, "chi1": -0.8, "chi2": 0, "Lambda2": 10, "initial_frequency": 0.005},
    # small deformabilities at high q: the plunge freezes on the horizon of the
    # tidal potential and the last integrator step gave a NaN p_phi with r finite
    {"M": 1, "q": 12.448626328532532, "chi1": 0.35962771714589126, "chi2": 0.2469716858298579,
     "Lambda1": 0, "Lambda2": 5.055222659189032, "use_tidal": 3, "use_lambda234_fits": 1,
     "initial_frequency": 0.00732421875},
    {"M": 40.39706573309276, "q": 18.350910345987288, "chi1": 0.6653702858774606,
     "chi2": 0.008264040056935096, "Lambda1": 0, "Lambda2": 9.882013315206445, "use_tidal": 3,
     "initial_frequency": 33.5, "srate_interp": 4096, "interp_uniform_grid": 1,
     "use_geometric_units": 0},
]

CHILD = """
import json, sys
import numpy as np
import EOBRun_module as m
pars = json.loads(sys.argv[1])
t, hp, hc, hlm, dyn = m.EOBRunPy(dict(pars, output_hpc=0, arg_out=1))
w = dyn["MOmega_orb"]
print(json.dumps({"finite": bool(np.all(np.isfinite(hp)) and np.all(np.isfinite(hc))
                             and all(np.all(np.isfinite(a)) for a, _ in hlm.values())),
                  "increasing": bool(np.all(np.diff(t) > 0)),
                  "peak_amplitude": float(np.abs(hlm["1"][0]).max()),
                  "after_merger": float(dyn["t"][-1] - dyn["t"][int(np.argmax(w))])}))
"""


@pytest.mark.parametrize("pars", BHNS_RUNS)
def test_black_hole_neutron_star_runs_end_with_finite_output(pars):
    env = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.abspath(m.__file__)))
    out = subprocess.run([sys.executable, "-c", CHILD, json.dumps(pars)], capture_output=True,
                         text=True, timeout=60, env=env)
    assert out.returncode == 0, out.stderr
    res = json.loads(out.stdout.strip().splitlines()[-1])
    assert res["finite"] and res["increasing"] and res["peak_amplitude"] > 0
    # the tidal run ends shortly after its merger, as two stars do
    assert 0 <= res["after_merger"] <= 2.5


ECC_CHILD = """
import json, sys
import numpy as np
import EOBRun_module as m
out = {}
for e in (0.0, float(sys.argv[2])):
    pars = dict(json.loads(sys.argv[1]), ecc=e, output_hpc=0, arg_out=1)
    t, hp, hc, hlm, dyn = m.EOBRunPy(pars)
    a = hlm["1"][0]
    out[str(e)] = {"peak": float(a.max()), "end_over_peak": float(a[-1] / a.max()),
                   "increasing": bool(np.all(np.diff(t) > 0)), "finite": bool(np.all(np.isfinite(hp)))}
print(json.dumps(out))
"""


# The NNLO centrifugal radius of these spins closes (r_c -> 0) at r = 1.203,
# above the non-circular stop radius: the plunge froze there and ran on for
# ever. An orbit with e = 0.1-0.3 at this frequency circularises before the
# merger, so it ends as the circular binary does: the same (2,2) peak and a
# ringdown that decays away.
@pytest.mark.parametrize("ecc", [0.1, 0.3])
def test_eccentric_spinning_nnlo_runs_merge_like_the_circular_binary(ecc):
    base = {"M": 1.9, "q": 1, "chi1": 0.62, "chi2": 0.5, "centrifugal_radius": 2,
            "initial_frequency": 0.006}
    env = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.abspath(m.__file__)))
    out = subprocess.run([sys.executable, "-c", ECC_CHILD, json.dumps(base), str(ecc)],
                         capture_output=True, text=True, timeout=30, env=env)
    assert out.returncode == 0, out.stderr
    res = json.loads(out.stdout.strip().splitlines()[-1])
    circ, eccentric = res["0.0"], res[str(ecc)]
    assert eccentric["finite"] and eccentric["increasing"]
    assert eccentric["peak"] == pytest.approx(circ["peak"], rel=0.02)
    assert eccentric["end_over_peak"] < 1e-3


# Neutron stars on eccentric orbits end, without a ringdown, in a plunge whose
# last few M (|rdot| ~ r Omega, Omega collapsing) made the generic-orbit
# Newtonian multipoles grow to 3-10^4 times the (2,2) peak. An orbit with
# e = 0.3 at this frequency has circularised by the merger: every multipole
# must peak as in the circular binary, relative to its (2,2).
@pytest.mark.parametrize("binary", [
    {"q": 1.5, "Lambda1": 2956, "Lambda2": 320, "chi1": -0.4, "chi2": 0.2},  # neutron stars
    {"q": 5, "Lambda1": 0, "Lambda2": 100, "chi1": -0.4, "chi2": 0.2},       # black hole + star
])
def test_eccentric_tidal_multipoles_peak_as_in_the_circular_binary(binary):
    def peaks(ecc):
        _, _, _, hlm, _ = m.EOBRunPy(dict(binary, M=1, use_tidal=3, ecc=ecc, ecc_freq=1, ecc_ics=1,
                                          initial_frequency=0.004, output_hpc=0, arg_out=1,
                                          use_mode_lm=list(range(14))))
        a22 = np.abs(hlm["1"][0]).max()
        return {k: np.abs(a).max() / a22 for k, (a, _) in hlm.items() if k != "1"}

    circ, ecc = peaks(0.0), peaks(0.3)
    for k in circ:
        assert ecc[k] <= 1.5 * circ[k] + 0.01, (k, ecc[k], circ[k])


# The same plunge ends a hyperbolic capture of neutron stars (the (2,1) of the
# first reached 7e5 times the (2,2) peak, the (3,2) of the second 28 times).
@pytest.mark.parametrize("binary", [
    {"q": 5, "chi1": -0.5, "chi2": 0, "Lambda2": 50, "r_hyp": 200, "H_hyp": 1.005, "j_hyp": 4.2},
    {"q": 1.2, "chi1": 0, "chi2": 0, "Lambda1": 400, "Lambda2": 600, "r_hyp": 200,
     "H_hyp": 1.002, "j_hyp": 4.0},
])
def test_tidal_capture_multipoles_stay_below_the_22(binary):
    _, _, _, hlm, dyn = m.EOBRunPy(dict(binary, M=1, output_hpc=0, arg_out=1,
                                        use_mode_lm=list(range(14))))
    assert dyn["r"][-1] < 10  # a capture
    a22 = np.abs(hlm["1"][0]).max()
    assert max(np.abs(a).max() for k, (a, _) in hlm.items() if k != "1") < 0.5 * a22


# ---------------------------------------------------------------------------
# Helpers against independent physics
# ---------------------------------------------------------------------------


@pytest.mark.parametrize("r", [4.0, 8.0, 20.0])
def test_metric_in_the_test_mass_limit(r):
    # nu -> 0: Schwarzschild, A = 1 - 2/r and B = 1/A
    A, B = m.eob_metricAB_py(r, 1e7)
    assert A == pytest.approx(1.0 - 2.0 / r, rel=1e-6)
    assert B == pytest.approx(1.0 / (1.0 - 2.0 / r), rel=1e-6)


@pytest.mark.parametrize("q,chi1,chi2", [(1.0, 0.0, 0.0), (2.0, 0.5, -0.3), (3.0, -0.6, 0.2)])
def test_circular_angular_momentum_zeroes_the_radial_force(q, chi1, chi2):
    r = 12.0
    j0 = m.eob_j0_circ(r, q, chi1, chi2)
    dHdr = m.eob_ham_s_py(r, q, j0, 0.0, chi1, chi2)[3]
    # dHeff/dr changes by O(1e-3) per unit of p_phi here; the root is exact
    scale = abs(m.eob_ham_s_py(r, q, 1.01 * j0, 0.0, chi1, chi2)[3])
    assert abs(dHdr) < 1e-9 * max(scale, 1e-12) + 1e-12


def test_hamiltonian_is_newtonian_at_large_separation():
    r, q = 1e4, 1.0
    nu = q / (1 + q) ** 2
    pphi = math.sqrt(r)  # circular Kepler orbit
    H, Heff = m.eob_ham_s_py(r, q, pphi, 0.0, 0.0, 0.0)[:2]
    # binding energy per reduced mass -> -1/(2r)
    assert (Heff - 1.0) == pytest.approx(-0.5 / r, rel=1e-3)
    assert nu * H == pytest.approx(1.0 + nu * (-0.5 / r), rel=1e-8)


def test_fit_helpers_return_floats():
    assert isinstance(m.eob_c3_fit_HM_py(0.25), float)
    assert isinstance(m.pph_lso_orbital_py(0.25), float)
    assert isinstance(m.pph_lso_spin_py(0.25, 0.1), float)
    A, dA, d2A = m.eob_metric_A5PNlog_py(10.0, 0.0)
    assert A == pytest.approx(0.8, rel=1e-12)


# ---------------------------------------------------------------------------
# Errors
# ---------------------------------------------------------------------------


@pytest.mark.parametrize("key", ["M", "q", "chi1", "chi2"])
def test_missing_required_key(key):
    pars = dict(BBH)
    del pars[key]
    with pytest.raises(KeyError, match=key):
        m.EOBRunPy(pars)


@pytest.mark.parametrize("key,value", [("q", "two"), ("use_flm", 3.5), ("use_mode_lm", 1),
                                       ("use_mode_lm", [1.0]), ("ecc", None)])
def test_wrong_type_names_the_key(key, value):
    with pytest.raises(TypeError, match=key):
        run(**{key: value})


@pytest.mark.parametrize("key,value", [
    ("q", 0.5), ("q", float("nan")), ("chi1", 1.2), ("chi2", -1.01), ("M", float("inf")),
    ("initial_frequency", float("nan")), ("distance", float("inf")),
])
def test_impossible_inputs_are_rejected_before_running(key, value):
    with pytest.raises(ValueError, match=key):
        run(**{key: value})


@pytest.mark.parametrize("key,value,message", [
    ("size", 0, "size must be >= 1"), ("initial_frequency", 0.0, "initial_frequency must be > 0"),
    ("ecc", 1.5, "ecc must lie in"), ("domain", 7, "unknown option for domain"),
])
def test_meaningless_settings_are_value_errors(key, value, message):
    with pytest.raises(ValueError, match=message):
        run(**{key: value})


def test_physical_units_need_positive_mass_and_distance():
    with pytest.raises(ValueError, match="M"):
        run(use_geometric_units=0, M=-3.0)
    with pytest.raises(ValueError, match="distance"):
        run(use_geometric_units=0, M=30.0, distance=0.0)


def test_run_that_ends_early_returns_consistent_arrays():
    # a tidal potential whose light ring lies outside the search bracket: the
    # run ends early, and every array handed back is whole
    with pytest.warns(m.EOBRunWarning, match="status 4"):
        t, hp, hc, hlm, dyn = m.EOBRunPy({
            "use_geometric_units": 0, "arg_out": 1, "M": 2.7, "q": 1.0, "chi1": 0.0, "chi2": 0.0,
            "Lambda1": 1e7, "Lambda2": 1e7, "initial_frequency": 20.0, "use_mode_lm": [1],
            "output_hpc": 0})
    assert len(t) == len(hp) == len(hc) == len(hlm["1"][0]) >= 1
    assert len(dyn["t"]) == len(dyn["r"]) >= 1
    assert np.all(np.diff(t) > 0)


def test_bad_arg_out(capfd):
    with pytest.raises(ValueError, match="arg_out has to be equal to 0 or 1"):
        run(arg_out=2)
    assert capfd.readouterr().out == "ERROR: arg_out has to be equal to 0 or 1"


@pytest.mark.parametrize("key,value,message", [
    ("use_flm", 2, "unknown option for use_flm"),
    ("centrifugal_radius", 9, "unknown option for centrifugal_radius"),
])
def test_model_errors_become_exceptions_and_the_interpreter_survives(key, value, message):
    with pytest.raises(ValueError, match=message):
        run(**{key: value})
    # the next call works normally
    t, hp, hc = run()
    assert len(t) > 0


def test_tidal_run_without_deformabilities_is_an_error():
    with pytest.raises(ValueError, match="kappaT2 must be >0"):
        run(use_tidal=1)


# ---------------------------------------------------------------------------
# Concurrency
# ---------------------------------------------------------------------------


def test_thread_pool_gives_the_same_arrays_as_serial_calls():
    configs = [dict(q=q, chi1=c, chi2=-c / 2) for q, c in
               [(1.0, 0.0), (1.5, 0.3), (2.0, -0.4), (3.0, 0.5)]]
    serial = [run(**c) for c in configs]
    with ThreadPoolExecutor(max_workers=4) as pool:
        parallel = list(pool.map(lambda c: run(**c), configs * 2))
    for i, res in enumerate(parallel):
        ref = serial[i % len(configs)]
        for a, b in zip(ref, res):
            np.testing.assert_array_equal(a, b)
