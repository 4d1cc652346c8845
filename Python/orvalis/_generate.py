"""generate_td and generate_fd: one model run through EOBRun_module, put in
the conventions of the field.

Conventions (also in orvalis.CONVENTIONS):
- h+ - i hx = sum_lm h_lm  -2Y_lm(inclination, pi/2 - coa_phase), with
  h_(l,-m) = (-1)^l conj(h_lm);
- t = 0 at the merger: for black holes the model's own peak time of the
  (2,2) amplitude, t_pk - dt_nqc - 2M, where t_pk is the peak of the orbital
  frequency (refined between samples) and dt_nqc the delay of the NQC
  matching point before it (1 M, 4 M for strongly anti-aligned, unequal
  masses); the ringdown template is attached so that the (2,2) amplitude
  peaks there. For runs with tides (no ringdown) the peak of |h_22|, refined
  between samples; for encounters that do not merge the orbital-frequency
  peak (closest approach).
- frequency domain: h~(f) = int h(t) exp(-2 pi i f t) dt of that waveform.
"""

import threading
import warnings

import numpy as np

import EOBRun_module

from . import _fd, _params
from ._errors import OrvalisParameterError, OrvalisRunError, OrvalisWarning
from ._result import FrequencyDomainWaveform, TimeDomainWaveform, conventions
from ._version import __version__

# How far below the model's start f_ref may lie and still be reached by
# extrapolating the orbital phase over the first samples (a fraction of f).
_FREF_EXTRAPOLATION = 0.05


# ---------------------------------------------------------------------------
# Spin-weighted spherical harmonics of weight -2
# ---------------------------------------------------------------------------

def _wigner_d(l, m, s, iota):
    from math import factorial as fact
    c, sn = np.cos(iota / 2), np.sin(iota / 2)
    pref = np.sqrt(float(fact(l + m) * fact(l - m) * fact(l + s) * fact(l - s)))
    out = 0.0
    for k in range(max(0, m - s), min(l + m, l - s) + 1):
        out += ((-1) ** k * c ** (2 * l + m - s - 2 * k) * sn ** (2 * k + s - m)
                / (fact(k) * fact(l + m - k) * fact(l - s - k) * fact(k + s - m)))
    return pref * out


def swsh(l, m, iota, phi):
    """-2Y_lm(iota, phi), the spin-weighted spherical harmonic of weight -2
    (complex)."""
    s = -2
    return (-1) ** (-s) * np.sqrt((2 * l + 1) / (4 * np.pi)) * _wigner_d(l, m, -s, iota) * np.exp(1j * m * phi)


def _harmonics(modes, iota, phi):
    return {(l, m): (swsh(l, m, iota, phi), (-1) ** l * swsh(l, -m, iota, phi)) for (l, m) in modes}


# ---------------------------------------------------------------------------
# The run
# ---------------------------------------------------------------------------

# Threads that compute many time-domain waveforms at once (a bank) take
# turns at the package's Python work around the model's run: the holder of
# the turn gives it up while EOBRunPy's run goes on without the interpreter
# lock and takes it back before it asks for the lock again, so that only the
# holder wants the lock (see EOBRun_module._turn_acquire). A waiting thread
# is woken once per turn, instead of every thread contending for the lock at
# each NumPy call that lets it go.
class _python_turn:
    """Holds this thread's turn while it runs (nested uses share one turn)."""

    def __enter__(self):
        EOBRun_module._turn_acquire()

    def __exit__(self, *exc):
        EOBRun_module._turn_release()


class _turn_given_up:
    """Lets the other threads have the turn while this one waits or writes
    without the interpreter lock (a thread that holds no turn, or holds it
    nested, keeps what it has)."""

    def __enter__(self):
        self.held = EOBRun_module._turn_held()
        if self.held:
            EOBRun_module._turn_release()

    def __exit__(self, *exc):
        if self.held:
            EOBRun_module._turn_acquire()


def _model_error(e):
    """The package's exception for an exception of EOBRunPy (the same one,
    when it is not the model's: a MemoryError, a warning made an error)."""
    if isinstance(e, (ValueError, TypeError, KeyError)):
        err = OrvalisParameterError(f"the model rejected the parameters: {e}")
    elif isinstance(e, RuntimeError):
        err = OrvalisRunError(f"the model's run failed: {e}")
    else:
        return e
    err.__cause__ = e
    return err


def _run_model(d):
    try:
        return EOBRun_module.EOBRunPy(d)
    except Exception as e:
        err = _model_error(e)
        if err is e:
            raise
        raise err from e


def _drive(steps):
    """Runs a computation written as a generator of model runs (it yields
    EOBRunPy's dictionaries and receives their results, or has the model's
    exception raised at the yield) with the model in this thread; returns
    its value."""
    try:
        d = next(steps)
        while True:
            try:
                result = _run_model(d)
            except Exception as e:  # noqa: BLE001 - raised where the run was asked for
                d = steps.throw(e)
            else:
                d = steps.send(result)
    except StopIteration as stop:
        return stop.value


