"""PyCBC waveform plugin: the approximant "Orvalis".

The package declares the entry points PyCBC reads (pyproject.toml):

    pycbc.waveform.td      Orvalis = orvalis.pycbc:get_td_waveform
    pycbc.waveform.fd      Orvalis = orvalis.pycbc:get_fd_waveform
    pycbc.waveform.length  Orvalis = orvalis.pycbc:waveform_length

so that, once orvalis is installed, pycbc.waveform.get_td_waveform(
approximant="Orvalis", ...) computes it. The functions take PyCBC's keyword
names (mass1, mass2, spin1z, spin2z, distance, inclination, coa_phase,
delta_t, delta_f, f_lower, f_final, f_ref, lambda1, lambda2, eccentricity,
mode_array) and ignore the other parameters PyCBC passes at their defaults.
They return (hp, hc): PyCBC TimeSeries / FrequencySeries when pycbc is
importable, otherwise SampledArray, a NumPy array carrying the sampling
under PyCBC's names (delta_t or delta_f, epoch, sample_times or
sample_frequencies). Time domain: t = 0 at the merger, epoch the time of the
first sample. Frequency domain: f = k delta_f from 0 to f_final (default: past
the ringdown), merger at t = 0.
"""

import math

import numpy as np

from ._errors import OrvalisParameterError, UnknownParameterError
from ._generate import generate_fd, generate_td
from ._params import MSUN_S

__all__ = ["get_td_waveform", "get_fd_waveform", "waveform_length", "SampledArray"]

# PyCBC's names that map one to one onto the package's keywords.
_DIRECT = ("mass1", "mass2", "spin1z", "spin2z", "distance", "inclination", "coa_phase", "f_lower",
           "f_ref", "lambda1", "lambda2", "eccentricity", "mode_array")

# Parameters PyCBC fills in for every approximant. They are accepted at the
# value PyCBC gives when nobody set them (None, 0, -1 or an empty string) and
# are an error otherwise: the model has no use for them.
_PYCBC_DEFAULTS = ("approximant", "long_asc_nodes", "mean_per_ano", "phase_order", "spin_order",
                   "tidal_order", "amplitude_order", "dquad_mon1", "dquad_mon2", "lambda_octu1",
                   "lambda_octu2", "quadfmode1", "quadfmode2", "octufmode1", "octufmode2",
                   "side_bands", "numrel_data", "modes_choice", "frame_axis", "taper",
                   "f_final_func", "spin1x", "spin1y", "spin2x", "spin2y")


class SampledArray(np.ndarray):
    """A NumPy array with its sampling, for use without PyCBC: delta_t and
    epoch (time domain; sample_times) or delta_f and epoch (frequency
    domain; sample_frequencies), as PyCBC's series name them [s, Hz]."""

    def __new__(cls, data, epoch, delta_t=None, delta_f=None):
        obj = np.asarray(data).view(cls)
        obj.epoch = float(epoch)
        obj.delta_t = delta_t
        obj.delta_f = delta_f
        return obj

    def __array_finalize__(self, obj):
        if obj is not None:
            self.epoch = getattr(obj, "epoch", 0.0)
            self.delta_t = getattr(obj, "delta_t", None)
            self.delta_f = getattr(obj, "delta_f", None)

    @property
    def sample_times(self):
        return self.epoch + self.delta_t * np.arange(len(self))

    @property
    def sample_frequencies(self):
        return self.delta_f * np.arange(len(self))


def _keywords(kwargs, domain):
    kw = {}
    for name, value in kwargs.items():
        if name in _DIRECT:
            if value is not None:
                kw[name] = value
        elif name in _PYCBC_DEFAULTS:
            if name in ("spin1x", "spin1y", "spin2x", "spin2y") and value:
                raise OrvalisParameterError(
                    f"{name} = {value!r}: Orvalis models spins aligned with the orbital angular "
                    "momentum only (spin1z, spin2z); the in-plane components must be 0")
            if name != "approximant" and value not in (None, 0, -1, "", "Orvalis"):
                raise OrvalisParameterError(f"{name} = {value!r}: not used by the Orvalis model "
                                            "(accepted only at PyCBC's default)")
        elif name in ("delta_t", "delta_f", "f_final"):
            continue
        else:
            raise UnknownParameterError(f"unknown parameter {name!r} for the Orvalis approximant",
                                        name, None)
    if kw.get("f_ref") == 0:
        del kw["f_ref"]  # PyCBC's "at f_lower"
    return kw


