"""The parameter-space sweep's own physics and sample: Leaver's Kerr modes
against published values and exact symmetries, the match against a shifted
copy, and the seeded sample's coverage."""

import math
import os
import sys

import numpy as np
import pytest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "scripts"))
import sweep  # noqa: E402
import sweep_checks as sc  # noqa: E402

# Fundamental modes M*omega (e^{-i omega t}); sources: Chandrasekhar &
# Detweiler (1975) and Leaver (1985) for Schwarzschild, the tables of Berti,
# Cardoso & Starinets, CQG 26, 163001 (2009) for Kerr (4 digits).
QNM_CASES = [
    # chi,  l, m, omega,                     tol
    (0.0,   2, 2, 0.37367168 - 0.08896232j, 1e-7),
    (0.0,   3, 3, 0.59944329 - 0.09270305j, 1e-7),
    (0.5,   2, 2, 0.4641 - 0.0856j,          1e-4),
    (0.9,   2, 2, 0.6716 - 0.0649j,          1e-4),
    (0.99,  2, 2, 0.8709 - 0.0294j,          1e-4),
]


@pytest.mark.parametrize("chi,l,m,omega,tol", QNM_CASES)
def test_kerr_modes_match_published_values(chi, l, m, omega, tol):
    w = sc.kerr_qnm(chi, l=l, m=m)
    assert abs(w.real - omega.real) < tol and abs(w.imag - omega.imag) < tol


def test_kerr_modes_obey_the_symmetries_and_the_extremal_limit():
    # only the spin's sense relative to the mode's m matters: the (2,2) mode
    # of a hole spinning against the orbit is the (2,-2) mode of the mirrored
    # hole, the retrograde mode, below the Schwarzschild frequency
    w_minus = sc.kerr_qnm(-0.7)
    assert abs(w_minus - sc.kerr_qnm(0.7, m=-2)) < 1e-10
    assert w_minus.real < sc.kerr_qnm(0.0).real
    # without spin the modes do not depend on m
    assert abs(sc.kerr_qnm(0.0, m=-2) - sc.kerr_qnm(0.0)) < 1e-10
    # prograde: frequency rises towards m/2 = 1 (the horizon's angular
    # velocity) and the damping falls as the hole spins up
    ws = [sc.kerr_qnm(a) for a in (0.0, 0.6, 0.9, 0.99, 0.999)]
    assert all(b.real > a.real and b.imag > a.imag for a, b in zip(ws, ws[1:]))
    assert 0.9 < ws[-1].real < 1.0 and -ws[-1].imag < 0.015


def test_match_recovers_a_shifted_rotated_copy():
    # a chirp-like spectrum against itself delayed by a fraction of a sample
    # and rotated in phase: the maximised match is 1; against a different
    # chirp it is far below
    f = np.arange(1, 4097) * 0.25

    def chirp(M):  # Newtonian stationary-phase (2,2) of an equal-mass binary of M solar masses
        return f ** (-7.0 / 6.0) * np.exp(1j * 3.0 / 32.0 * (math.pi * M * sc.MSUN_S * f) ** (-5.0 / 3.0))

    a = chirp(20.0)
    b = a * np.exp(-2j * np.pi * f * 0.0313 + 0.7j)
    c = chirp(20.4)
    w = np.where((f > 20) & (f < 500), 1.0 / sc.psd_aligo(f), 0.0)
    assert sc.match(a, b, w) == pytest.approx(1.0, abs=1e-3)
    assert sc.match(a, c, w) < 0.5


def test_sample_is_seeded_and_covers_the_parameter_space():
    cases = sweep.build_sample()
    assert cases == sweep.build_sample()
    assert len(cases) >= 2000
    regions = {sweep.region(c) for c in cases}
    for kind in ("BBH", "BNS", "BHNS", "ecc", "hyp"):
        for units in ("geo", "phys"):
            assert "%s TD %s" % (kind, units) in regions
            assert kind == "hyp" or "%s FD %s" % (kind, units) in regions
    ps = [c["params"] for c in cases]
    assert min(p["q"] for p in ps) == 1.0 and max(p["q"] for p in ps) == 20.0
    assert all(1 <= p["q"] <= 20 and abs(p["chi1"]) <= 0.99 and abs(p["chi2"]) <= 0.99 for p in ps)
    assert all(0 <= p.get(k, 0) <= 5000 for p in ps for k in ("Lambda1", "Lambda2"))
    ecc = [p for p in ps if "ecc" in p]
    assert all(0 <= p["ecc"] <= 0.6 for p in ecc)
    assert {(p["ecc_freq"], p["ecc_ics"]) for p in ecc} == {(f, i) for f in range(3) for i in range(2)}
    # hyperbolic: both outcomes are asked for (j on both sides of ~4)
    j = [p["j_hyp"] for p in ps if "j_hyp" in p]
    assert min(j) < 3.8 and max(j) > 5
    # the CI subset is a fixed part of the same sample
    ci = sweep.build_sample(ci=True)
    assert 150 <= len(ci) <= 250
    assert {sweep.region(c) for c in ci} >= {r for r in regions if "FD" not in r}