def _check_run(values, what):
    # A run that ended early (root search, integrator) hands back zeros.
    # (A NaN or an infinity never gets here: EOBRunPy refuses such a run
    # with a RuntimeError, scanned while the interpreter lock is free.)
    if all(not np.any(v) for v in values):
        raise OrvalisRunError(f"the model's run failed (the {what} are zero): a root search or the "
                              "integrator did not succeed for these parameters")


def _backward_peak(w):
    # The model's own scan for the last maximum of the orbital frequency.
    n = len(w)
    j = n - 1
    i = n - 3
    while i >= 0 and w[i] >= w[j]:
        j = i
        i -= 1
    return j


def _refine(t, y, j):
    # Vertex of the parabola through the samples j-1, j, j+1, kept between
    # them (the sample time itself at either end of the series); the
    # parabola from its divided differences, in the time from sample j.
    if j <= 0 or j >= len(y) - 1:
        return float(t[j])
    t1 = float(t[j])
    x0, x2 = float(t[j - 1]) - t1, float(t[j + 1]) - t1
    y0, y1, y2 = float(y[j - 1]), float(y[j]), float(y[j + 1])
    d01, d12 = (y1 - y0) / -x0, (y2 - y1) / x2
    a = (d12 - d01) / (x2 - x0)
    if not a < 0:
        return t1
    b = d01 - a * x0
    return t1 + min(max(-b / (2 * a), x0), x2)


def _nqc_delay(nu, chi1):
    # Delay of the NQC matching time before the orbital-frequency peak [M].
    if (chi1 < -0.9 and nu < 8.0 / 81) or (chi1 < -0.8 and nu < 11.0 / 144):
        return 4.0
    return 1.0


def _merger_time(d, t, amp22, dyn):
    """Merger time in the run's own time axis [s] and its definition.
    amp22() gives |h_22| at t, taken only when the dynamics do not fix it."""
    Ms = d["M"] * _params.MSUN_S
    tidal = "Lambda1" in d or "Lambda2" in d
    if not tidal and dyn is not None and len(dyn["t"]) >= 5:
        j = _backward_peak(dyn["MOmega_orb"])
        t_pk = _refine(dyn["t"], dyn["MOmega_orb"], j)
        if dyn["r"][-1] < 3.0:
            q = d["q"]
            nu = q / (1 + q) ** 2
            return (t_pk - _nqc_delay(nu, d["chi1"]) - 2.0) * Ms, "peak of the (2,2) amplitude " \
                "(orbital-frequency peak - NQC delay - 2M)"
        return t_pk * Ms, "orbital-frequency peak (the encounter does not merge)"
    amp22 = amp22()
    j = int(np.argmax(amp22))
    return _refine(t, amp22, j), "peak of |h_22|"


def _orbit(d, t, phase22, dyn):
    """The inspiral as (time [s], (2,2) frequency [Hz], orbital phase [rad],
    its rate [rad/s]) on the dynamics' own samples (the same in every run of
    one binary), or from the (2,2) phase when the run kept no history."""
    Ms = d["M"] * _params.MSUN_S
    if dyn is not None and len(dyn["t"]) >= 5:
        tt = np.asarray(dyn["t"]) * Ms
        rate = np.asarray(dyn["MOmega"]) / Ms
        return tt, rate / np.pi, np.asarray(dyn["phi"]), rate
    rate = 0.5 * np.gradient(phase22, t)
    return t, rate / np.pi, 0.5 * phase22, rate


def _crossing(tt, f22, f):
    """First time at which the (2,2) frequency reaches f (None if never).
    The early inspiral is sampled every ~0.1 s, over which f22 curves: a
    straight line through the two samples around f misplaces the time by
    ~0.2 ms, so t(f) is the cubic through the four samples around it
    (kept between the two, where f22 rises through them)."""
    above = np.nonzero(f22 >= f)[0]
    if len(above) == 0:
        return None
    i = above[0]
    if i == 0:
        return tt[0]
    w = (f - f22[i - 1]) / (f22[i] - f22[i - 1])
    x = float(tt[i - 1] + w * (tt[i] - tt[i - 1]))
    if i - 2 >= 0 and i + 1 < len(tt):
        ff = [float(f22[k]) - f for k in range(i - 2, i + 2)]
        if all(a < b for a, b in zip(ff, ff[1:])):
            # The cubic through the four samples (Lagrange form) at f.
            ts = [float(tt[k]) - x for k in range(i - 2, i + 2)]
            y = 0.0
            for k in range(4):
                term = ts[k]
                for m in range(4):
                    if m != k:
                        term *= -ff[m] / (ff[k] - ff[m])
                y += term
            y += x
            if tt[i - 1] <= y <= tt[i]:
                return y
    return x


