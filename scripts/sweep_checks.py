"""Physics the parameter-space sweep holds every waveform to, independent of
the model's coefficients: the Kerr quasi-normal modes (Leaver's continued
fractions), a noise-weighted match between two frequency series, and the
invariants of one run (`evaluate`)."""

import math

import numpy as np

# Solar mass in seconds, G M_sun / c^3 (the model's own unit of time).
MSUN_S = 4.925491025543576e-6

# (2,2) frequency at the Schwarzschild innermost stable circular orbit, M f.
MF_ISCO = 6.0 ** -1.5 / math.pi

# ---------------------------------------------------------------------------
# Kerr quasi-normal modes
# ---------------------------------------------------------------------------
#
# Leaver, Proc. R. Soc. Lond. A 402, 285 (1985), in his units 2M = 1 and with
# time dependence e^{-i w t}: the radial and the angular Teukolsky equations
# reduce to three-term recurrences whose minimal solutions exist only at the
# mode frequency w and the angular separation constant A. Each condition is
# a continued fraction set to zero; the two are solved together.


def _angular_cf(A, c, s, m, depth):
    k1, k2 = 0.5 * abs(m - s), 0.5 * abs(m + s)
    tail = 0j
    for n in range(depth, 0, -1):
        alpha = -2.0 * n * (n + 2.0 * k1)  # alpha_{n-1}
        gamma = 2.0 * c * (n + k1 + k2 + s)
        beta = (n * (n - 1.0) + 2.0 * n * (k1 + k2 + 1.0 - 2.0 * c)
                - (2.0 * c * (2.0 * k1 + s + 1.0) - (k1 + k2) * (k1 + k2 + 1.0))
                - (c * c + s * (s + 1.0) + A))
        tail = alpha * gamma / (beta - tail)
    beta0 = -(2.0 * c * (2.0 * k1 + s + 1.0) - (k1 + k2) * (k1 + k2 + 1.0)) - (c * c + s * (s + 1.0) + A)
    return beta0 - tail


def _radial_cf(w, a, A, s, m, depth):
    b = math.sqrt(1.0 - 4.0 * a * a)
    x = w / 2.0 - a * m
    c0 = 1.0 - s - 1j * w - 2j / b * x
    c1 = -4.0 + 2j * w * (2.0 + b) + 4j / b * x
    c2 = s + 3.0 - 3j * w - 2j / b * x
    c3 = (w * w * (4.0 + 2.0 * b - a * a) - 2.0 * a * m * w - s - 1.0 + (2.0 + b) * 1j * w - A
          + (4.0 * w + 2j) / b * x)
    c4 = s + 1.0 - 2.0 * w * w - (2.0 * s + 3.0) * 1j * w - (4.0 * w + 2j) / b * x
    tail = 0j
    for n in range(depth, 0, -1):
        alpha = (n - 1.0) ** 2 + (c0 + 1.0) * (n - 1.0) + c0
        gamma = n * n + (c2 - 3.0) * n + c4 - c2 + 2.0
        beta = -2.0 * n * n + (c1 + 2.0) * n + c3
        tail = alpha * gamma / (beta - tail)
    return c3 - tail


def _secant(f, x0, x1, tol=1e-12, maxit=60):
    f0, f1 = f(x0), f(x1)
    for _ in range(maxit):
        if f1 == f0:
            break
        x2 = x1 - f1 * (x1 - x0) / (f1 - f0)
        x0, f0, x1 = x1, f1, x2
        f1 = f(x1)
        if abs(x1 - x0) < tol * max(1.0, abs(x1)):
            return x1
    if abs(x1 - x0) < 1e-8 * max(1.0, abs(x1)):
        return x1
    raise ArithmeticError("continued fraction did not converge")


