"""Source models for bilby's WaveformGenerator.

    import bilby, orvalis.bilby
    wfg = bilby.gw.WaveformGenerator(
        duration=4, sampling_frequency=2048,
        frequency_domain_source_model=orvalis.bilby.binary_black_hole,
        waveform_arguments=dict(minimum_frequency=20.0, reference_frequency=20.0))

Each model takes bilby's parameter names and returns dict(plus=..., cross=...)
of the length of its first argument, with the merger at t = 0 (bilby shifts
to geocent_time itself). The model's spins are aligned with the orbital
angular momentum: spin i along L is a_i cos(tilt_i), and tilt_i must be 0
or pi (phi_12 and phi_jl are then irrelevant; theta_jn is the inclination).

Waveform arguments: minimum_frequency (Hz; 20, where the (2,2) multipole
starts), maximum_frequency (Hz; the end of the array), reference_frequency
(Hz; 50, where `phase` is the orbital phase), mode_array (bilby's [[l, m],
...]; [[2, 2], [2, -2]]), catch_waveform_errors (False; True returns None
when a run fails, which bilby's likelihood turns into -inf), and any
keyword of orvalis.generate_fd / generate_td (e.g. amplitude_resummation).
A tilt other than 0 or pi, or an argument the model does not know, is always
an error: a sampler must not explore a space the model cannot represent.

The functions live at module level, so a WaveformGenerator using them
pickles (parallel samplers, MPI). bilby itself is not imported here.
"""

import math
import warnings

import numpy as np

from ._errors import OrvalisError, OrvalisParameterError, OrvalisWarning, UnknownParameterError
from ._generate import generate_fd, generate_td

__all__ = ["binary_black_hole", "binary_neutron_star", "binary_black_hole_td",
           "binary_neutron_star_td"]

# A tilt within this of 0 or pi [rad] counts as aligned (round-off of
# conversions from Cartesian spins).
_TILT_TOL = 1e-8

_DEFAULTS = dict(minimum_frequency=20.0, reference_frequency=50.0, maximum_frequency=None,
                 mode_array=None, catch_waveform_errors=False)

# Keywords the bilby models set themselves from bilby's parameters.
_OWN = {"mass1", "mass2", "spin1z", "spin2z", "distance", "inclination", "coa_phase", "f_lower",
        "f_ref", "f_final", "frequencies", "delta_t", "sample_rate", "delta_f", "lambda1", "lambda2"}


def _aligned(name, a, tilt):
    """Spin component along L of magnitude `a` at angle `tilt`."""
    if a == 0:
        return 0.0
    if abs(tilt) <= _TILT_TOL:
        return float(a)
    if abs(tilt - math.pi) <= _TILT_TOL:
        return -float(a)
    raise OrvalisParameterError(
        f"{name} = {tilt!r}: Orvalis models spins aligned with the orbital angular momentum only "
        f"(tilt 0 or pi, spin a cos(tilt) along L, |a| <= 1; no precession); sample chi_1, chi_2 "
        f"with bilby's AlignedSpin priors or fix the tilts at 0")


def _settings(kwargs, domain):
    s = dict(_DEFAULTS)
    extra = {}
    fn = "generate_fd" if domain == "fd" else "generate_td"
    for k, v in kwargs.items():
        if k in s:
            s[k] = v
        elif k in _OWN:
            raise UnknownParameterError(f"waveform argument {k!r}: the bilby model sets it from "
                                        "bilby's parameters and waveform arguments", k, None)
        else:
            extra[k] = v
    # Anything else goes to the package; it names unknown keywords itself.
    if extra:
        from ._params import BY_NAME
        for k in extra:
            if k not in BY_NAME or BY_NAME[k].domain not in ("both", domain):
                raise UnknownParameterError(
                    f"unknown waveform argument {k!r} (bilby's: {', '.join(_DEFAULTS)}; otherwise "
                    f"any keyword of orvalis.{fn})", k, None)
    return s, extra


def _keywords(mass_1, mass_2, luminosity_distance, a_1, tilt_1, a_2, tilt_2, theta_jn, phase, s,
              extra, lambda_1=0.0, lambda_2=0.0):
    kw = dict(mass1=mass_1, mass2=mass_2, spin1z=_aligned("tilt_1", a_1, tilt_1),
              spin2z=_aligned("tilt_2", a_2, tilt_2), distance=luminosity_distance,
              inclination=theta_jn, coa_phase=phase, f_lower=s["minimum_frequency"],
              f_ref=s["reference_frequency"], **extra)
    if lambda_1 or lambda_2:
        kw.update(lambda1=lambda_1, lambda2=lambda_2)
    if s["mode_array"] is not None:
        kw["mode_array"] = [tuple(lm) for lm in s["mode_array"]]
    return kw


def _catching(s, compute):
    if not s["catch_waveform_errors"]:
        return compute()
    try:
        return compute()
    except UnknownParameterError:
        raise
    except OrvalisError as e:
        warnings.warn(f"Orvalis: waveform failed, returning None ({e})", OrvalisWarning, stacklevel=3)
        return None


def _fd(frequency_array, kw, s):
    f = np.asarray(frequency_array, dtype=float)
    f_max = s["maximum_frequency"] if s["maximum_frequency"] is not None else f[-1]
    band = (f >= s["minimum_frequency"]) & (f <= f_max)
    plus = np.zeros(len(f), complex)
    cross = np.zeros(len(f), complex)
    if np.any(band):
        # The module's series end just below f_final (it zeros from there
        # on): put f_final a hair above the last frequency wanted.
        h = generate_fd(frequencies=f[band], f_final=float(f[band][-1]) * (1 + 1e-9), **kw)
        plus[band] = h.hp
        cross[band] = h.hc
    return dict(plus=plus, cross=cross)


