"""Keyword arguments of generate_td / generate_fd: names, units, defaults,
checks, and their translation into the dictionary of EOBRun_module.EOBRunPy.

The names follow the conventions of the field (PyCBC / LALSimulation) where
they exist; model options take named values, the names of the parameter
file."""

import difflib
import math
import numbers
import warnings

import numpy as np

from ._errors import OrvalisParameterError, OrvalisWarning, UnknownParameterError

# Physical constants, identical to those of the C++ library (src/Orvalis.h).
MSUN_S = 4.925491025543576e-6  # G M_sun / c^3 [s]
MSUN_M = 1476.6250614046494  # G M_sun / c^2 [m]
MPC_M = 3.085677581491367e22  # one megaparsec [m]

# Option names, indexed by the model's enumerator (the names of the
# parameter file).
OPTION_NAMES = {
    "tides": ("no", "NNLO", "VESTRA", "VESTRA3", "VESTRA_BHNS"),
    "tides_gravitomagnetic": ("no", "PN", "GSF"),
    "lambda_fits": ("no", "YAGI13", "GODZIEBA20"),
    "centrifugal_radius": ("LO", "NLO", "NNLO", "NNLOS4", "NOSPIN", "NOTIDES"),
    "amplitude_resummation": ("SSLO", "SSNLO", "SSNNLO", "HM"),
    "nqc": ("no", "auto", "manual"),
    "nqc_flux_coefs": ("none", "nrfit_nospin201602", "nrfit_spin202002"),
    # "fromfile" needs a file name that no keyword carries.
    "nqc_waveform_coefs": ("none", "nrfit_nospin201602", "nrfit_spin202002", None, "compute"),
    "eccentricity_freq": ("periastron", "average", "apastron"),
    "eccentricity_ics": ("0PA", "1PA"),
    "ode_timestep": ("uniform", "adaptive", "adaptive+uniform_after_LSO"),
}

_REAL, _BOOL, _OPTION, _MODES, _ARRAY = "real", "bool", "option", "modes", "array"


class Keyword:
    """One keyword: its kind, the EOBRunPy key (None when the package
    handles it itself), the parameter-file key, unit, default, domain."""

    def __init__(self, name, kind, eob_key, par_key, unit, default, doc, domain="both"):
        self.name = name
        self.kind = kind
        self.eob_key = eob_key
        self.par_key = par_key
        self.unit = unit
        self.default = default
        self.doc = doc
        self.domain = domain


# Ratio of the model's requested start frequency to f_lower.
START_BELOW = 0.97

REQUIRED = object()
MODEL_DEFAULT = object()