def _solve(a, w_guess, A_guess, s, m, depth):
    """Mode frequency and separation constant in Leaver's units (2M = 1)."""
    A_cur = [A_guess]

    def separation(w):
        A = _secant(lambda A: _angular_cf(A, a * w, s, m, 60), A_cur[0], A_cur[0] * (1 + 1e-6) + 1e-6)
        A_cur[0] = A
        return A

    def radial(w):
        return _radial_cf(w, a, separation(w), s, m, depth)

    w = _secant(radial, w_guess, w_guess * (1 + 1e-5))
    return w, separation(w)


_SCHWARZSCHILD_22 = {}


def kerr_qnm(chi, l=2, m=2, s=-2, depth=400):
    """Fundamental (n = 0) quasi-normal mode M*omega of a Kerr hole of mass M
    and dimensionless spin -1 < chi < 1 (negative: spin against the orbit),
    time dependence e^{-i omega t}: Re = angular frequency, -Im = inverse
    damping time, both in units of 1/M. The root is followed from
    Schwarzschild (l(l+1)-s(s+1) and the l = 2 mode as starting guesses) in
    steps of 0.05 in spin, so for l = m = 2 it is always the fundamental
    mode, prograde for chi > 0 and retrograde for chi < 0."""
    if not abs(chi) < 1.0:
        raise ValueError("|chi| must be < 1, got %r" % chi)
    key = (l, m, s)
    if key not in _SCHWARZSCHILD_22:
        w0 = complex(0.747343368, -0.177924631) * (l / 2.0)  # rough for l > 2
        _SCHWARZSCHILD_22[key] = _solve(0.0, w0, l * (l + 1.0) - s * (s + 1.0) + 0j, s, m, depth)
    w, A = _SCHWARZSCHILD_22[key]
    steps = max(1, int(math.ceil(abs(chi) / 0.05)))
    for i in range(1, steps + 1):
        a = 0.5 * chi * i / steps
        # the continued fraction converges more slowly as the hole nears extremality
        d = depth if abs(2 * a) < 0.9 else int(depth * 4)
        w, A = _solve(a, w, A, s, m, d)
    return w / 2.0


# ---------------------------------------------------------------------------
# Matches
# ---------------------------------------------------------------------------


def psd_aligo(f):
    """Analytic Advanced-LIGO-like noise curve (zero-detuned high power, the
    fit of Ajith, PRD 84, 084037 (2011), Eq. 4.7), up to a constant factor;
    f in Hz."""
    x = np.asarray(f, dtype=float) / 245.4
    return 1e-48 * (0.0152 * x ** -4 + 0.2935 * x ** 2.25 + 2.7951 * x ** 1.5
                    - 6.5080 * x ** 0.75 + 17.7622)


def match(a, b, weight, n_pad=8):
    """Normalised overlap of two complex frequency series on one uniform grid
    (same length, same spacing), weighted by `weight` (1/PSD, zero outside
    the band), maximised over a relative time shift (zero-padded inverse FFT,
    n_pad times finer than the grid's own time resolution) and phase."""
    a = np.asarray(a, dtype=complex)
    b = np.asarray(b, dtype=complex)
    w = np.asarray(weight, dtype=float)
    na = math.sqrt(float(np.sum(np.abs(a) ** 2 * w)))
    nb = math.sqrt(float(np.sum(np.abs(b) ** 2 * w)))
    if na == 0.0 or nb == 0.0:
        return 0.0
    z = a * np.conj(b) * w
    n = 1 << int(math.ceil(math.log2(len(z) * n_pad)))
    return float(np.max(np.abs(np.fft.ifft(z, n))) * n / (na * nb))


def tukey_edges(n, n_start, n_end):
    """Window of n samples: cosine rise over the first n_start, cosine fall
    over the last n_end, 1 between."""
    w = np.ones(n)
    if n_start > 1:
        w[:n_start] = 0.5 * (1 - np.cos(np.pi * np.arange(n_start) / n_start))
    if n_end > 1:
        w[n - n_end:] = 0.5 * (1 + np.cos(np.pi * (np.arange(n_end) + 1) / n_end))
    return w