def _phase_at(tt, phi, rate, x):
    # Cubic Hermite interpolation of the orbital phase (its rate is known
    # at every sample).
    i = min(max(int(np.searchsorted(tt, x)) - 1, 0), len(tt) - 2)
    t0, t1 = float(tt[i]), float(tt[i + 1])
    h = t1 - t0
    s = (x - t0) / h
    h00, h10, h01, h11 = 2 * s**3 - 3 * s**2 + 1, s**3 - 2 * s**2 + s, -2 * s**3 + 3 * s**2, s**3 - s**2
    return (h00 * float(phi[i]) + h10 * h * float(rate[i]) + h01 * float(phi[i + 1])
            + h11 * h * float(rate[i + 1]))


def _reference(orbit, f_target):
    """Orbital phase advance delta from the run's start to where the (2,2)
    frequency reaches f_target (negative when f_target lies a little below
    the start: extrapolated over the first samples). None when out of reach."""
    tt, f22, phi, rate = orbit
    if f22[0] >= f_target:
        if f_target < f22[0] * (1 - _FREF_EXTRAPOLATION):
            return None
        fdot = (f22[1] - f22[0]) / (tt[1] - tt[0])
        if not fdot > 0:
            return None
        dt = (f_target - f22[0]) / fdot
        return rate[0] * dt + 0.5 * np.pi * fdot * dt * dt
    x = _crossing(tt, f22, f_target)
    if x is None:
        return None
    return _phase_at(tt, phi, rate, x) - phi[0]


def _amp_td(d):
    return d["M"] * (d["q"] / (1 + d["q"]) ** 2) * _params.MSUN_M / (d["distance"] * _params.MPC_M)


def _td_modes(d, hlm):
    # h_lm = amp A exp(-i phi), from the real cosine and sine (a fifth of the
    # cost of the complex exponential) straight into the complex array.
    amp = _amp_td(d)
    out = {}
    for k, (a, ph) in hlm.items():
        l, m = _LM[int(k)]
        r = amp * np.asarray(a)
        ph = np.asarray(ph)
        h = np.empty(len(r), complex)
        np.multiply(r, np.cos(ph), out=h.real)
        np.multiply(r, np.sin(ph), out=h.imag)
        np.negative(h.imag, out=h.imag)
        out[(l, m)] = h
    return out


_LM = [(l, m) for l in range(2, 9) for m in range(1, l + 1)]


def _used_parameters(p):
    used = {}
    for k in _params.KEYWORDS:
        if k.name not in p:
            continue
        v = p[k.name]
        if v is _params.MODEL_DEFAULT:
            v = "model default"
        elif k.kind == "option":
            v = _params.OPTION_NAMES[k.name][v]
        elif k.kind == "modes":
            v = [list(lm) for lm in v]
        elif isinstance(v, np.ndarray):
            v = "array of %d frequencies" % len(v)
        used[k.name] = v
    return used


def _dynamics(dyn, d, t_mrg):
    Ms = d["M"] * _params.MSUN_S
    out = {k: np.asarray(v).copy() for k, v in dyn.items()}
    out["t"] = out["t"] * Ms - t_mrg
    return out


def _td_run(p, d):
    """One time-domain run on the model's native (or uniform) grid. Returns
    t [s], the complex modes (physical units), the dynamics, the merger
    time, its definition and the inspiral's orbit (see _orbit)."""
    return _drive(_td_run_steps(p, d))


def _td_run_steps(p, d):
    # _td_run as a generator of its model runs (see _drive).
    t, hp, hc, hlm, dyn = yield d
    t = np.asarray(t)
    _check_run((hp, hc), "polarisations")
    modes = _td_modes(d, hlm)
    t_mrg, definition = _merger_time(d, t, lambda: np.abs(modes[(2, 2)]), dyn)
    if d.get("interp_uniform_grid") and ("Lambda1" in d or "Lambda2" in d):
        # Without a ringdown the tidal |h_22| peaks a fraction of a
        # millisecond before the run ends and falls tenfold after, faster
        # than a uniform grid resolves: locate the peak on the model's own
        # samples (the same dynamics, on the same time axis; a cheap run).
        tn, _, _, hlm_n, dyn_n = yield dict(d, interp_uniform_grid=0, use_mode_lm=[1])
        t_mrg, definition = _merger_time(d, np.asarray(tn), lambda: np.asarray(hlm_n["1"][0]),
                                          dyn_n)
    phase22 = np.asarray(hlm["1"][1])
    orbit = _orbit(d, t, phase22, dyn)
    return t, modes, dyn, t_mrg, definition, orbit, phase22


def _warn(msg):
    warnings.warn(msg, OrvalisWarning, stacklevel=3)