KEYWORDS = [
    Keyword("mass1", _REAL, "M, q", "M, q", "M_sun", REQUIRED,
            "detector-frame mass of body 1 (either order: the heavier becomes the model's body 1)"),
    Keyword("mass2", _REAL, "M, q", "M, q", "M_sun", REQUIRED, "detector-frame mass of body 2"),
    Keyword("spin1z", _REAL, "chi1", "chi1", "1", 0.0, "dimensionless spin of body 1 along L, -1 <= chi <= 1"),
    Keyword("spin2z", _REAL, "chi2", "chi2", "1", 0.0, "dimensionless spin of body 2 along L"),
    Keyword("distance", _REAL, "distance", "distance", "Mpc", 1.0, "luminosity distance"),
    Keyword("inclination", _REAL, "inclination", "inclination", "rad", 0.0,
            "angle between the orbital angular momentum and the line of sight"),
    Keyword("coa_phase", _REAL, "coalescence_angle", "coalescence_angle", "rad", 0.0,
            "reference phase phi_ref (orbital phase at f_ref); the observer's azimuth is pi/2 - phi_ref"),
    Keyword("f_lower", _REAL, "initial_frequency", "initial_frequency", "Hz", REQUIRED,
            "start frequency of the (2,2) multipole (not used by hyperbolic encounters)"),
    Keyword("f_ref", _REAL, None, None, "Hz", None,
            "frequency of the (2,2) multipole where coa_phase is the orbital phase (default f_lower)"),
    Keyword("f_final", _REAL, "srate_interp", "srate_interp", "Hz", None,
            "largest frequency of the frequency-domain grid (srate_interp = 2 f_final)", "fd"),
    Keyword("delta_t", _REAL, "srate_interp", "srate_interp", "s", None,
            "sampling interval (default 1/4096 s; give delta_t or sample_rate)", "td"),
    Keyword("sample_rate", _REAL, "srate_interp", "srate_interp", "Hz", None,
            "sampling rate, 1/delta_t", "td"),
    Keyword("delta_f", _REAL, "df", "df", "Hz", None,
            "frequency spacing of the grid 0, delta_f, ..., f_final", "fd"),
    Keyword("frequencies", _ARRAY, "freqs", None, "Hz", None,
            "increasing frequencies at which to evaluate the waveform, instead of delta_f (the module's "
            "key where it has one, else its grid interpolated)", "fd"),
    Keyword("lambda1", _REAL, "Lambda1", "LambdaAl2", "1", 0.0,
            "quadrupolar tidal deformability of body 1 (0: a black hole)"),
    Keyword("lambda2", _REAL, "Lambda2", "LambdaBl2", "1", 0.0, "quadrupolar tidal deformability of body 2"),
    Keyword("eccentricity", _REAL, "ecc", "ecc", "1", 0.0, "initial eccentricity, 0 <= e < 1"),
    Keyword("eccentricity_freq", _OPTION, "ecc_freq", "ecc_freq", "", "average",
            "which orbital frequency f_lower/2 is for an eccentric orbit"),
    Keyword("eccentricity_ics", _OPTION, "ecc_ics", "ecc_ics", "", "1PA",
            "eccentric initial data: 0PA (adiabatic) or 1PA (first post-adiabatic)"),
    Keyword("hyperbolic_r0", _REAL, "r_hyp", "r_hyp", "M", 0.0,
            "initial separation of a hyperbolic encounter (> 0 selects one; f_lower is then unused)"),
    Keyword("hyperbolic_energy", _REAL, "H_hyp", "H_hyp", "M", 0.0, "energy E/M of the encounter"),
    Keyword("hyperbolic_angmom", _REAL, "j_hyp", "j_hyp", "1", 0.0,
            "angular momentum p_phi = J/(mu M) of the encounter"),
    Keyword("mode_array", _MODES, "use_mode_lm", "use_mode_lm", "", ((2, 2),),
            "multipoles (l, m), 2 <= l <= 8, 1 <= m <= l, summed with their (l, -m) partners"),
    Keyword("tides", _OPTION, "use_tidal", "tides", "", MODEL_DEFAULT,
            "tidal model (default: VESTRA3 when both lambdas > 1, VESTRA_BHNS when only one is > 0, else no)"),
    Keyword("tides_gravitomagnetic", _OPTION, "use_tidal_gravitomagnetic", "tides_gravitomagnetic", "",
            MODEL_DEFAULT, "gravitomagnetic tides (default PN with tides, else no)"),
    Keyword("lambda_fits", _OPTION, "use_lambda234_fits", "use_lambda234_fits", "", MODEL_DEFAULT,
            "quasi-universal fits of the l = 3, 4 deformabilities (default YAGI13 with tides)"),
    Keyword("centrifugal_radius", _OPTION, "centrifugal_radius", "centrifugal_radius", "", MODEL_DEFAULT,
            "centrifugal-radius variant (default NLO for black holes, NNLO with tides)"),
    Keyword("amplitude_resummation", _OPTION, "use_flm", "use_flm", "", MODEL_DEFAULT,
            "resummed-amplitude family (default HM for black holes, SSNLO for neutron stars)"),
    Keyword("nqc", _OPTION, "nqc", "nqc", "", MODEL_DEFAULT, "next-to-quasi-circular corrections"),
    Keyword("nqc_flux_coefs", _OPTION, "nqc_coefs_flx", "nqc_coefs_flx", "", MODEL_DEFAULT,
            "NQC table of the flux"),
    Keyword("nqc_waveform_coefs", _OPTION, "nqc_coefs_hlm", "nqc_coefs_hlm", "", MODEL_DEFAULT,
            "NQC table of the waveform (compute: determined at merger)"),
    Keyword("ringdown", _BOOL, "compute_ringdown", "compute_ringdown", "", True,
            "attach the quasi-normal-mode ringdown (black holes)"),
    Keyword("postadiabatic", _BOOL, "postadiabatic_dynamics", "postadiabatic_dynamics", "", True,
            "post-adiabatic early inspiral (quasi-circular runs)"),
    Keyword("postadiabatic_rmin", _REAL, "postadiabatic_dynamics_rmin", "postadiabatic_dynamics_rmin", "M",
            MODEL_DEFAULT, "radius where the post-adiabatic inspiral hands over to the integrator"),
    Keyword("fast_tail", _BOOL, "use_speedytail", "use_speedytail", "", False, "fast tail factor"),
    Keyword("ode_timestep", _OPTION, "ode_timestep", "ode_timestep", "", MODEL_DEFAULT,
            "time-step mode of the integrator"),
    Keyword("ode_abstol", _REAL, "ode_abstol", "ode_abstol", "1", MODEL_DEFAULT,
            "absolute tolerance of the integrator"),
    Keyword("ode_reltol", _REAL, "ode_reltol", "ode_reltol", "1", MODEL_DEFAULT,
            "relative tolerance of the integrator"),
    Keyword("ode_tmax", _REAL, "ode_tmax", "ode_tmax", "M", MODEL_DEFAULT,
            "longest integration time (ends a scattering that flies apart)"),
    Keyword("return_dynamics", _BOOL, None, None, "", False,
            "also return the orbital dynamics (result.dynamics)"),
]
BY_NAME = {k.name: k for k in KEYWORDS}