# ---------------------------------------------------------------------------
# Invariants of one run
# ---------------------------------------------------------------------------
#
# Tolerances and ranges, with where they come from:
# - ringdown: the (2,2) frequency and damping 100-140 M after the orbital-
#   frequency peak are the fundamental Kerr mode of the remnant (the
#   overtones have died away by then even for remnant spins near 0.99, whose
#   overtones are damped only ~3 times faster than the fundamental mode:
#   at 50 M their frequency is still 2% low) to 1e-3 and 2e-2 (the
#   accuracy the run tests ask of the model against its own quasi-normal-mode
#   fit) plus the accuracy of that fit against Leaver's modes for |a| <= 0.99
#   (2.4e-3 in frequency, 1.1e-2 in damping): 4e-3 and 3.5e-2;
# - multipoles: no multipole exceeds the (2,2) anywhere in the run: an
#   aligned binary's radiation is quadrupole dominated, each further l costs
#   a power of the orbital velocity v < 1 and each odd l + m a factor
#   (m1 - m2)/M or a spin (Newtonian and post-Newtonian multipoles; the
#   largest higher multipole at merger, the (3,3) or (2,1), stays well below
#   the (2,2) up to the test-mass limit);
# - (2,2) peak |h22|/nu of black-hole binaries: 1.58 at q = 1 without spins
#   (numerical relativity: 0.394/nu), between 1.3 and 1.7 over the sample's
#   sound runs; [0.8, 2.0] leaves room for the fits' errors and for
#   eccentricity. Neutron stars touch before that peak: [0.2, 2.0]. The
#   peak of a capture grows with its energy (below); scatterings are not
#   checked;
# - at the orbital-frequency peak (where the ringdown attaches) the (2,2)
#   frequency lies between 0.35 and 1.02 times the remnant's (2,2) mode
#   (NR: ~0.6-0.75), and |h22|/nu in [0.5, 2.0]. A capture from an unbound
#   orbit merges louder than a circular binary: the Newtonian (2,2) of an
#   orbit of energy E (per reduced mass, E = H_eff/mu - 1) at radius r is
#   |d^2/dt^2 (r^2 e^{-2i phi})| = (2/r) sqrt((1 + 2 E r)^2 + 4 j^2/r),
#   at most (3/2 + E r) times the circular one at the same r (the maximum at
#   a turning point, 3/2 for a parabolic orbit). With r <= 3 M at merger
#   (inside the light ring of the remnant) the upper bound for captures is
#   2.0 (3/2 + 3 E), for the (2,2) peak and at the orbital-frequency peak;
# - the (2,2) amplitude is continuous where the ringdown attaches: within
#   JOIN_WINDOW of the orbital-frequency peak no step of ln|h22| departs
#   from the mean of its two neighbouring steps by more than what a smooth
#   amplitude's curvature can give on that grid, JOIN_TOL + JOIN_CURV dt^2
#   (dt the longest of the three steps). A smooth (2,2) departs by below
#   0.06 on a 0.5 M grid; the circular ringdown template once cut captures
#   by up to ln 3.1 = 1.1 in one sample.
RD_WINDOW = (100.0, 140.0)
QNM_OMEGA_TOL = 4e-3
QNM_GAMMA_TOL = 3.5e-2
PEAK_BBH = (0.8, 2.0)
PEAK_TIDAL = (0.2, 2.0)
OMGPEAK_RATIO = (0.35, 1.02)
AMPPEAK_BBH = (0.5, 2.0)
JOIN_WINDOW = (-10.0, 10.0)
JOIN_TOL = 0.1
JOIN_CURV = 0.02
MATCH_MIN = 0.99
ALL_MODES = list(range(35))
LM = [(l, m) for l in range(2, 9) for m in range(1, l + 1)]


def hm_limit(l, m):
    """Largest physical max|h_lm| / max|h22| of an aligned-spin binary."""
    return 1.0