def _series(hp, hc, td, epoch, step):
    try:
        from pycbc.types import FrequencySeries, TimeSeries
    except ImportError:
        key = "delta_t" if td else "delta_f"
        return (SampledArray(hp, epoch, **{key: step}), SampledArray(hc, epoch, **{key: step}))
    if td:
        return (TimeSeries(hp, delta_t=step, epoch=epoch), TimeSeries(hc, delta_t=step, epoch=epoch))
    return (FrequencySeries(hp, delta_f=step, epoch=epoch),
            FrequencySeries(hc, delta_f=step, epoch=epoch))


def get_td_waveform(**kwargs):
    """h+(t), hx(t) sampled at delta_t [s] from f_lower [Hz] (the (2,2)
    multipole) to the end of the ringdown, t = 0 at the merger; masses in
    M_sun, distance in Mpc, angles in rad. Returns (hp, hc)."""
    if not kwargs.get("delta_t"):
        raise OrvalisParameterError("delta_t: required (the sampling interval in s)")
    h = generate_td(delta_t=kwargs["delta_t"], **_keywords(kwargs, "td"))
    return _series(h.hp, h.hc, True, h.epoch, h.delta_t)


def get_fd_waveform(**kwargs):
    """h~+(f), h~x(f) [strain/Hz] on f = k delta_f, k = 0 ... f_final /
    delta_f (f_final 0 or absent: past the ringdown), zero below f_lower,
    with the merger at t = 0. Returns (hp, hc)."""
    if not kwargs.get("delta_f"):
        raise OrvalisParameterError("delta_f: required (the frequency spacing in Hz)")
    f_final = kwargs.get("f_final") or None
    h = generate_fd(delta_f=kwargs["delta_f"], f_final=f_final, **_keywords(kwargs, "fd"))
    return _series(h.hp, h.hc, False, h.epoch, h.delta_f)


def waveform_length(**kwargs):
    """Duration [s] of the waveform from f_lower [Hz] to the end of the
    ringdown, an upper bound for choosing segment lengths: the
    post-Newtonian time to coalescence of the (2,2) multipole from f_lower,
    to second order in v with the leading spin-orbit term (the stationary
    phase of the 2PN phasing, t = -(1/2 pi) dPsi/df), no shorter than its
    Newtonian term, 10% longer to cover the model's plunge, plus 1000 M of
    ringdown. Needs mass1, mass2, f_lower; uses spin1z, spin2z (default 0);
    ignores everything else."""
    try:
        m1, m2, f = float(kwargs["mass1"]), float(kwargs["mass2"]), float(kwargs["f_lower"])
    except KeyError as e:
        raise OrvalisParameterError(f"{e.args[0]}: required to estimate the length") from None
    chi1, chi2 = float(kwargs.get("spin1z") or 0.0), float(kwargs.get("spin2z") or 0.0)
    if not (m1 > 0 and m2 > 0 and f > 0):
        raise OrvalisParameterError("mass1, mass2 and f_lower must be > 0")
    m = (m1 + m2) * MSUN_S
    nu = m1 * m2 / (m1 + m2) ** 2
    x1, x2 = m1 / (m1 + m2), m2 / (m1 + m2)
    beta = (113.0 / 12 * x1 * x1 + 25.0 / 4 * nu) * chi1 + (113.0 / 12 * x2 * x2 + 25.0 / 4 * nu) * chi2
    v = (math.pi * m * f) ** (1.0 / 3)
    # t_c - t(f) = 5 M / (256 nu v^8) [1 + (743/252 + 11 nu/3) v^2
    #   - (32 pi/5 - 8 beta/5) v^3 + (3058673/508032 + 5429 nu/504 + 617 nu^2/72) v^4]
    newt = 5.0 * m / (256.0 * nu * v ** 8)
    pn = (1.0 + (743.0 / 252 + 11.0 * nu / 3) * v ** 2 - (32.0 * math.pi / 5 - 8.0 * beta / 5) * v ** 3
          + (3058673.0 / 508032 + 5429.0 * nu / 504 + 617.0 * nu * nu / 72) * v ** 4)
    return 1.1 * newt * max(pn, 1.0) + 1000.0 * m