# The model's own names (EOBRunPy and parameter-file keys) and the keywords
# that set them, for the hint of an unknown keyword.
_MODEL_NAMES = {}
for _k in KEYWORDS:
    for _key in {_k.eob_key, _k.par_key} - {None}:
        for _part in _key.split(", "):
            _MODEL_NAMES.setdefault(_part, []).append(_k.name)

# EOBRunPy keys of the options with named values.
_OPTION_EOB = {k.name: k.eob_key for k in KEYWORDS if k.kind == _OPTION}


def keyword_table():
    """The keyword table as rows (name, EOBRunPy key, parameter-file key,
    unit, default, meaning)."""
    shown = {"f_ref": "f_lower", "delta_t": "1/4096", "sample_rate": "4096",
             "f_final": "0.125 m_max/(M T_sun)", "mode_array": "[(2, 2)]"}
    rows = []
    for k in KEYWORDS:
        if k.name in shown:
            d = shown[k.name]
        elif k.default is REQUIRED:
            d = "required"
        elif k.default is MODEL_DEFAULT:
            d = "model default"
        else:
            d = repr(k.default)
        rows.append((k.name, k.eob_key, k.par_key, k.unit, d, k.doc))
    return rows


def _closest(name, names):
    m = difflib.get_close_matches(name, names, n=1, cutoff=0.5)
    if not m:
        lowered = {n.lower(): n for n in names}
        m = difflib.get_close_matches(name.lower(), list(lowered), n=1, cutoff=0.5)
        m = [lowered[m[0]]] if m else []
    return m[0] if m else None


def _real(name, value):
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Real):
        raise OrvalisParameterError(f"{name}: expected a real number, got {value!r}")
    v = float(value)
    if not math.isfinite(v):
        raise OrvalisParameterError(f"{name}: must be finite, got {value!r}")
    return v


def _bool(name, value):
    if isinstance(value, (bool, np.bool_)) or value in (0, 1):
        return bool(value)
    raise OrvalisParameterError(f"{name}: expected True or False, got {value!r}")


def _option(name, value):
    names = [n for n in OPTION_NAMES[name] if n is not None]
    if isinstance(value, str) and value in names:
        return OPTION_NAMES[name].index(value)
    hint = _closest(value, names) if isinstance(value, str) else None
    msg = f"{name}: unknown value {value!r}; allowed: {', '.join(repr(n) for n in names)}"
    if hint:
        msg += f" (did you mean {hint!r}?)"
    raise OrvalisParameterError(msg)


def mode_index(l, m):
    """Index k of the multipole (l, m), m > 0, in the model's order
    (2,1), (2,2), (3,1), ..., (8,8)."""
    return l * (l - 1) // 2 + m - 2


def _modes(name, value):
    # The model computes m > 0 and adds each (l, -m) by symmetry: a list
    # with one sign only gets both (parse() warns).
    try:
        pairs = [tuple(int(x) if float(x) == int(x) else None for x in p) for p in np.asarray(value).tolist()]
    except (TypeError, ValueError):
        pairs = None
    if not pairs or any(len(p) != 2 or None in p for p in pairs):
        raise OrvalisParameterError(f"{name}: expected a non-empty list of (l, m) pairs, got {value!r}")
    out = []
    for l, m in pairs:
        if not (2 <= l <= 8 and 1 <= abs(m) <= l):
            raise OrvalisParameterError(
                f"{name}: multipole ({l}, {m}) is not in the model (2 <= l <= 8, 1 <= |m| <= l)")
        if (l, abs(m)) not in out:
            out.append((l, abs(m)))
    return tuple(sorted(out, key=lambda lm: mode_index(*lm)))


def _array(name, value):
    try:
        a = np.array(value, dtype=float).ravel()
    except (TypeError, ValueError):
        raise OrvalisParameterError(f"{name}: expected an array of frequencies, got {value!r}") from None
    if a.size == 0 or not np.all(np.isfinite(a)) or np.any(a < 0) or np.any(np.diff(a) <= 0):
        raise OrvalisParameterError(f"{name}: must be a non-empty, strictly increasing array of finite "
                                    "frequencies >= 0")
    return a