def hm_bound_check(ratios, res):
    """'hm_bound' from {k: max|h_lm|/max|h22|}: every multipole within its
    limit; the reason names the worst offender."""
    bad = [(x / hm_limit(*LM[int(k)]), k, x) for k, x in ratios.items() if x >= hm_limit(*LM[int(k)])]
    if ratios:
        res.checks.pop("hm_bound", None)
    if bad:
        _, k, x = max(bad)
        l, m = LM[int(k)]
        res.check("hm_bound", False, "max|h%d%d| = %.3g max|h22|" % (l, m, x))
    elif ratios:
        res.check("hm_bound", True)


def capture_gain(p):
    """Largest ratio of a capture's (2,2) at merger (r <= 3 M) to a circular
    binary's, 3/2 + 3 E, from its energy E = H_eff/mu - 1."""
    q = float(p["q"])
    nu = q / (1.0 + q) ** 2
    E = (float(p["H_hyp"]) ** 2 - 1.0) / (2.0 * nu)
    return 1.5 + 3.0 * max(E, 0.0)


def join_check(tg, a22, tO, res):
    """'join' from the (2,2) amplitude a22 on times tg (units of M): no
    one-sample step near the orbital-frequency peak tO off the trend of its
    neighbours by more than the sampling explains."""
    i = np.nonzero((tg >= tO + JOIN_WINDOW[0]) & (tg <= tO + JOIN_WINDOW[1]))[0]
    lo, hi = max(int(i[0]) if len(i) else 0, 1), min(int(i[-1]) if len(i) else 0, len(tg) - 3)
    if hi < lo or np.any(a22[lo - 1:hi + 3] <= 0):
        return
    lna = np.log(a22[lo - 1:hi + 3])
    dt = np.diff(tg[lo - 1:hi + 3])
    d = np.diff(lna)
    off = np.abs(d[1:-1] - 0.5 * (d[:-2] + d[2:]))
    step = np.maximum(np.maximum(dt[1:-1], dt[:-2]), dt[2:])
    excess = off - (JOIN_TOL + JOIN_CURV * step ** 2)
    j = int(np.argmax(excess))
    res.features["join_off"] = float(off[j])
    res.check("join", excess[j] <= 0.0, "|h22| steps from %.4g to %.4g at t = %.5g M (Omega peak %+.3g M)"
              % (a22[lo + j], a22[lo + j + 1], tg[lo + j], tg[lo + j] - tO))


def _fit_line(x, y):
    A = np.vstack([x, np.ones_like(x)]).T
    return np.linalg.lstsq(A, y, rcond=None)[0][0]


class Result:
    """Per-invariant outcome of one case: 'pass', 'fail' (with a reason) or
    absent (not applicable), and the features the sweep compares along its
    fine lines."""

    def __init__(self):
        self.checks = {}
        self.features = {}
        self.notes = []
        self.td = None
        self.hm_ratios = {}

    def check(self, name, ok, why=""):
        if not ok:
            self.checks[name] = "fail: " + why
        elif name not in self.checks:
            self.checks[name] = "pass"
        return ok


def _finite(*arrays):
    return all(np.all(np.isfinite(np.asarray(a))) for a in arrays)


