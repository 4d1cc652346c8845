"""The orvalis package as a user meets it: every wrong keyword or value
raises the documented exception, a failed run is an exception and not
zeros, nothing is written unless asked, save/load round-trips, concurrent
calls agree, and a fresh virtual environment installs it with pip."""

import os
import shutil
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest

import orvalis

BASE = dict(mass1=30.0, mass2=25.0, f_lower=20.0)
HYP_INSIDE_BARRIER = dict(mass1=55.11, mass2=10.0, spin2z=0.767, f_lower=20.0, hyperbolic_r0=105.81,
                          hyperbolic_energy=1.000153, hyperbolic_angmom=17.7)
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


@pytest.fixture(autouse=True)
def in_tmp(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    return tmp_path


# (function, keywords, exception, text the message must contain)
FAILURES = [
    (orvalis.generate_td, dict(BASE, mas2=3.0), orvalis.UnknownParameterError, "'mass2'"),
    (orvalis.generate_td, dict(BASE, spin_1z=0.1), orvalis.UnknownParameterError, "'spin1z'"),
    (orvalis.generate_td, dict(BASE, Inclination=0.1), orvalis.UnknownParameterError, "'inclination'"),
    (orvalis.generate_td, dict(BASE, delta_f=1.0), orvalis.UnknownParameterError, "generate_fd"),
    (orvalis.generate_fd, dict(BASE, delta_f=1.0, sample_rate=4096.0), orvalis.UnknownParameterError,
     "generate_td"),
    (orvalis.generate_td, dict(mass1=30.0, f_lower=20.0), orvalis.OrvalisParameterError, "mass2"),
    (orvalis.generate_td, dict(BASE, mass1=-1.0), orvalis.OrvalisParameterError, "mass1"),
    (orvalis.generate_td, dict(BASE, spin1z=1.2), orvalis.OrvalisParameterError, "spin1z"),
    (orvalis.generate_td, dict(BASE, spin2z=float("nan")), orvalis.OrvalisParameterError, "finite"),
    (orvalis.generate_td, dict(BASE, distance="far"), orvalis.OrvalisParameterError, "distance"),
    (orvalis.generate_td, dict(BASE, distance=0.0), orvalis.OrvalisParameterError, "distance"),
    (orvalis.generate_td, dict(BASE, delta_t=1e-3, sample_rate=1e3), orvalis.OrvalisParameterError,
     "not both"),
    (orvalis.generate_td, dict(BASE, eccentricity=1.0), orvalis.OrvalisParameterError, "eccentricity"),
    (orvalis.generate_td, dict(BASE, lambda1=-5.0), orvalis.OrvalisParameterError, "lambda1"),
    (orvalis.generate_td, dict(BASE, mode_array=[(2, 0)]), orvalis.OrvalisParameterError, "(2, 0)"),
    (orvalis.generate_td, dict(BASE, mode_array=[(9, 9)]), orvalis.OrvalisParameterError, "(9, 9)"),
    (orvalis.generate_td, dict(BASE, mode_array=[2, 2]), orvalis.OrvalisParameterError, "(l, m)"),
    (orvalis.generate_td, dict(BASE, amplitude_resummation="hm"), orvalis.OrvalisParameterError,
     "did you mean 'HM'"),
    (orvalis.generate_td, dict(BASE, tides=3), orvalis.OrvalisParameterError, "allowed"),
    (orvalis.generate_td, dict(BASE, ringdown="yes"), orvalis.OrvalisParameterError, "ringdown"),
    (orvalis.generate_td, dict(BASE, f_lower=2000.0), orvalis.OrvalisParameterError, "before merger"),
    (orvalis.generate_td, dict(BASE, f_ref=5.0), orvalis.OrvalisParameterError, "f_ref"),
    (orvalis.generate_fd, dict(BASE), orvalis.OrvalisParameterError, "delta_f"),
    (orvalis.generate_fd, dict(BASE, delta_f=1.0, frequencies=[30.0, 40.0]), orvalis.OrvalisParameterError,
     "exactly one"),
    (orvalis.generate_fd, dict(BASE, frequencies=[40.0, 30.0]), orvalis.OrvalisParameterError, "increasing"),
    (orvalis.generate_fd, dict(BASE, delta_f=1.0, f_final=10.0), orvalis.OrvalisParameterError, "f_final"),
    # configured, but the run ends early and the module hands back zeros:
    # deformabilities so large that the tidal light ring lies beyond its search
    (orvalis.generate_td, dict(mass1=1.4, mass2=1.4, lambda1=2e4, lambda2=2e4, f_lower=30.0),
     orvalis.OrvalisRunError, "did not succeed"),
    # the model's names are pointed to the package's
    (orvalis.generate_td, dict(BASE, chi1=0.3), orvalis.UnknownParameterError, "'spin1z'"),
    (orvalis.generate_td, dict(BASE, initial_frequency=10.0), orvalis.UnknownParameterError, "'f_lower'"),
    # below the escape energy an encounter is not hyperbolic
    (orvalis.generate_td, dict(BASE, hyperbolic_r0=100.0, hyperbolic_energy=0.5, hyperbolic_angmom=4.0),
     orvalis.OrvalisParameterError, "H_hyp"),
    # the encounter would start inside its centrifugal barrier, so its
    # initial data do not exist
    (orvalis.generate_td, dict(HYP_INSIDE_BARRIER), orvalis.OrvalisRunError, "barrier"),
    (orvalis.generate_fd, dict(HYP_INSIDE_BARRIER, delta_f=1.0), orvalis.OrvalisRunError, "barrier"),
]


@pytest.mark.parametrize("fn,kw,exc,text", FAILURES,
                         ids=[f"{f.__name__}-{i}" for i, (f, *_ ) in enumerate(FAILURES)])
def test_every_failure_raises_the_documented_exception(fn, kw, exc, text, in_tmp):
    with pytest.raises(exc) as info:
        fn(**kw)
    assert text in str(info.value)
    assert isinstance(info.value, orvalis.OrvalisError)
    assert os.listdir(in_tmp) == []


def test_unknown_keyword_names_it_and_suggests():
    with pytest.raises(TypeError) as info:  # also a TypeError, as any unexpected keyword
        orvalis.generate_td(**BASE, coaphase=0.1)
    assert info.value.name == "coaphase" and info.value.suggestion == "coa_phase"


def test_result_metadata_save_load_and_no_files(in_tmp, monkeypatch):
    h = orvalis.generate_td(**BASE, mode_array=[(2, 2), (3, 3)], return_dynamics=True)
    assert os.listdir(in_tmp) == []  # nothing written unless asked
    meta = h.metadata
    assert meta["version"] == orvalis.__version__ and meta["status"] == "ok"
    assert meta["parameters"]["mass1"] == 30.0 and meta["parameters"]["mode_array"] == [[2, 2], [3, 3]]
    assert set(meta["conventions"]) == set(orvalis.CONVENTIONS)
    assert h.dynamics["t"][-1] > 0 > h.dynamics["t"][0]
    path = in_tmp / "wave.npz"
    h.save(path)
    assert sorted(os.listdir(in_tmp)) == ["wave.npz"]  # no temporary left behind
    umask = os.umask(0o022)
    os.umask(umask)
    assert os.stat(path).st_mode & 0o777 == 0o666 & ~umask  # as open() would make it, not private
    back = orvalis.load(path)
    assert np.array_equal(back.times, h.times) and np.array_equal(back.hc, h.hc)
    assert np.array_equal(back.modes[(3, 3)], h.modes[(3, 3)])
    assert back.delta_t == h.delta_t and back.epoch == h.epoch and back.metadata == meta
    # a save that fails half-way leaves the old file whole and no debris
    class Boom(Exception):
        pass

    def explode(f, **arrays):
        f.write(b"half a file")
        raise Boom

    monkeypatch.setattr(np, "savez", explode)
    with pytest.raises(Boom):
        h.save(path)
    assert sorted(os.listdir(in_tmp)) == ["wave.npz"]
    assert np.array_equal(orvalis.load(path).hp, h.hp)


@pytest.mark.parametrize("f_lower", [20.0, 40.0, 100.0])
def test_start_is_f_lower_even_above_the_models_reach(f_lower):
    # 65 M_sun: the model starts at r = 14 M, near 19 Hz, whatever is asked
    h = orvalis.generate_td(mass1=32.5, mass2=32.5, f_lower=f_lower, sample_rate=8192.0)
    assert h.metadata["f_model_start"] < 19.5
    assert f_lower <= h.metadata["f_start"] < 1.005 * f_lower  # the first sample at or above it
    # the (2,2) frequency between the first two samples
    dphi = np.angle(h.modes[(2, 2)][0] / h.modes[(2, 2)][1])
    assert 0.995 * f_lower < dphi / (2 * np.pi * h.delta_t) < 1.01 * f_lower


@pytest.mark.parametrize("kw,text", [(dict(eccentricity=0.1, f_ref=25.0), "f_ref"),
                                     (dict(mode_array=[(2, -2), (3, 3)]), "(2, -2)")])
def test_departures_warn(kw, text):
    with pytest.warns(orvalis.OrvalisWarning, match=text.replace("(", r"\(").replace(")", r"\)")):
        h = orvalis.generate_td(**dict(BASE, **kw))
    assert h.metadata["status"] == "ok"


def test_concurrent_calls_agree():
    kws = [dict(BASE, mass2=m) for m in (20.0, 25.0, 28.0, 20.0)]
    serial = [orvalis.generate_td(**k).hp for k in kws]
    with ThreadPoolExecutor(4) as pool:
        parallel = list(pool.map(lambda k: orvalis.generate_td(**k).hp, kws))
    for a, b in zip(serial, parallel):
        assert np.array_equal(a, b)


def test_to_gwpy():
    pytest.importorskip("gwpy")
    hp, hc = orvalis.generate_td(**BASE).to_gwpy()
    assert hp.t0.value < 0 and hp.dt.value == pytest.approx(1 / 4096)


@pytest.mark.skipif(os.environ.get("ORVALIS_SKIP_VENV_TEST") == "1",
                    reason="ORVALIS_SKIP_VENV_TEST=1 (needs the package index)")
def test_fresh_venv_install_runs_the_quick_start(tmp_path):
    """pip install . into a new virtual environment from a copy of the
    source (numpy and scikit-build-core from the package index), then the
    README's quick start."""
    src = tmp_path / "src"
    shutil.copytree(ROOT, src, ignore=shutil.ignore_patterns("build*", ".git", "data", "__pycache__"))
    env = tmp_path / "env"
    subprocess.run([sys.executable, "-m", "venv", str(env)], check=True)
    py = env / "bin" / "python"
    run_env = dict(os.environ, CMAKE_BUILD_PARALLEL_LEVEL="4")
    run_env.pop("PYTHONPATH", None)
    r = subprocess.run([str(py), "-m", "pip", "install", "-q", str(src)], env=run_env,
                       capture_output=True, text=True, timeout=1200)
    assert r.returncode == 0, r.stdout[-3000:] + r.stderr[-3000:]
    quick = os.path.join(ROOT, "examples", "quick_start.py")
    r = subprocess.run([str(py), quick], env=run_env, capture_output=True, text=True, cwd=tmp_path,
                       timeout=300)
    assert r.returncode == 0, r.stderr[-3000:]
    assert "orvalis " in r.stdout and "merger at t = 0" in r.stdout
    # the PyCBC plugin, found through the installed package's entry points
    plugin = os.path.join(ROOT, "examples", "pycbc_plugin.py")
    r = subprocess.run([str(py), plugin], env=run_env, capture_output=True, text=True, cwd=tmp_path,
                       timeout=300)
    assert r.returncode == 0, r.stderr[-3000:]
    assert "Orvalis via entry points" in r.stdout


def test_the_start_frequency_differences_are_numpys_bit_for_bit():
    """The cut at f_lower takes the (2,2) frequency from _gradient, a lean
    np.gradient: on uniform, nearly uniform and irregular samples, and at
    the shortest lengths, it gives np.gradient's values to the last bit."""
    from orvalis import _generate as g
    rng = np.random.default_rng(3)
    for n in (2, 3, 7, 513):
        for x in (-3.7 + np.arange(n) / 4096.0, np.linspace(-3.7, 0.1, n),
                  np.cumsum(rng.uniform(0.01, 1.0, n))):
            f = np.cumsum(rng.normal(size=n))
            assert g._gradient(f, x).tobytes() == np.gradient(f, x).tobytes()