def test_long_eccentric_inspirals_get_a_time_limit_by_their_orbits():
    # the estimate of the orbits to merger reduces to the circular chirp
    # time over the orbital period as e -> 0, whatever the convention
    circ = {"q": 1.0, "use_geometric_units": 1, "M": 1.0, "initial_frequency": 0.005}
    w = math.pi * 0.005
    n_circ = sweep._chirp_time(1.0, 0.25, 0.005) / (2 * math.pi / w)
    for conv in range(3):
        p = dict(circ, ecc=1e-6, ecc_freq=conv)
        assert sweep.expected_orbits({"params": p}) == pytest.approx(n_circ, rel=1e-4)
    # at one frequency the periastron convention starts widest, the apastron
    # one closest
    n = [sweep.expected_orbits({"params": dict(circ, ecc=0.4, ecc_freq=c)}) for c in range(3)]
    assert n[0] > n[1] > n[2]
    # the eccentric neutron-star binary that ran ~100 s: its apastron starts
    # at 380 M, and it gets several times the CI limit; a circular one none
    slow = {"q": 1.1747, "ecc": 0.5683, "ecc_freq": 0, "M": 3.3821, "use_geometric_units": 0,
            "initial_frequency": 22.25}
    assert sweep.case_timeout({"params": slow}, 30.0) > 150.0
    assert sweep.case_timeout({"params": dict(slow, ecc=0.0)}, 30.0) == 30.0


def test_end_taper_stays_above_the_band():
    # a Newtonian chirp sampled at 4096 Hz that stops abruptly at 945 Hz, as a
    # neutron-star binary stops at contact: its last 64 samples span
    # 524-945 Hz, so only the samples above the band top may be tapered
    dt, f_end, tau_end = 1.0 / 4096, 945.0, 0.004
    t = np.arange(0.0, 2.0, dt)
    f = f_end * ((2.0 + tau_end - t) / tau_end) ** (-3.0 / 8.0)  # time to contact ~ f^(-8/3)
    x = np.cos(2 * np.pi * np.cumsum(f) * dt)
    assert f[-64] < 530.0
    for f_top in (400.0, 600.0, 758.0, 900.0):
        n_end = sc._samples_above(x, dt, f_top)
        # the taper starts above the band top, to within the resolution of
        # the zero crossings (a half cycle is ~3 samples at 758 Hz), and is
        # shorter than the 64 samples the check once took whatever the band
        assert f[len(x) - n_end] >= 0.9 * f_top, (f_top, n_end)
        assert n_end < 64 or f_top < 500.0, (f_top, n_end)
    # a signal that stays in the band is tapered only after its last zero
    # crossing, one wholly above it everywhere; a series without crossings
    # keeps the minimum
    slow = np.cos(2 * np.pi * 100 * t)
    assert sc._samples_above(slow, dt, 758.0) == len(t) - 1 - np.nonzero(np.diff(np.signbit(slow)))[0][-1]
    assert sc._samples_above(np.cos(2 * np.pi * 1500 * t), dt, 758.0) == len(t)
    assert sc._samples_above(np.ones(100), dt, 758.0) == 2