def _reference_phase(p, orbit):
    """f_ref and the orbital phase rotation delta that makes coa_phase the
    orbital phase where twice the orbital frequency is f_ref."""
    f_ref = p["f_ref"] if p["f_ref"] is not None else p["f_lower"]
    if p["eccentricity"] > 0 or p["hyperbolic_r0"] > 0:
        if p["f_ref"] is not None:
            _warn("f_ref is not used for eccentric or hyperbolic orbits: coa_phase is the orbital "
                  "phase at the start of the run")
        return float(orbit[1][0]), 0.0
    delta = _reference(orbit, f_ref)
    if delta is None:
        raise OrvalisParameterError(f"f_ref = {f_ref} Hz lies outside the inspiral of this run "
                                    f"({orbit[1][0]:.6g} Hz to merger)")
    return float(f_ref), float(delta)


def _gradient(f, x):
    """np.gradient(f, x) of 1-d float64 arrays (second-order differences
    inside, first-order at the ends), operation for operation, without its
    generic set-up, which costs more than the arithmetic on a stretch of a
    few hundred samples."""
    if len(f) < 2 or f.dtype != np.float64 or x.dtype != np.float64:
        return np.gradient(f, x)
    dx = np.diff(x)
    out = np.empty_like(f)
    if (dx == dx[0]).all():
        h = dx[0]
        out[1:-1] = (f[2:] - f[:-2]) / (2. * h)
        out[0] = (f[1] - f[0]) / h
        out[-1] = (f[-1] - f[-2]) / h
        return out
    dx1, dx2 = dx[0:-1], dx[1:]
    a = -(dx2) / (dx1 * (dx1 + dx2))
    b = (dx2 - dx1) / (dx1 * dx2)
    c = dx1 / (dx2 * (dx1 + dx2))
    out[1:-1] = a * f[:-2] + b * f[1:-1] + c * f[2:]
    out[0] = (f[1] - f[0]) / dx[0]
    out[-1] = (f[-1] - f[-2]) / dx[-1]
    return out


def _f22(t, phase22, m):
    """The (2,2) frequency [Hz] at the first m samples: the derivative of
    its phase as np.gradient takes it over the whole series (one sample
    more, so that sample m-1 has its two neighbours)."""
    if m >= len(t):
        return _gradient(phase22, t) / (2 * np.pi)
    return (_gradient(phase22[:m + 1], t[:m + 1]) / (2 * np.pi))[:m]


def _start(p, t, phase22, t_mrg):
    """Index of the first sample at or after the (2,2) frequency reaches
    f_lower, and that sample's frequency. The run begins a little below
    f_lower: the frequency is taken over a first stretch of samples, longer
    only when the crossing lies beyond it."""
    m = 512
    while True:
        f22 = _f22(t, phase22, m)
        if m >= len(t) or not (f22[0] < p["f_lower"] and p["eccentricity"] <= 0
                               and p["hyperbolic_r0"] <= 0):
            break
        inspiral = np.nonzero((f22 >= p["f_lower"]) & (t[:m] < t_mrg))[0]
        if len(inspiral):
            return int(inspiral[0]), float(f22[inspiral[0]])
        m *= 4
    if p["eccentricity"] > 0 or p["hyperbolic_r0"] > 0:
        return 0, float(f22[0])
    if f22[0] >= p["f_lower"]:
        if f22[0] > p["f_lower"] * (1 + 1e-3):
            _warn(f"the model starts at {f22[0]:.6g} Hz, above f_lower = {p['f_lower']} Hz")
        return 0, float(f22[0])
    # The run starts below f_lower (on purpose, or because the model starts
    # no further out than r = 14 M): cut where the (2,2) reaches f_lower.
    inspiral = np.nonzero((f22 >= p["f_lower"]) & (t < t_mrg))[0]
    if len(inspiral) == 0:
        raise OrvalisParameterError(
            f"f_lower = {p['f_lower']} Hz: the (2,2) multipole of this binary does not reach that "
            f"frequency before merger ({f22[t < t_mrg].max():.6g} Hz at most)")
    return int(inspiral[0]), float(f22[inspiral[0]])


def _model_start(orbit):
    return float(orbit[1][0])


def _td_polarisations(modes, harm):
    # modes: already rotated by the reference phase. The sum
    # (0 + hlm yp) + conj(hlm) ym + ... is taken in place, in that order
    # (the leading 0 turns a product's -0.0 into +0.0, as it always has).
    h = None
    for (l, m), hlm in modes.items():
        yp, ym = harm[(l, m)]
        if h is None:
            h = hlm * yp
            h += 0
        else:
            h += hlm * yp
        h += np.conj(hlm) * ym
    if h is None:
        h = 0
    return np.real(h), -np.imag(h)