_CONVERT = {_REAL: _real, _BOOL: _bool, _OPTION: _option, _MODES: _modes, _ARRAY: _array}


def _one_signed(value):
    pairs = {tuple(int(x) for x in p) for p in np.asarray(value).tolist()}
    return sorted(lm for lm in pairs if (lm[0], -lm[1]) not in pairs)


def parse(kw, domain):
    """Checks the keyword arguments of one call and completes them with the
    defaults. Returns a dict of every keyword (option values as the model's
    numbers, MODEL_DEFAULT where the model chooses)."""
    names = [k.name for k in KEYWORDS if k.domain in ("both", domain)]
    for name in kw:
        if name not in names:
            other = name in BY_NAME
            if other:
                msg = (f"keyword {name!r} applies only to "
                       f"{'generate_fd' if domain == 'td' else 'generate_td'}")
                raise UnknownParameterError(msg, name, None)
            model = [n for n in _MODEL_NAMES.get(name, []) if n in names]
            hint = model[0] if model else _closest(name, names)
            msg = f"unknown keyword {name!r}"
            if len(model) > 1:
                msg += f"; did you mean {' or '.join(repr(n) for n in model)}?"
            elif hint:
                msg += f"; did you mean {hint!r}?"
            raise UnknownParameterError(msg, name, hint)
    p = {}
    for name in names:
        k = BY_NAME[name]
        if name in kw and kw[name] is not None:
            p[name] = _CONVERT[k.kind](name, kw[name])
        elif k.kind == _OPTION and isinstance(k.default, str):
            p[name] = _option(name, k.default)
        elif name == "f_lower" and kw.get("hyperbolic_r0"):
            p[name] = 1.0  # unused: the encounter starts at hyperbolic_r0
        elif k.default is REQUIRED:
            raise OrvalisParameterError(f"missing required keyword {name!r} ({k.doc}, {k.unit})")
        else:
            p[name] = k.default
    _check_ranges(p, domain)
    if "mode_array" in kw and kw["mode_array"] is not None:
        lone = [lm for lm in _one_signed(kw["mode_array"]) if lm[1] < 0]
        if lone:
            warnings.warn(f"mode_array: {lone} given without their m > 0 partners; the model's "
                          "multipoles come in (l, +-m) pairs and both are included", OrvalisWarning,
                          stacklevel=3)
    return p


def _check_ranges(p, domain):
    for name in ("mass1", "mass2", "distance", "f_lower"):
        if not p[name] > 0:
            raise OrvalisParameterError(f"{name}: must be > 0, got {p[name]!r}")
    for name in ("spin1z", "spin2z"):
        if abs(p[name]) > 1:
            raise OrvalisParameterError(f"{name}: |spin| must be <= 1, got {p[name]!r}")
    for name in ("lambda1", "lambda2"):
        if p[name] < 0:
            raise OrvalisParameterError(f"{name}: must be >= 0, got {p[name]!r}")
    if not 0 <= p["eccentricity"] < 1:
        raise OrvalisParameterError(f"eccentricity: must lie in [0, 1), got {p['eccentricity']!r}")
    if p["hyperbolic_r0"] < 0:
        raise OrvalisParameterError(f"hyperbolic_r0: must be >= 0, got {p['hyperbolic_r0']!r}")
    if p["hyperbolic_r0"] > 0 and p["eccentricity"] > 0:
        raise OrvalisParameterError("give eccentricity or hyperbolic_r0, not both")
    if p["f_ref"] is not None and p["f_ref"] == 0:
        p["f_ref"] = None  # PyCBC's "at f_lower"
    if p["f_ref"] is not None and not p["f_ref"] > 0:
        raise OrvalisParameterError(f"f_ref: must be > 0, got {p['f_ref']!r}")
    if domain == "td":
        if p["delta_t"] is not None and p["sample_rate"] is not None:
            raise OrvalisParameterError("give delta_t or sample_rate, not both")
        if p["sample_rate"] is not None:
            if not p["sample_rate"] > 0:
                raise OrvalisParameterError(f"sample_rate: must be > 0, got {p['sample_rate']!r}")
            p["delta_t"] = 1.0 / p["sample_rate"]
        elif p["delta_t"] is None:
            p["delta_t"] = 1.0 / 4096
        if not p["delta_t"] > 0:
            raise OrvalisParameterError(f"delta_t: must be > 0, got {p['delta_t']!r}")
        p["sample_rate"] = 1.0 / p["delta_t"]
    else:
        if (p["delta_f"] is None) == (p["frequencies"] is None):
            raise OrvalisParameterError("give exactly one of delta_f and frequencies")
        if p["delta_f"] is not None and not p["delta_f"] > 0:
            raise OrvalisParameterError(f"delta_f: must be > 0, got {p['delta_f']!r}")
        if p["f_final"] is not None and not p["f_final"] > p["f_lower"]:
            raise OrvalisParameterError(f"f_final: must be > f_lower, got {p['f_final']!r}")
    if p["ode_tmax"] is not MODEL_DEFAULT and not p["ode_tmax"] > 0:
        raise OrvalisParameterError("ode_tmax: must be > 0")
    if p["ode_abstol"] is not MODEL_DEFAULT and not p["ode_abstol"] > 0:
        raise OrvalisParameterError("ode_abstol: must be > 0")
    if p["ode_reltol"] is not MODEL_DEFAULT and not p["ode_reltol"] > 0:
        raise OrvalisParameterError("ode_reltol: must be > 0")


