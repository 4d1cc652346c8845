"""What the Python entry does with input it cannot honour: values that would
give a silently wrong waveform raise, keys that nothing reads warn, a run that
ends early says so, output can be redirected, and every ingredient function
refuses arguments outside its domain instead of returning NaN."""

import math
import os
import pathlib
import threading
import warnings

import numpy as np
import pytest

import EOBRun_module as m

BBH = {"M": 1.0, "q": 1.0, "chi1": 0.0, "chi2": 0.0, "output_hpc": 0}
# Tides so strong that the light ring leaves its search bracket: the run
# ends early with a failed root search, right after the start.
ENDS_EARLY = {"Lambda1": 2e4, "Lambda2": 2e4}


@pytest.fixture(autouse=True)
def in_tmp(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    return tmp_path


def run(**kw):
    return m.EOBRunPy(dict(BBH, **kw))


def run_recording_warnings(**kw):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        out = run(**kw)
    return out, caught


# ---------------------------------------------------------------------------
# Inputs that used to return garbage
# ---------------------------------------------------------------------------


@pytest.mark.parametrize("kw,exc,match", [
    # every float key is checked for finiteness, not only the common ones
    ({"alpha_sigmoid_Newt": math.nan, "ecc": 0.1, "initial_frequency": 0.006}, ValueError,
     "alpha_sigmoid_Newt"),
    ({"delta_t0_sigmoid_NQC": math.inf}, ValueError, "delta_t0_sigmoid_NQC"),
    ({"ode_tmax": math.nan}, ValueError, "ode_tmax"),
    # a hyperbolic start needs its energy and angular momentum
    ({"r_hyp": 35.0}, ValueError, "H_hyp"),
    ({"r_hyp": 100.0, "H_hyp": 1.02}, ValueError, "j_hyp"),
    # a boolean is not a mass ratio, nor a multipole index
    ({"q": True}, TypeError, '"q"'),
    ({"chi1": np.False_}, TypeError, '"chi1"'),
    ({"q": np.array([2.0, 3.0])}, TypeError, '"q"'),  # one number, not an array of them
    ({"use_mode_lm": [True]}, TypeError, "use_mode_lm"),
    # multipole indices k lie in 0..34
    ({"use_mode_lm": [35]}, ValueError, "use_mode_lm.*35"),
    ({"use_mode_lm": [10 ** 9]}, ValueError, "use_mode_lm"),
    ({"use_mode_lm": [-2]}, ValueError, "use_mode_lm"),
    ({"use_mode_lm": [1, -1]}, ValueError, "use_mode_lm"),
    ({"output_lm": [40]}, ValueError, "output_lm"),
    # output directory: a path that fits the record
    ({"output_dir": 5}, TypeError, "output_dir"),
    ({"output_dir": ""}, ValueError, "output_dir"),
    ({"output_dir": "a\0b"}, ValueError, "output_dir"),
    ({"output_dir": "d" * 1024}, ValueError, "output_dir"),
])
def test_inputs_that_cannot_be_honoured_raise_naming_the_key(kw, exc, match):
    with pytest.raises(exc, match=match):
        run(**kw)


@pytest.mark.parametrize("marker", [[-1], []])
def test_the_no_multipole_marker_is_kept_but_warns(marker):
    (t, hp, hc), caught = run_recording_warnings(use_mode_lm=marker)
    assert len(t) > 100 and not np.any(hp) and not np.any(hc)
    assert [w.category for w in caught] == [UserWarning]
    assert "use_mode_lm" in str(caught[0].message)


# ---------------------------------------------------------------------------
# Unknown keys
# ---------------------------------------------------------------------------


@pytest.mark.parametrize("key,value,meant", [
    ("distanse", 410.0, "distance"),
    ("polarisation", 0.3, "polarization"),  # the parameter file's spelling
    ("tides", 1, "use_tidal"),
    ("chi_1", 0.5, "chi1"),
    ("Lambda_1", 400.0, "Lambda1"),
    ("nu", 0.2, None),  # derived from q: nothing close
    ("\u03c71", 0.5, None),  # a unicode key
    ("opts", {"use_spins": 0}, None),  # a nested dictionary
    (7, 1.0, None),  # keys are strings
])
def test_unknown_keys_are_ignored_with_a_warning_naming_the_probable_key(key, value, meant):
    reference = run()
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        out = m.EOBRunPy({**BBH, key: value})
    # extra keys are accepted and change nothing
    for a, b in zip(reference, out):
        np.testing.assert_array_equal(a, b)
    assert [w.category for w in caught] == [m.UnknownKeyWarning]
    assert issubclass(m.UnknownKeyWarning, UserWarning)
    text = str(caught[0].message)
    assert repr(key) in text
    assert (f"did you mean {meant!r}" in text) if meant else ("did you mean" not in text)
    # the warning points at the caller's line
    assert caught[0].filename == __file__


def test_unknown_key_warning_can_be_made_an_error_and_silenced():
    with warnings.catch_warnings():
        warnings.simplefilter("error", m.UnknownKeyWarning)
        with pytest.raises(m.UnknownKeyWarning, match="distanse"):
            run(distanse=410.0)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        warnings.filterwarnings("ignore", category=m.UnknownKeyWarning)
        t, hp, hc = run(my_tag="kept on purpose")
        assert len(t) > 100


def test_model_options_of_the_ingredients_warn_for_unknown_keys_too():
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        m.eob_wav_flm_py(0.1, 2.0, 0.0, 0.0, {"use_flms": 1, "q": 3.0})  # "q" is documented
    assert len(caught) == 1 and "'use_flms'" in str(caught[0].message)
    assert "'use_flm'" in str(caught[0].message)


# ---------------------------------------------------------------------------
# Output directory
# ---------------------------------------------------------------------------


@pytest.mark.parametrize("as_type", [str, pathlib.Path, os.fsencode])
def test_output_dir_redirects_the_files_and_creates_parents(in_tmp, as_type):
    target = in_tmp / "runs" / "a b"
    t, hp, hc = run(output_hpc=1, output_dir=as_type(str(target)))
    rows = np.loadtxt(target / "waveform.txt")
    np.testing.assert_allclose(rows[:, 0], t, rtol=1e-8)
    assert not (in_tmp / "data").exists()


def test_output_dir_that_cannot_be_created_raises_oserror(in_tmp):
    (in_tmp / "plain_file").write_text("")
    bad = str(in_tmp / "plain_file" / "sub")
    with pytest.raises(m.OutputError) as info:
        run(output_hpc=1, output_dir=bad)
    assert isinstance(info.value, OSError) and isinstance(info.value, RuntimeError)
    assert info.value.filename == bad and info.value.errno == 20  # ENOTDIR
    # nothing is computed or written, and nothing is needed when no file is asked for
    t, hp, hc = run(output_hpc=0, output_dir=bad)
    assert len(t) > 100


def test_two_threads_write_their_own_files(in_tmp):
    binaries = {"q1": dict(q=1.0), "q3": dict(q=3.0, chi1=0.4)}
    results = {}

    def work(name):
        for _ in range(3):
            results[name] = run(output_hpc=1, output_dir=str(in_tmp / name), **binaries[name])

    threads = [threading.Thread(target=work, args=(n,)) for n in binaries]
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    for name in binaries:
        rows = np.loadtxt(in_tmp / name / "waveform.txt")
        t, hp, hc = results[name]
        np.testing.assert_allclose(rows[:, 0], t, rtol=1e-8)
        np.testing.assert_allclose(rows[:, 1], hp, rtol=1e-8, atol=1e-12)


# ---------------------------------------------------------------------------
# A run that ends early
# ---------------------------------------------------------------------------


def test_early_end_keeps_the_placeholders_and_warns_with_the_status():
    (t, hp, hc), caught = run_recording_warnings(**ENDS_EARLY)
    assert not np.any(hp) and not np.any(hc)  # the documented placeholder
    assert [w.category for w in caught] == [m.EOBRunWarning]
    w = caught[0].message
    assert issubclass(m.EOBRunWarning, RuntimeWarning)
    assert w.status == 4 and w.reason == "root finder failed."
    assert "status 4" in str(w) and caught[0].filename == __file__
    assert m.last_status() == 4
    # the next good run resets it
    run()
    assert m.last_status() == 0
    # a caller that wants an exception gets one, carrying the status
    with warnings.catch_warnings():
        warnings.simplefilter("error", m.EOBRunWarning)
        with pytest.raises(m.EOBRunWarning) as info:
            run(**ENDS_EARLY)
    assert info.value.status == 4


# A very heavy binary at the smallest distance a double holds: the strain
# overflows (at 1 Mpc the same run is finite), in either domain and whether
# or not the multipoles and the dynamics come back too.
OVERFLOWS = dict(M=6e4, q=1.1, chi1=0.0, chi2=0.0, initial_frequency=0.02, use_geometric_units=0,
                 srate_interp=4.0, interp_uniform_grid=1, output_hpc=0)


@pytest.mark.parametrize("extra, entry", [({}, "real"), ({"arg_out": 1}, "real"),
                                          ({"domain": 1, "df": 5e-4}, "preal"),
                                          ({"domain": 1, "df": 5e-4, "arg_out": 1}, "preal")])
def test_a_run_with_non_finite_output_is_refused_naming_the_entry(extra, entry):
    out = m.EOBRunPy(dict(OVERFLOWS, distance=1.0, **extra))
    assert all(np.all(np.isfinite(a)) for a in out[:3])
    with pytest.raises(RuntimeError, match=f'non-finite values in "{entry}": the model is not sound'):
        m.EOBRunPy(dict(OVERFLOWS, distance=5e-324, **extra))


def test_last_status_belongs_to_the_calling_thread():
    run()
    seen = []

    def failing():
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            run(**ENDS_EARLY)
        seen.append(m.last_status())

    th = threading.Thread(target=failing)
    th.start()
    th.join()
    assert seen == [4] and m.last_status() == 0


# ---------------------------------------------------------------------------
# Ingredient functions: one domain check style
# ---------------------------------------------------------------------------


@pytest.mark.parametrize("call,match", [
    (lambda: m.eob_c3_fit_HM_py(0.3), '"nu" must lie in'),
    (lambda: m.eob_a6c_fit_HM_py(0.3), '"nu" must lie in'),
    (lambda: m.pph_lso_orbital_py(0.0), '"nu" must lie in'),
    (lambda: m.pph_lso_spin_py(0.2, 1.5), '"a0"'),
    (lambda: m.eob_c3_fit_global_py(0.2, 0.0, -2.0), '"a2"'),
    (lambda: m.eob_metric_A5PNlog_py(10.0, 0.3), '"nu" must lie in \\[0, 1/4\\]'),
    (lambda: m.eob_metric_A5PNlog_py(-1.0, 0.1), '"r" must be > 0'),
    (lambda: m.eob_metricAB_py(0.0, 1.0), '"r" must be > 0'),
    (lambda: m.eob_ham_s_py(-1.0, 1.0, 4.0, 0.0, 0.0, 0.0), '"r" must be > 0'),
    (lambda: m.eob_j0_circ(1.0, 1.0, 0.0, 0.0), "no circular orbit"),  # inside the light ring
    (lambda: m.Yagi14_fit_Chex_py(-35.0), '"C_Q" must be > 0'),
    (lambda: m.Yagi14_fit_Coct_py(0.0), '"C_Q" must be > 0'),
    (lambda: m.eob_wav_hhatlmTail_py(1e6, 0.2, -1.0, 0.1), '"bphys" must be > 0'),
    (lambda: m.eob_wav_hhatlmTail_py(0.03, -0.2, 1.2), '"Hreal" must be > 0'),
    (lambda: m.eob_wav_deltalm_py(0.95, -0.03, 1.0), '"Omega" must be > 0'),
    (lambda: m.eob_wav_hlmNewt_py(-10.0, 0.03, 0.0, 1.0), '"r" must be > 0'),
    (lambda: m.eob_wav_hlmTidal_py(0.0, 1.0, 400.0, 400.0), '"x" must be > 0'),
    (lambda: m.eob_flx_Flux_py(0.1, 0.0, 10, 1, 1, 1, 10, 0, 0, 1.0, 0.0, 0.0),
     '"Omega" must be > 0'),
    # passes the argument checks, leaves the fit: refused, not NaN
    (lambda: m.Yagi13_fit_barlamdel_py(1e-300, 3), "no finite result"),
])
def test_ingredient_arguments_outside_the_domain_raise(call, match):
    with pytest.raises(ValueError, match=match):
        call()


EDGE = [0.0, -1.0, 1e-300, 1e6, -1e6, 0.3, 2.0, -35.0]
INGREDIENTS = {  # a valid call; every argument is then replaced by each edge value
    "eob_metricAB_py": [10.0, 1.0],
    "eob_ham_s_py": [10.0, 1.0, 4.0, 0.0, 0.0, 0.0],
    "eob_j0_circ": [10.0, 1.0, 0.0, 0.0],
    "pph_lso_spin_py": [0.25, 0.1],
    "pph_lso_orbital_py": [0.25],
    "eob_c3_fit_HM_py": [0.25],
    "eob_metric_A5PNlog_py": [10.0, 0.25],
    "eob_flx_Flux_py": [0.1, 0.03, 10.0, 1.0, 1.0, 1.0, 10.0, 0.0, 0.0, 1.0, 0.0, 0.0],
    "eob_flx_HorizonFlux_py": [0.1, 1.0, 1.0, 1.0],
    "eob_wav_flm_py": [0.1, 1.0, 0.0, 0.0],
    "eob_flx_Tlm_py": [0.03],
    "eob_wav_hhatlmTail_py": [0.03, 0.95, 1.2],
    "eob_wav_deltalm_py": [0.95, 0.03, 1.0],
    "eob_wav_hlmTidal_py": [0.1, 1.0, 400.0, 400.0],
    "eob_wav_hlmNewt_py": [10.0, 0.03, 0.0, 1.0],
    "eob_wav_hlmNQC_py": [10.0, 0.0, 0.03, 0.0, 1.0, 0.0, 0.0],
    "HealyBBHFitRemnant_py": [0.0, 0.0, 1.0],
    "JimenezFortezaRemnantSpin_py": [1.0, 0.0, 0.0],
    "JimenezFortezaRemnantMass_py": [1.0, 0.0, 0.0],
    "QNM_coefs_py": [0.5],
    "QNMHybridFitCab_HM_py": [1.0, 0.0, 0.0],
    "QNMHybridFitCab_py": [1.0, 0.0, 0.0],
    "eob_nqc_point_HM_py": [1.0, 0.0, 0.0],
    "eob_a6c_fit_HM_py": [0.2],
    "eob_c3_fit_global_py": [0.2, 0.0, 0.0],
    "Yagi13_fit_barlamdel_py": [400.0],
    "Godzieba20_fit_barlamdel_py": [400.0],
    "Yagi13_fit_barsigmalambda_py": [400.0],
    "JFAPG_fit_Sigma_Irrotational_py": [400.0],
    "JFAPG_fit_Sigma_Static_py": [400.0],
    "logQ_py": [5.0],
    "Yagi14_fit_Coct_py": [5.0],
    "Yagi14_fit_Chex_py": [5.0],
    "eob_dyn_adiabLR_py": [1.0, 0.0, 0.0],
    "eob_dyn_adiabLSO_py": [1.0, 0.0, 0.0],
}
TAILS = {  # trailing arguments kept as given
    "Yagi13_fit_barlamdel_py": [[3], [4]], "Godzieba20_fit_barlamdel_py": [[3], [4]],
    "eob_wav_hhatlmTail_py": [[], [True]],  # the exact and the fast tail
}


def all_finite(obj):
    if isinstance(obj, dict):
        return all(all_finite(v) for v in obj.values())
    if isinstance(obj, tuple):
        return all(all_finite(v) for v in obj)
    return bool(np.all(np.isfinite(obj)))


@pytest.mark.parametrize("name", sorted(INGREDIENTS))
def test_every_ingredient_returns_finite_values_or_raises(name):
    f = getattr(m, name)
    base = INGREDIENTS[name]
    for tail in TAILS.get(name, [[]]):
        for i in range(len(base)):
            for v in EDGE:
                args = list(base)
                args[i] = v
                try:
                    out = f(*args, *tail)
                except (ValueError, RuntimeError):
                    continue
                assert all_finite(out), (name, args + tail)


# ---------------------------------------------------------------------------
# Settings the model's own input check refuses, and runs that must end
# ---------------------------------------------------------------------------


@pytest.mark.parametrize("kw", [
    {"nqc": 99}, {"nqc_coefs_flx": 99}, {"use_lambda234_fits": 7}, {"use_geometric_units": 5},
    {"use_spins": -7}, {"compute_ringdown": -1}, {"Lambda1": -5.0, "Lambda2": -5.0},
])
def test_out_of_range_settings_are_value_errors(kw):
    # the model's check names the record's field ("LambdaAl2" for "Lambda1")
    key = next(iter(kw))
    with pytest.raises(ValueError, match=key[:6] if key.startswith("Lambda") else key):
        run(**kw)


@pytest.mark.parametrize("kw", [
    {"initial_frequency": 0.02, "ode_tmax": 2.0},
    {"ode_tmax": 1000.0, "postadiabatic_dynamics": 0},
    # a post-adiabatic end radius beyond the start radius
    {"q": 2.0, "chi1": -0.3333, "chi2": -0.99, "initial_frequency": 0.011,
     "postadiabatic_dynamics_rmin": 20.0},
])
def test_runs_end(kw, tmp_path):
    import subprocess
    import sys

    code = ("import EOBRun_module as m, numpy as np\n"
            "try:\n"
            f"    out = m.EOBRunPy({dict(BBH, **kw)!r})\n"
            "    assert all(np.all(np.isfinite(a)) for a in out)\n"
            "except (ValueError, RuntimeError):\n"
            "    pass\n")
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(
        p for p in (os.path.dirname(m.__file__), os.environ.get("PYTHONPATH")) if p))
    try:
        proc = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, env=env,
                              capture_output=True, text=True, timeout=5)
    except subprocess.TimeoutExpired:
        pytest.fail("the run did not end within 5 s")
    assert proc.returncode == 0, proc.stderr


@pytest.mark.parametrize("q", [1.1, 10.0])
def test_remnant_fit_is_finite_through_zero_spin(q):
    # Near zero spin the ISCO term of the fit takes the root of a rounded
    # zero; the run then rang down with a NaN remnant mass (and crashed).
    m0, a0 = m.HealyBBHFitRemnant_py(0.0, 0.0, q)
    for chi in (-5.96e-8, -1e-12, 1e-12):
        for spins in ((chi, 0.0), (0.0, chi)):
            mass, spin = m.HealyBBHFitRemnant_py(*spins, q)
            assert mass == pytest.approx(m0, abs=1e-3) and spin == pytest.approx(a0, abs=2e-3)