def generate_td(**kw):
    """Time-domain waveform h+(t), hx(t), uniformly sampled, with t = 0 at
    the merger.

    Keywords (units; default): mass1, mass2 (M_sun; required, either order),
    spin1z, spin2z (dimensionless, along L; 0), distance (Mpc; 1),
    inclination, coa_phase (rad; 0), f_lower (Hz; required: start frequency
    of the (2,2) multipole), f_ref (Hz; f_lower), delta_t (s) or sample_rate
    (Hz) (1/4096 s), lambda1, lambda2 (0), eccentricity (0),
    eccentricity_freq, eccentricity_ics, hyperbolic_r0, hyperbolic_energy,
    hyperbolic_angmom, mode_array (list of (l, m); [(2, 2)]), the model
    options (tides, tides_gravitomagnetic, lambda_fits, centrifugal_radius,
    amplitude_resummation, nqc, nqc_flux_coefs, nqc_waveform_coefs,
    ringdown, postadiabatic, postadiabatic_rmin, fast_tail, ode_timestep,
    ode_abstol, ode_reltol) and return_dynamics. orvalis.KEYWORDS lists them
    all; orvalis.CONVENTIONS states the conventions.

    Returns a TimeDomainWaveform: times [s], hp, hc, modes {(l, m): complex
    h_lm(t)} (strain), epoch [s] (time of the first sample, negative),
    delta_t [s], metadata, dynamics (with return_dynamics).

    Quasi-circular runs start a little below f_lower (and never further out
    than r = 14 M) and are cut where the (2,2) frequency reaches f_lower;
    metadata["f_start"] is the frequency of the first sample,
    metadata["f_model_start"] where the model's run began.
    Raises OrvalisParameterError for invalid keywords (UnknownParameterError
    for unknown ones), OrvalisRunError when the run fails.
    """
    return _drive(_td_steps(kw))


def _td_steps(kw):
    """generate_td as a generator of its model runs (see _drive): a bank
    runs the model elsewhere (EOBRun_module.RunPool) and feeds the results
    back."""
    p = _params.parse(kw, "td")
    d = _params.eobrun_dict(p, "td")
    t, modes, dyn, t_mrg, definition, orbit, phase22 = yield from _td_run_steps(p, d)
    i0, f_start = _start(p, t, phase22, t_mrg)
    f_ref, delta = _reference_phase(p, orbit)
    keep = {lm: h[i0:] * np.exp(1j * lm[1] * delta) for lm, h in modes.items() if lm in p["mode_array"]}
    harm = _harmonics(keep, p["inclination"], np.pi / 2 - p["coa_phase"])
    hp, hc = _td_polarisations(keep, harm)
    n = len(hp)
    epoch = float(t[i0] - t_mrg)
    times = epoch + p["delta_t"] * np.arange(n)
    meta = _metadata(p, d, "time", f_start, f_ref, definition, t[-1] - t_mrg)
    meta["f_model_start"] = _model_start(orbit)
    dynamics = _dynamics(dyn, d, t_mrg) if p["return_dynamics"] else None
    return TimeDomainWaveform(times, hp, hc, keep, epoch, p["delta_t"], meta, dynamics)


def _metadata(p, d, domain, f_start, f_ref, definition, t_end):
    return {
        "domain": domain,
        "parameters": _used_parameters(p),
        "eobrun": {k: (list(v) if isinstance(v, (list, tuple)) else v) for k, v in d.items()
                   if k != "freqs"},
        "version": __version__,
        "conventions": conventions(),
        "merger": definition,
        "f_start": f_start,
        "f_ref": f_ref,
        "t_end": float(t_end),
        "masses_swapped": bool(p["mass1"] < p["mass2"]),
        "status": "ok",
    }


# ---------------------------------------------------------------------------
# Frequency domain
# ---------------------------------------------------------------------------

_FREQS_LOCK = threading.Lock()
_FREQS_SUPPORTED = None


def _freqs_supported():
    """Whether EOBRunPy evaluates the frequency domain on a caller's array
    (the key "freqs"); probed once with a cheap run."""
    global _FREQS_SUPPORTED
    with _FREQS_LOCK:
        if _FREQS_SUPPORTED is None:
            probe = {"M": 1.0, "q": 1.0, "chi1": 0.0, "chi2": 0.0, "initial_frequency": 0.02,
                     "domain": 1, "df": 0.001, "srate_interp": 0.1, "output_hpc": 0,
                     "freqs": [0.021, 0.0234, 0.03]}
            try:
                out = EOBRun_module.EOBRunPy(probe)
                _FREQS_SUPPORTED = len(out[0]) == 3 and np.allclose(out[0], probe["freqs"])
            except Exception:
                _FREQS_SUPPORTED = False
        return _FREQS_SUPPORTED