def binary_black_hole(frequency_array, mass_1, mass_2, luminosity_distance, a_1, tilt_1, phi_12,
                      a_2, tilt_2, phi_jl, theta_jn, phase, **kwargs):
    """Frequency-domain h~+(f), h~x(f) [strain/Hz] of a black-hole binary on
    bilby's `frequency_array` [Hz], zero outside [minimum_frequency,
    maximum_frequency], merger at t = 0. Masses in M_sun (detector frame),
    luminosity_distance in Mpc, angles in rad; phi_12 and phi_jl are unused
    (aligned spins). Returns None on a failed run with catch_waveform_errors."""
    s, extra = _settings(kwargs, "fd")
    kw = _keywords(mass_1, mass_2, luminosity_distance, a_1, tilt_1, a_2, tilt_2, theta_jn, phase,
                   s, extra)
    return _catching(s, lambda: _fd(frequency_array, kw, s))


def binary_neutron_star(frequency_array, mass_1, mass_2, luminosity_distance, a_1, tilt_1, phi_12,
                        a_2, tilt_2, phi_jl, theta_jn, phase, lambda_1, lambda_2, **kwargs):
    """binary_black_hole with the quadrupolar tidal deformabilities lambda_1,
    lambda_2 of the two bodies (0 for a black hole)."""
    s, extra = _settings(kwargs, "fd")
    kw = _keywords(mass_1, mass_2, luminosity_distance, a_1, tilt_1, a_2, tilt_2, theta_jn, phase,
                   s, extra, lambda_1, lambda_2)
    return _catching(s, lambda: _fd(frequency_array, kw, s))


def _taper(n):
    # Rising half of a Hann window over n samples.
    return 0.5 * (1.0 - np.cos(np.pi * np.arange(n) / max(n, 1)))


def _td(time_array, kw, s):
    t = np.asarray(time_array, dtype=float)
    n = len(t)
    if n < 2:
        raise OrvalisParameterError("time_array: needs at least two samples")
    dt = float(t[1] - t[0])
    h = generate_td(delta_t=dt, **kw)
    # The merger (t = 0) goes to the first sample: index j0 of the model's
    # series lies tau = epoch + j0 dt (|tau| <= dt/2) from it, removed below
    # by a sub-sample shift.
    j0 = int(round(-h.epoch / dt))
    tau = h.epoch + j0 * dt
    n_post = len(h.hp) - j0
    n_pre = j0
    if n_post >= n:
        raise OrvalisParameterError(f"time_array: {n} samples of {dt} s are too few even for the "
                                    f"merger and ringdown ({n_post} samples)")
    if n_pre + n_post > n:
        warnings.warn(f"the waveform from {s['minimum_frequency']} Hz lasts {(n_pre + n_post) * dt:.4g} s, "
                      f"longer than time_array ({n * dt:.4g} s): its start is cut", OrvalisWarning,
                      stacklevel=3)
        n_pre = n - n_post
    out = {}
    # Taper the start over two cycles at minimum_frequency and the end of
    # the ringdown over its last tenth, so that the wrapped series is smooth.
    n_in = min(n_pre, max(int(2.0 / (s["minimum_frequency"] * dt)), 1))
    n_out = max(n_post // 10, 2)
    for key, x in (("plus", h.hp), ("cross", h.hc)):
        seg = np.array(x[j0 - n_pre:], dtype=float)
        seg[:n_in] *= _taper(n_in)
        seg[-n_out:] *= _taper(n_out)[::-1]
        y = np.zeros(n)
        y[:n_post] = seg[n_pre:]
        y[n - n_pre:] = seg[:n_pre]
        # y(t) holds h(t + tau); shift it by tau so that the merger is at t = 0.
        freq = np.fft.rfftfreq(n, dt)
        y = np.fft.irfft(np.fft.rfft(y) * np.exp(-2j * np.pi * freq * tau), n)
        out[key] = y
    return out


def binary_black_hole_td(time_array, mass_1, mass_2, luminosity_distance, a_1, tilt_1, phi_12,
                         a_2, tilt_2, phi_jl, theta_jn, phase, **kwargs):
    """Time-domain h+(t), hx(t) of a black-hole binary, of exactly
    len(time_array) samples at its spacing: the merger at the first sample,
    the ringdown after it and the inspiral (from minimum_frequency) wrapped
    round to the end of the array, both ends tapered, as bilby expects of a
    time-domain model. Parameters as binary_black_hole (maximum_frequency
    is not used); a waveform longer than the array loses its start
    (OrvalisWarning)."""
    s, extra = _settings(kwargs, "td")
    kw = _keywords(mass_1, mass_2, luminosity_distance, a_1, tilt_1, a_2, tilt_2, theta_jn, phase,
                   s, extra)
    return _catching(s, lambda: _td(time_array, kw, s))


def binary_neutron_star_td(time_array, mass_1, mass_2, luminosity_distance, a_1, tilt_1, phi_12,
                           a_2, tilt_2, phi_jl, theta_jn, phase, lambda_1, lambda_2, **kwargs):
    """binary_black_hole_td with tidal deformabilities lambda_1, lambda_2."""
    s, extra = _settings(kwargs, "td")
    kw = _keywords(mass_1, mass_2, luminosity_distance, a_1, tilt_1, a_2, tilt_2, theta_jn, phase,
                   s, extra, lambda_1, lambda_2)
    return _catching(s, lambda: _td(time_array, kw, s))