def evaluate(m, case, res):
    """Runs the case (a dict: "params" for EOBRunPy, "kind", "domain") with
    module m in the time domain and records its invariants in res."""
    p = dict(case["params"], output_hpc=0, arg_out=1)
    geo = int(p.get("use_geometric_units", 1)) != 0
    M = float(p["M"])
    tunit = 1.0 if geo else M * MSUN_S  # output time per M
    q = float(p["q"])
    tidal = case.get("tidal", False)
    hyp = float(p.get("r_hyp", 0.0)) > 0.0

    t, hp, hc, hlm, dyn = m.EOBRunPy(dict(p, domain=0))
    t = np.asarray(t)
    hp, hc = np.asarray(hp), np.asarray(hc)
    res.td = (t, hp)
    arrays = [t, hp, hc] + [np.asarray(x) for v in hlm.values() for x in v] + [np.asarray(v) for v in dyn.values()]
    if not res.check("finite", _finite(*arrays), "non-finite values in the output"):
        return
    if not res.check("status", len(t) > 0 and (np.any(hp != 0) or np.any(hc != 0)),
                     "zero polarisations returned (%d samples)" % len(t)):
        return
    res.check("monotonic", bool(np.all(np.diff(t) > 0)), "time not strictly increasing")
    tg = t / tunit  # time in units of M
    td_ = np.asarray(dyn["t"])
    if len(td_) > 1 and not np.any(td_):
        # a tidal run that does not write its dynamics keeps no history
        res.notes.append("no dynamics history")
        return
    res.check("monotonic", bool(np.all(np.diff(td_) > 0)), "dynamics time not strictly increasing")
    r = np.asarray(dyn["r"])
    Om = np.asarray(dyn["MOmega_orb"])
    # an encounter either flies apart (outgoing at its end, far beyond its
    # closest approach) or is captured and ends as a bound binary would
    scatter = hyp and r[-1] > 1.5 * np.min(r) and np.asarray(dyn["Prstar"])[-1] > 0
    bound_bbh = not tidal and not scatter
    a22 = np.asarray(hlm["1"][0]) if "1" in hlm else None
    f22 = np.asarray(hlm["1"][1]) if "1" in hlm else None

    # --- the run ends as its kind must
    if scatter:
        res.features["scatter"] = 1.0
    elif tidal:
        res.check("ends", r[-1] < r[0] and r[-1] < 20.0, "inspiral does not reach contact: r=%.4g->%.4g" % (r[0], r[-1]))
    else:
        ok = r[-1] < 3.0
        res.check("ends", ok, "neither merges nor flies apart: r=%.4g->%.4g (min %.4g)" % (r[0], r[-1], np.min(r)))
        if ok and a22 is not None and case.get("ringdown", True):
            ipk = int(np.argmax(a22))
            ok2 = tg[-1] - tg[ipk] > 80.0 and a22[-1] < 0.05 * a22[ipk]
            res.check("ends", ok2, "no ringdown after the (2,2) peak: %.4g M of it, A_end/A_peak=%.3g"
                      % (tg[-1] - tg[ipk], a22[-1] / max(a22[ipk], 1e-300)))

    if a22 is None:
        return
    ipk = int(np.argmax(a22))
    A22max = float(a22[ipk])
    res.features["A22max"] = A22max

    # --- multipoles bounded by the (2,2)
    if len(hlm) > 1:
        worst, wk = 0.0, None
        ratios = {}
        for k, (a, _) in hlm.items():
            if k == "1":
                continue
            x = float(np.max(np.abs(a))) / A22max
            ratios[k] = x
            if x > worst:
                worst, wk = x, k
        res.hm_ratios = ratios
        if wk is not None:
            res.features["hm_ratio"] = worst
        hm_bound_check(ratios, res)

    # --- peak amplitude
    # |h22| of any orbit vanishes only where the quadrupole's second time
    # derivative does, which a binary with r-dot != 0 or phi-dot != 0 never
    # has: the (2,2) amplitude keeps its sign
    res.check("h22_sign", bool(np.min(a22) >= 0.0),
              "(2,2) amplitude reaches %.4g (per nu) at t = %.6g M" % (np.min(a22), tg[int(np.argmin(a22))]))
    if not hyp:
        lo, hi = PEAK_TIDAL if tidal else PEAK_BBH
        res.check("peak", lo <= A22max <= hi, "max|h22|/nu = %.4g outside [%g, %g]" % (A22max, lo, hi))
    elif bound_bbh:
        hi = PEAK_BBH[1] * capture_gain(p)
        res.check("peak", A22max <= hi, "max|h22|/nu = %.4g at t = %.6g M above %.4g (capture)"
                  % (A22max, tg[ipk], hi))

    if not bound_bbh:
        return
    # --- at the orbital-frequency peak; ringdown
    iO = int(np.argmax(Om))
    tO = float(td_[iO])  # dynamics time is in M in every unit system
    mass_f, _ = m.HealyBBHFitRemnant_py(float(p["chi2"]), float(p["chi1"]), q)
    spin_f = m.JimenezFortezaRemnantSpin_py(q, float(p["chi1"]), float(p["chi2"]))
    wq = kerr_qnm(max(-0.999, min(0.999, spin_f)))
    om_qnm, ga_qnm = wq.real / mass_f, -wq.imag / mass_f
    res.features["spin_f"] = spin_f
    if tg[0] < tO < tg[-1]:
        w22 = np.gradient(f22, tg)
        A_O = float(np.interp(tO, tg, a22))
        w_O = float(np.interp(tO, tg, w22))
        res.features["A22_Opk"] = A_O
        res.features["w22_Opk"] = w_O
        lo, hi = AMPPEAK_BBH
        if hyp:
            hi *= capture_gain(p)
        res.check("omega_peak", lo <= A_O <= hi, "|h22|/nu = %.4g at the Omega peak (range [%g, %.4g])"
                  % (A_O, lo, hi))
        join_check(tg, a22, tO, res)
        lo, hi = OMGPEAK_RATIO
        res.check("omega_peak", lo * om_qnm <= w_O <= hi * om_qnm,
                  "M omega22 = %.4g at the Omega peak, %.3g of the remnant's mode" % (w_O, w_O / om_qnm))
    else:
        res.check("omega_peak", False, "Omega peak t=%.5g M outside the waveform [%.5g, %.5g]" % (tO, tg[0], tg[-1]))
    win = (tg > tO + RD_WINDOW[0]) & (tg < tO + RD_WINDOW[1])
    if np.count_nonzero(win) < 3:
        res.check("qnm", False, "ringdown window [%.5g, %.5g] M holds %d samples"
                  % (tO + RD_WINDOW[0], tO + RD_WINDOW[1], np.count_nonzero(win)))
        return
    if np.any(a22[win] <= 0):
        res.check("qnm", False, "(2,2) amplitude not positive in the late ringdown")
        return
    w_fit = _fit_line(tg[win], f22[win])
    g_fit = -_fit_line(tg[win], np.log(a22[win]))
    res.features["qnm_omega"] = w_fit
    res.features["qnm_gamma"] = g_fit
    res.check("qnm", abs(w_fit / om_qnm - 1) < QNM_OMEGA_TOL and abs(g_fit / ga_qnm - 1) < QNM_GAMMA_TOL,
              "ringdown M omega=%.5g M/tau=%.5g, Kerr mode of (M_f=%.4f, a_f=%.4f): %.5g, %.5g"
              % (w_fit, g_fit, mass_f, spin_f, om_qnm, ga_qnm))