def _default_f_final(p, d):
    # Past the ringdown of the highest multipole asked for: M f = 0.125 m
    # lies beyond the quasi-normal frequencies of every remnant spin.
    m_max = max(m for _, m in p["mode_array"])
    return 0.125 * m_max / (d["M"] * _params.MSUN_S)


# How generate_fd builds h~: the transform of the whole time domain when it
# has at most _MAX_SAMPLES samples, else the stationary-phase inspiral joined
# to the transform of the last _LATE_SAMPLES samples.
_MAX_SAMPLES = 1 << 20
_LATE_SAMPLES = 1 << 18
# The transformed run starts below f_lower, so that its tapered start lies
# outside the band: _LEAD_CYCLES (2,2) cycles below f_lower (Newtonian
# count), at a start frequency between these fractions of f_lower ...
_LEAD_CYCLES = 10.0
_LEAD_RATIO = (0.5, 0.9)
# ... and the taper rises over this fraction of the lead-in's duration.
_TAPER_FRACTION = 0.6
# The late run starts at f_s (its taper rises until the (2,2) reaches
# _LATE_TAPER f_s); the (2,2) join window is _JOIN f_s, m/2 times that for
# the (l, m) multipole.
_LATE_TAPER = 1.1
_JOIN = (1.25, 1.5)


def _chirp_mass_s(d):
    nu = d["q"] / (1 + d["q"]) ** 2
    return d["M"] * _params.MSUN_S * nu ** 0.6


def _newtonian_time(mc, f):
    """Leading-order time [s] from (2,2) frequency f [Hz] to coalescence."""
    return 5.0 / 256 * mc ** (-5.0 / 3) * (np.pi * f) ** (-8.0 / 3)


def _newtonian_frequency(mc, tau):
    return (5.0 / 256 / tau) ** 0.375 * mc ** (-0.625) / np.pi


def _lead_in(mc, f_lower):
    """Start frequency of the transformed run: _LEAD_CYCLES (2,2) cycles
    below f_lower at leading order, within _LEAD_RATIO of f_lower."""
    cycles = (np.pi * mc * f_lower) ** (-5.0 / 3) / (32 * np.pi)
    ratio = (1 + _LEAD_CYCLES / cycles) ** -0.6
    return f_lower * min(max(ratio, _LEAD_RATIO[0]), _LEAD_RATIO[1])


def _sample_rate(p, d, f_final):
    # A power of 2 whose Nyquist frequency lies at or beyond both f_final
    # and the ringdown of every multipole asked for.
    f_top = max(f_final, _default_f_final(p, d))
    return float(2.0 ** np.ceil(np.log2(2 * f_top)))


def _start_taper(p, t, orbit):
    """Window on the run's samples t [s]: a smooth rise over the lead-in
    below f_lower (quasi-circular runs), over the first orbit or the first
    tenth of the run (eccentric and hyperbolic ones, which start at f_lower).
    None when the run starts at f_lower and there is nothing to taper."""
    tt, f22, phi, _ = orbit
    if p["eccentricity"] > 0 or p["hyperbolic_r0"] > 0:
        k = np.nonzero(phi - phi[0] >= 2 * np.pi)[0]
        end = tt[k[0]] if len(k) else tt[-1]
        end = min(end, t[0] + 0.1 * (t[-1] - t[0]))
    else:
        x = _crossing(tt, f22, p["f_lower"])
        if x is None or x <= t[0]:
            return None
        end = t[0] + _TAPER_FRACTION * (x - t[0])
    return _fd.step(t, t[0], end)


def _transform_modes(modes, lms, delta, t, t_mrg, taper, freqs):
    out = {}
    dt = t[1] - t[0]
    for (l, m) in lms:
        x = np.conj(modes[(l, m)] * np.exp(1j * m * delta))
        if taper is not None:
            x = x * taper
        out[(l, m)] = _fd.transform(x, t[0] - t_mrg, dt, freqs)
    return out


def _spa_modes(p, d, fb, f_final, t_mrg, delta, duration):
    """EOBRunPy's stationary-phase multipoles at fb, as transforms of
    conj(h_lm) with the merger at t = 0 and the reference rotation delta."""
    fd = dict(d, domain=1 if p["mode_array"] == ((2, 2),) else 2)
    fd["use_mode_lm"] = [_params.mode_index(*lm) for lm in p["mode_array"]]
    fd["srate_interp"] = 2 * f_final
    if _freqs_supported():
        fd["freqs"] = fb.tolist()
        fd["df"] = float(np.min(np.diff(fb))) if len(fb) > 1 else 1.0
    else:
        # Evaluated on a uniform grid from f_lower and interpolated.
        psi2 = 2 * np.pi * (8.0 / 3) * max(duration, 1e-3) / p["f_lower"]  # |d^2 Psi/df^2| at f_lower
        df = np.sqrt(8e-4 / psi2)
        if len(fb) > 1:
            df = min(df, float(np.min(np.diff(fb))))
        fd["df"] = df
    lib = _run_model(fd)
    f_lib = np.asarray(lib[0])
    _check_run(lib[1:5], "frequency-domain polarisations")
    amp = (d["M"] * _params.MSUN_S) * _amp_td(d)
    out = {}
    for k, (a, psi) in lib[5].items():
        l, m = _LM[int(k)]
        a = np.asarray(a)
        psi = np.unwrap(np.asarray(psi))
        if len(f_lib) != len(fb) or not np.allclose(f_lib, fb, rtol=1e-12, atol=0):
            a = np.interp(fb, f_lib, a, left=0.0, right=0.0)
            psi = np.interp(fb, f_lib, psi)
        out[(l, m)] = amp * a * np.exp(-1j * psi + 2j * np.pi * fb * t_mrg - 1j * m * delta)
    return out, fd