def eobrun_dict(p, domain):
    """The EOBRunPy dictionary of one call (physical units, no files). The
    masses are ordered so that body 1 is the heavier; its spin and
    deformability go with it."""
    m1, m2 = p["mass1"], p["mass2"]
    chi1, chi2 = p["spin1z"], p["spin2z"]
    lam1, lam2 = p["lambda1"], p["lambda2"]
    if m1 < m2:
        m1, m2, chi1, chi2, lam1, lam2 = m2, m1, chi2, chi1, lam2, lam1
    circular = not (p["eccentricity"] > 0 or p["hyperbolic_r0"] > 0)
    d = {
        "M": m1 + m2,
        "q": m1 / m2,
        "chi1": chi1,
        "chi2": chi2,
        "use_geometric_units": 0,
        "distance": p["distance"],
        "inclination": p["inclination"],
        "coalescence_angle": p["coa_phase"],
        # Quasi-circular runs start a little below f_lower (their Kepler
        # initial data land up to about 2% above the frequency asked for)
        # and are cut where the (2,2) reaches f_lower.
        "initial_frequency": p["f_lower"] * (START_BELOW if circular else 1.0),
        "output_hpc": 0,
        "output_multipoles": 0,
        "output_dynamics": 0,
        "output_nqc": 0,
        "output_nqc_coefs": 0,
        "arg_out": 1,
    }
    if lam1 > 0:
        d["Lambda1"] = lam1
    if lam2 > 0:
        d["Lambda2"] = lam2
    tidal = lam1 > 0 or lam2 > 0
    if tidal and not (lam1 > 1 and lam2 > 1):
        # One neutron star: the black-hole defaults with the BHNS tides.
        d["use_tidal"] = OPTION_NAMES["tides"].index("VESTRA_BHNS")
        d["use_lambda234_fits"] = OPTION_NAMES["lambda_fits"].index("YAGI13")
        d["use_tidal_gravitomagnetic"] = OPTION_NAMES["tides_gravitomagnetic"].index("PN")
    if p["eccentricity"] > 0:
        d["ecc"] = p["eccentricity"]
        d["ecc_freq"] = p["eccentricity_freq"]
        d["ecc_ics"] = p["eccentricity_ics"]
    if p["hyperbolic_r0"] > 0:
        d["r_hyp"] = p["hyperbolic_r0"]
        d["H_hyp"] = p["hyperbolic_energy"]
        d["j_hyp"] = p["hyperbolic_angmom"]
    for name, key in _OPTION_EOB.items():
        if name in ("eccentricity_freq", "eccentricity_ics"):
            continue
        if p[name] is not MODEL_DEFAULT:
            d[key] = p[name]
    d["compute_ringdown"] = int(p["ringdown"])
    d["postadiabatic_dynamics"] = int(p["postadiabatic"])
    d["use_speedytail"] = int(p["fast_tail"])
    for name, key in (("postadiabatic_rmin", "postadiabatic_dynamics_rmin"),
                      ("ode_abstol", "ode_abstol"), ("ode_reltol", "ode_reltol"),
                      ("ode_tmax", "ode_tmax")):
        if p[name] is not MODEL_DEFAULT:
            d[key] = p[name]
    # The (2,2) multipole is always computed: it defines the start, the
    # reference phase and, with tides, the merger.
    d["use_mode_lm"] = sorted({mode_index(*lm) for lm in p["mode_array"]} | {1})
    if domain == "td":
        d["interp_uniform_grid"] = 1
        d["srate_interp"] = p["sample_rate"]
    return d