def _samples_above(x, dt, f):
    """Number of trailing samples of the real series x (spacing dt) after its
    last half-cycle slower than frequency f, read from its zero crossings
    (a half-cycle between crossings k and k+1 has frequency 1/(2 dt_k));
    at least 2."""
    z = np.nonzero(np.signbit(x[1:]) != np.signbit(x[:-1]))[0]
    if len(z) < 2:
        return 2
    slow = np.nonzero(np.diff(z) * dt * 2.0 * f > 1.0)[0]
    if len(slow) == 0:
        return len(x)
    return max(2, len(x) - 1 - int(z[slow[-1] + 1]))


def evaluate_fd(m, case, res):
    """Frequency domain, after `evaluate` ran the same call in the time
    domain: finite, increasing frequencies, and (quasi-circular orbits) the
    match against the Fourier transform of that time-domain h+ in the
    inspiral band (the time domain on a uniform grid)."""
    p = dict(case["params"], output_hpc=0, arg_out=0)
    geo = int(p.get("use_geometric_units", 1)) != 0
    M = float(p["M"])
    tunit = 1.0 if geo else M * MSUN_S
    df = float(p["df"])
    f, pr, pi, cr, ci = (np.asarray(x) for x in m.EOBRunPy(dict(p, domain=1)))
    if not res.check("finite", _finite(f, pr, pi, cr, ci), "non-finite values in the frequency domain"):
        return
    if not res.check("status", len(f) > 0 and (np.any(pr != 0) or np.any(pi != 0)),
                     "zero frequency-domain polarisations"):
        return
    res.check("monotonic", bool(np.all(np.diff(f) > 0)), "frequency not strictly increasing")
    if not case.get("fd_match", True):
        return
    if res.td is None:
        return
    t, hp = res.td
    if not (_finite(t, hp) and len(t) > 8 and np.any(hp != 0)):
        return  # the time-domain checks report it
    dt = t[1] - t[0]
    if np.max(np.abs(np.diff(t) - dt)) > 1e-6 * dt:
        # the call's own time grid is not uniform: the same call on one
        t, hp, _ = (np.asarray(x) for x in m.EOBRunPy(dict(p, domain=0, interp_uniform_grid=1)))
        dt = t[1] - t[0]
    n = len(hp)
    # inspiral band: above the taper and above where the highest m starts
    # (a multipole (l, m) starts at m f0 / 2), below 0.7 of the Schwarzschild
    # ISCO frequency and below the frequency where a contact-ending run stops
    f0 = float(p["initial_frequency"])
    lm = [(l, mm) for l in range(2, 9) for mm in range(1, l + 1)]
    m_max = max([lm[k][1] for k in p.get("use_mode_lm", [1]) if 0 <= k < len(lm)] or [2])
    flo = 1.35 * max(2, m_max) / 2 * f0
    fhi = 0.7 * MF_ISCO / tunit
    if case.get("tidal"):
        fhi = min(fhi, 0.5 * MF_ISCO / tunit)
    # taper the abrupt start over ~8 cycles of the (2,2), and the end of a run
    # that stops at contact over at most 64 samples, but only over the part
    # of it already above the band: a neutron-star binary sweeps its last
    # ~500 Hz in the last 16 ms (64 samples at 4096 Hz), and a taper reaching
    # into the band removes signal the frequency domain rightly has
    x = hp * tukey_edges(n, min(n // 4, int(round(8.0 / (f0 * dt)))),
                         min(n // 20, 64, _samples_above(hp, dt, fhi)))
    # the exact transform at the frequency-domain grid f[0] + k df: an FFT
    # with bins df/mult (mult * 1/(df dt) >= n samples), shifted by the offset
    # of f[0] from the bin lattice, every mult-th bin; conjugated (the
    # module's sign convention)
    nbin = int(round(1.0 / (df * dt)))
    mult = max(1, -(-n // nbin))
    i0 = int(math.floor(f[0] / df))
    delta = f[0] - i0 * df
    tt = np.arange(n) * dt
    H = np.conj(np.fft.fft(x * np.exp(-2j * np.pi * delta * tt), nbin * mult) * dt)[: nbin * mult // 2: mult]
    fk = np.arange(len(H)) * df + delta
    nf = min(len(f), len(H) - i0)
    ht = (pr + 1j * pi)[:nf]
    hf = H[i0:i0 + nf]
    ff = fk[i0:i0 + nf]
    band = (ff >= flo) & (ff <= fhi)
    if np.count_nonzero(band) < 16 or fhi < 1.5 * flo:
        res.notes.append("fd_td skipped: no inspiral band between %.4g and %.4g" % (flo, fhi))
        return
    fphys = ff if not geo else ff / (100.0 * MSUN_S)  # a 100 M_sun binary's noise in geometric runs
    wgt = np.where(band, 1.0 / psd_aligo(np.where(band, fphys, 1.0)), 0.0)
    mt = match(ht, hf, wgt)
    res.features["fd_match"] = mt
    res.check("fd_td", mt >= MATCH_MIN, "match %.4f in [%.4g, %.4g] %s" % (mt, flo, fhi, "1/M" if geo else "Hz"))