def generate_fd(**kw):
    """Frequency-domain waveform h~+(f), h~x(f) = int h(t) exp(-2 pi i f t)
    dt of the time-domain waveform with its merger at t = 0.

    Keywords as generate_td (without delta_t/sample_rate), plus delta_f (Hz:
    the grid 0, delta_f, ..., f_final) or frequencies (Hz: any strictly
    increasing array, evaluated there), and f_final (Hz; default 0.125 m_max
    / (M T_sun), past the ringdown of the highest multipole). The waveform is
    zero below f_lower and above f_final; its (l, m) multipole, like the
    time domain's, starts where the (2,2) reaches f_lower (at m/2 f_lower).

    h~ is the transform of the model's time domain, sampled at a power of 2
    at or above twice f_final and twice the default f_final, started below
    f_lower and tapered there so that the start does not ring in the band.
    When that time domain would exceed 2^20 samples (neutron stars and light
    black holes from low frequencies) the inspiral is the model's
    stationary-phase approximation, joined in a smooth window to the
    transform of the last 2^18 samples (metadata["fd_method"] says which,
    and where the window lies).

    Returns a FrequencyDomainWaveform: frequencies [Hz], hp, hc [strain/Hz],
    modes {(l, m): h~_lm(f)}, the transform of conj(h_lm) (the
    positive-frequency content of the m > 0 multipole), so that
    h~+ = 1/2 sum h~_lm [conj(Y_lm) + (-1)^l Y_l-m] and
    h~x = i/2 sum h~_lm [(-1)^l Y_l-m - conj(Y_lm)]; epoch [s] (start of the
    time-domain waveform), delta_f (None for an array), metadata.
    """
    return _generate_fd(kw)


