"""The PyCBC plugin without PyCBC: the entry points the package declares
resolve to the functions, which take PyCBC's keyword names (and the
defaults PyCBC passes for every approximant), return the package's waveform
with its sampling, refuse what the model cannot do, and bound the duration.
That an installed package exposes the entry points through
importlib.metadata is checked by the fresh-install test (examples/pycbc_plugin.py)."""

import importlib
import os
import tomllib

import numpy as np
import pytest

import orvalis
import orvalis.pycbc as op

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PARAMS = dict(mass1=30.0, mass2=25.0, spin1z=0.3, spin2z=-0.1, distance=400.0, inclination=0.7,
              coa_phase=0.4, f_lower=20.0)
# What PyCBC hands a plugin for parameters nobody set.
PYCBC_DEFAULTS = dict(approximant="Orvalis", spin1x=0.0, spin1y=0.0, spin2x=0.0, spin2y=0.0,
                      long_asc_nodes=0.0, mean_per_ano=0.0, phase_order=-1, spin_order=-1,
                      tidal_order=-1, amplitude_order=-1, f_ref=0, f_final=0, lambda1=None,
                      lambda2=None, eccentricity=0, mode_array=None, taper=None, numrel_data="")


def test_entry_points_declared_for_the_approximant():
    with open(os.path.join(ROOT, "pyproject.toml"), "rb") as f:
        eps = tomllib.load(f)["project"]["entry-points"]
    want = {"pycbc.waveform.td": op.get_td_waveform, "pycbc.waveform.fd": op.get_fd_waveform,
            "pycbc.waveform.length": op.waveform_length}
    for group, fn in want.items():
        module, name = eps[group]["Orvalis"].split(":")
        assert getattr(importlib.import_module(module), name) is fn


def test_time_and_frequency_domain_are_the_packages():
    hp, hc = op.get_td_waveform(delta_t=1 / 4096, **PARAMS, **PYCBC_DEFAULTS)
    ref = orvalis.generate_td(delta_t=1 / 4096, **PARAMS)
    assert np.array_equal(np.asarray(hp), ref.hp) and np.array_equal(np.asarray(hc), ref.hc)
    assert hp.delta_t == 1 / 4096 and hp.epoch == ref.epoch < 0
    assert np.allclose(hp.sample_times, ref.times, rtol=0, atol=1e-12)
    hp, hc = op.get_fd_waveform(delta_f=0.25, **PARAMS, **dict(PYCBC_DEFAULTS, f_final=512.0))
    ref = orvalis.generate_fd(delta_f=0.25, f_final=512.0, **PARAMS)
    assert len(hp) == 512 / 0.25 + 1 and hp.delta_f == 0.25 and hp.sample_frequencies[-1] == 512.0
    assert np.array_equal(np.asarray(hc), ref.hc)
    assert not np.any(np.asarray(hp)[hp.sample_frequencies < 20.0])
    # f_final = 0: the model's own end, past the ringdown
    hp, _ = op.get_fd_waveform(delta_f=0.25, **PARAMS, **PYCBC_DEFAULTS)
    assert hp.sample_frequencies[-1] > 600.0


@pytest.mark.parametrize("fn,extra,exc,text", [
    (op.get_td_waveform, dict(delta_t=1 / 4096, spin1x=0.2), orvalis.OrvalisParameterError, "aligned"),
    (op.get_fd_waveform, dict(delta_f=0.25, spin2y=-0.1), orvalis.OrvalisParameterError, "spin2y"),
    (op.get_td_waveform, dict(delta_t=1 / 4096, taper="start"), orvalis.OrvalisParameterError, "taper"),
    (op.get_td_waveform, dict(delta_t=1 / 4096, mass_1=3.0), orvalis.UnknownParameterError, "mass_1"),
    (op.get_td_waveform, dict(), orvalis.OrvalisParameterError, "delta_t"),
    (op.get_fd_waveform, dict(), orvalis.OrvalisParameterError, "delta_f"),
])
def test_what_the_model_cannot_do_is_an_error(fn, extra, exc, text):
    with pytest.raises(exc, match=text):
        fn(**PARAMS, **extra)


@pytest.mark.parametrize("m1,m2,s1,s2,f_lower", [
    (1.4, 1.3, 0.0, 0.0, 40.0),
    (10.0, 1.4, 0.99, 0.0, 30.0),
    (36.0, 29.0, 0.99, 0.99, 20.0),
    (36.0, 29.0, -0.9, -0.9, 20.0),
    (80.0, 10.0, 0.0, 0.0, 15.0),
])
def test_length_estimate_bounds_the_waveform(m1, m2, s1, s2, f_lower):
    kw = dict(mass1=m1, mass2=m2, spin1z=s1, spin2z=s2, f_lower=f_lower)
    h = orvalis.generate_td(sample_rate=1024.0, **kw)
    duration = len(h) * h.delta_t
    assert duration <= op.waveform_length(**kw) < 2.5 * duration