# Stiff neutron-star binaries with every multipole, whose stationary-phase
# frequency domain matched the Fourier transform of their time domain to only
# 0.984-0.988 over 150-800 Hz: the check's own end taper of 64 samples
# (16 ms, from ~480 Hz to contact) had removed the transform's top ~300 Hz.
BNS_FD = [
    {"q": 1.0954790712444153, "chi1": 0.1502875901236579, "chi2": 0.18861418528294072,
     "Lambda1": 4267.718015281529, "Lambda2": 7.934328636875084, "M": 2.835007747467311,
     "distance": 19.63481947614084, "inclination": 1.2185434200312655,
     "coalescence_angle": 2.8536178054538235, "initial_frequency": 37.5, "df": 0.0078125},
    {"q": 1.5996203562763096, "chi1": -0.19168243861183287, "chi2": -0.29455978043771336,
     "Lambda1": 4387.378339718552, "Lambda2": 3097.221512231585, "use_tidal": 2,
     "M": 3.3763471499894333, "distance": 688.830374900611, "inclination": 0.22789906463389364,
     "coalescence_angle": 1.314050261419742, "initial_frequency": 29.25, "df": 0.00390625},
]


@pytest.mark.parametrize("params", BNS_FD)
def test_neutron_star_frequency_domain_is_the_transform_of_its_time_domain(params):
    m = pytest.importorskip("EOBRun_module")
    p = dict(params, use_geometric_units=0, srate_interp=4096.0, interp_uniform_grid=1,
             use_mode_lm=list(range(35)), domain=1, output_hpc=0)
    case = {"kind": "BNS", "tidal": True, "domain": "FD", "params": p}
    res = sc.Result()
    sc.evaluate(m, case, res)
    sc.evaluate_fd(m, case, res)
    assert res.checks["fd_td"] == "pass", res.checks["fd_td"]
    assert res.features["fd_match"] > 0.998

@pytest.mark.parametrize("dt,drop,ok", [
    (0.5, 1.0, True),    # smooth merger and ringdown on the merger grid
    (4.9, 1.0, True),    # the same on a coarse physical-units grid
    (0.5, 1.3, False),   # the template cutting the amplitude by 1.3 at the join
    (0.5, 2.2, False),
    (4.9, 2.2, False),
])
def test_join_check_finds_a_step_at_the_attachment(dt, drop, ok):
    # a (2,2)-like amplitude: a rise to the peak at t = 0 and a ringdown
    # decaying at the Kerr damping of a ~0.7 remnant, cut by `drop` at t = -2
    t = np.arange(-200.0, 150.0, dt)
    a = 1.5 / np.cosh(0.15 * t) ** 0.6 * np.exp(-0.08 * np.maximum(t, 0.0))
    a[t > -2.0] /= drop
    res = sc.Result()
    sc.join_check(t, a, 0.0, res)
    assert res.checks["join"].startswith("pass") == ok, res.checks["join"]


def test_capture_amplitude_bound_holds_for_newtonian_orbits():
    # the (2,2) bound for captures rests on the Newtonian quadrupole: for an
    # orbit of energy E (per unit reduced mass) |d^2/dt^2 (r^2 e^{-2i phi})|
    # is at most (3/2 + E r) times its circular value 4/r at the same r
    # (equality at the turning point). Integrated orbits, differentiated
    # numerically, over bound, parabolic and hyperbolic energies.
    def rhs(y):
        x, yy, vx, vy = y
        r3 = (x * x + yy * yy) ** 1.5
        return np.array([vx, vy, -x / r3, -yy / r3])

    for E, j in ((-0.05, 3.0), (0.0, 2.5), (0.0, 4.0), (0.1, 3.0), (0.5, 5.0)):
        rp = j * j / (1 + np.sqrt(1 + 2 * E * j * j))  # periastron
        y = np.array([rp, 0.0, 0.0, j / rp])
        h, ts, Q = 1e-3, [], []
        for _ in range(8000):  # RK4 from periastron outwards
            k1 = rhs(y); k2 = rhs(y + h / 2 * k1); k3 = rhs(y + h / 2 * k2); k4 = rhs(y + h * k3)
            y = y + h / 6 * (k1 + 2 * k2 + 2 * k3 + k4)
            Q.append((y[0] - 1j * y[1]) ** 2)
            ts.append(np.hypot(y[0], y[1]))
        Q, r = np.array(Q), np.array(ts)
        Qdd = (Q[2:] - 2 * Q[1:-1] + Q[:-2]) / h ** 2
        ratio = np.abs(Qdd) / (4 / r[1:-1])
        assert np.all(ratio <= (1.5 + E * r[1:-1]) * (1 + 1e-5)), (E, j)
        assert ratio[0] == pytest.approx(1.5 + E * r[1], rel=1e-3)