def _generate_fd(kw, method=None):
    # method: None (chosen by the length of the time domain), "transform"
    # or "hybrid" (the benchmarks time both).
    p = _params.parse(kw, "fd")
    d = _params.eobrun_dict(p, "fd")
    if p["frequencies"] is not None:
        freqs = p["frequencies"]
        f_final = float(freqs[-1]) if p["f_final"] is None else p["f_final"]
    else:
        f_final = p["f_final"] if p["f_final"] is not None else _default_f_final(p, d)
        freqs = p["delta_f"] * np.arange(int(np.floor(f_final / p["delta_f"] + 1e-9)) + 1)
    srate = _sample_rate(p, d, f_final)
    circular = not (p["eccentricity"] > 0 or p["hyperbolic_r0"] > 0)
    mc = _chirp_mass_s(d)
    f_run = _lead_in(mc, p["f_lower"]) if circular else d["initial_frequency"]
    if method is None:
        long = circular and _newtonian_time(mc, f_run) * srate > _MAX_SAMPLES
        method = "hybrid" if long else "transform"
    band = (freqs >= p["f_lower"]) & (freqs <= f_final) & (freqs <= 0.5 * srate)
    fb = freqs[band]
    lms = p["mode_array"]
    if method == "transform":
        d_run = dict(d, initial_frequency=f_run, interp_uniform_grid=1, srate_interp=srate)
        t, modes, dyn, t_mrg, definition, orbit, _ = _td_run(p, d_run)
        f_ref, delta = _reference_phase(p, orbit)
        taper = _start_taper(p, t, orbit)
        out = _transform_modes(modes, lms, delta, t, t_mrg, taper, fb)
        d_meta = d_run
        how = (f"transform of the time domain from {orbit[1][0]:.6g} Hz, sampled at {srate:.6g} Hz, "
               + ("tapered below f_lower" if circular else "tapered over its first orbit"))
    else:
        # The inspiral: a run on the model's own grid for the merger time and
        # the reference phase, and the stationary-phase multipoles.
        t, _, dyn, t_mrg, definition, orbit, phase22 = _td_run(p, dict(d, use_mode_lm=[1]))
        f_ref, delta = _reference_phase(p, orbit)
        f_s = max(_newtonian_frequency(mc, _LATE_SAMPLES / srate), p["f_lower"])
        f1, f2 = _JOIN[0] * f_s, _JOIN[1] * f_s
        m_max = max(m for _, m in lms)
        low = fb < 0.5 * m_max * f2
        spa, d_meta = _spa_modes(p, d, fb[low], f_final, t_mrg, delta, t_mrg - t[0]) \
            if np.any(low) else ({}, d)
        # The late run, on its own merger, rotated so that its (2,2) agrees
        # in phase with the inspiral's at the same time before merger, in
        # the middle of the window (at a sample of the inspiral's run; the
        # orbital phases pick the branch for odd m).
        d_late = dict(d, initial_frequency=f_s, interp_uniform_grid=1, srate_interp=srate)
        tl, modes_l, _, t_mrg_l, _, orbit_l, _ = _td_run(p, d_late)
        f_c = np.sqrt(f1 * f2)
        x_f, x_l = _crossing(orbit[0], orbit[1], f_c), _crossing(orbit_l[0], orbit_l[1], f_c)
        if x_f is None or x_l is None:
            raise OrvalisRunError(f"the inspiral does not reach {f_c:.6g} Hz, where its stationary-phase "
                                  "part is joined to the late time domain")
        phi_l = _phase_at(orbit_l[0], orbit_l[2], orbit_l[3], x_l)
        delta_orb = delta + phi_l - _phase_at(orbit[0], orbit[2], orbit[3], x_f)
        i = int(np.argmin(np.abs(t - x_f)))
        arg_l = np.interp(t[i] - t_mrg + t_mrg_l, tl, np.unwrap(np.angle(modes_l[(2, 2)])))
        delta_wave = delta + 0.5 * (-phase22[i] - arg_l)
        delta_l = delta_orb + (delta_wave - delta_orb + 0.5 * np.pi) % np.pi - 0.5 * np.pi
        x = _crossing(orbit_l[0], orbit_l[1], _LATE_TAPER * f_s)
        taper = _fd.step(tl, tl[0], x if x is not None and x > tl[0] else tl[0] + 0.1 * (tl[-1] - tl[0]))
        out = {}
        for (l, m) in lms:
            w = _fd.step(fb, 0.5 * m * f1, 0.5 * m * f2)
            h = np.zeros(len(fb), complex)
            if (l, m) in spa:
                h[low] = (1 - w[low]) * spa[(l, m)]
            late = w > 0
            h[late] += w[late] * _transform_modes(modes_l, [(l, m)], delta_l, tl, t_mrg_l, taper,
                                                  fb[late])[(l, m)]
            out[(l, m)] = h
        how = (f"stationary-phase inspiral joined to the transform of the time domain from {f_s:.6g} Hz "
               f"(sampled at {srate:.6g} Hz) over {f1:.6g}-{f2:.6g} Hz of the (2,2), m/2 times that "
               "for (l, m)")
    if circular:
        # Each multipole starts where the (2,2) reaches f_lower, as in the
        # time domain: the (l, m) multipole at m/2 f_lower.
        for (l, m) in lms:
            out[(l, m)] = np.where(fb >= max(1.0, 0.5 * m) * p["f_lower"], out[(l, m)], 0.0)
    f_start = max(_model_start(orbit), p["f_lower"])
    if f_start > p["f_lower"] * (1 + 1e-3):
        _warn(f"the model starts at {f_start:.6g} Hz, above f_lower = {p['f_lower']} Hz")
    modes_fd = {}
    for lm in lms:
        full = np.zeros(len(freqs), complex)
        if lm in out:
            full[band] = out[lm]
        modes_fd[lm] = full
    harm = _harmonics(modes_fd, p["inclination"], np.pi / 2 - p["coa_phase"])
    hp = np.zeros(len(freqs), complex)
    hc = np.zeros(len(freqs), complex)
    for lm, h in modes_fd.items():
        yp, ym = harm[lm]
        hp += 0.5 * h * (np.conj(yp) + ym)
        hc += 0.5j * h * (ym - np.conj(yp))
    meta = _metadata(p, d_meta, "frequency", f_start, f_ref, definition, t[-1] - t_mrg)
    meta["f_final"] = float(f_final)
    meta["f_model_start"] = _model_start(orbit)
    meta["fd_method"] = how
    dynamics = _dynamics(dyn, d, t_mrg) if p["return_dynamics"] else None
    delta_f = p["delta_f"]
    # epoch: where the time-domain waveform of the same call would start
    x = _crossing(orbit[0], orbit[1], p["f_lower"])
    epoch = (x if x is not None and circular else t[0]) - t_mrg
    return FrequencyDomainWaveform(freqs, hp, hc, modes_fd, float(epoch), delta_f, meta, dynamics)
