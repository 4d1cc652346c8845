"""Higher multipoles through merger, checked against invariants that hold
whatever the fitted coefficients: no multipole outgrows the quadrupole,
each joins its ringdown template without rising above the template's
fitted peak and without a jump of amplitude or frequency, and every
template decays after its peak."""

import numpy as np
import pytest

import EOBRun_module as m

LM = [(l, mm) for l in range(2, 9) for mm in range(1, l + 1)]
MINDEX = [mm for _, mm in LM]
ALL = list(range(35))
K22 = 1


@pytest.fixture(autouse=True)
def in_tmp(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    return tmp_path


def run(q, chi1, chi2, **kw):
    pars = {"M": 1.0, "q": q, "chi1": chi1, "chi2": chi2, "output_hpc": 0, "arg_out": 1,
            "use_mode_lm": ALL, "initial_frequency": 0.012}
    pars.update(kw)
    return m.EOBRunPy(pars)


def templates(q, chi1, chi2):
    """Ringdown coefficients per multipole (rows) and their peak amplitudes
    A(0) = c1A tanh(c3A) + c4A."""
    c = np.array(m.QNMHybridFitCab_HM_py(q, chi1, chi2)).T
    return c, c[:, 0] * np.tanh(c[:, 2]) + c[:, 3]


ECC = {"ecc": 0.05, "ecc_freq": 1, "ecc_ics": 1}


# The strongest subdominant multipoles of aligned-spin binaries, (2,1) and
# (3,3), peak at less than half the (2,2) peak for q <= 20 (about 0.4 in the
# test-mass limit); the table holds the runaways of the NQC step: (4,1) at
# 12-1200 times the (2,2) peak (anti-aligned spins), (2,1) at 2.5 times
# (aligned), (5,5) at 6-10 times (large opposite spins), (3,1) of an
# eccentric orbit at 1.4 times, (3,2) of a hyperbolic capture at 0.74 times.
@pytest.mark.parametrize("q,chi1,chi2,kw", [
    (6.0, -0.6, -0.6, {"use_mode_lm": [0, 1, 5], "initial_frequency": 0.006}),
    (14.0, -0.6, -0.6, {"use_mode_lm": [0, 1, 5], "initial_frequency": 0.006}),
    (2.0, 0.5, 0.5, {}),
    (1.18, 0.78, -0.88, {}),
    (1.0, 0.78, -0.88, {}),
    (3.0, 0.0, 0.0, {}),
    (10.0, 0.9, 0.9, {}),
    (20.0, -0.9, -0.9, {}),
    (7.5, 0.0, 0.0, ECC),
    (3.0, 0.0, 0.0, ECC),
    (1.5, 0.3, 0.0, {"r_hyp": 200.0, "H_hyp": 1.0003, "j_hyp": 4.0}),
    # rapidly spinning primaries: (3,3) at 1.05-1.3 and (2,1) at 1.9 times
    (12.21, 0.945, -0.176, {"initial_frequency": 0.006}),
    (8.0, 0.93, 0.93, {"initial_frequency": 0.006}),
    (5.65, 0.99, 0.78, {"initial_frequency": 0.006}),
])
def test_no_multipole_outgrows_the_quadrupole(q, chi1, chi2, kw):
    t, hp, hc, hlm, dyn = run(q, chi1, chi2, **kw)
    a22 = np.max(np.abs(hlm[str(K22)][0]))
    for k in hlm:
        if int(k) == K22:
            continue
        A = np.abs(hlm[k][0])
        assert np.all(np.isfinite(A)), LM[int(k)]
        assert A.max() < 0.6 * a22, (LM[int(k)], A.max() / a22)


# The (2,2) of aligned-spin binaries peaks near merger at 1-1.6 nu for any
# q and spins (numerical relativity; about 1.4-1.6 nu for rapidly spinning
# primaries). For chi1 > 0.9 and q = 5-12 the correction grew the (2,2) to
# 1.9-5.4 nu 30-60 M before merger.
@pytest.mark.parametrize("q,chi1,chi2", [
    (12.21, 0.945, -0.176), (8.0, 0.93, 0.93), (5.65, 0.99, 0.78), (10.0, 0.9, 0.9),
    (6.0, 0.99, 0.0), (20.0, 0.99, 0.99), (3.0, -0.99, -0.99), (1.0, 0.99, 0.99),
])
def test_quadrupole_peak_is_physical_at_high_spin(q, chi1, chi2):
    t, hp, hc, hlm, dyn = run(q, chi1, chi2, use_mode_lm=[1], initial_frequency=0.006)
    A = np.abs(hlm[str(K22)][0])
    assert 1.0 < A.max() < 1.7, A.max()


# In the quasi-circular inspiral every multipole turns at m Omega, up to
# the few per cent of its tail and residual phases. For rapidly spinning
# primaries the phase correction of the higher multipoles ran their
# frequency to -0.5 m Omega 500 M before merger ((4,4) at q = 7.5,
# chi1 = 0.99) and to 8 m Omega 50 M before it ((2,1)).
@pytest.mark.parametrize("q,chi1,chi2", [
    (7.48, 0.99, -0.16), (8.0, 0.93, 0.93), (10.0, 0.9, 0.9), (5.0, 0.9, 0.9), (3.0, 0.0, 0.0),
])
def test_inspiral_multipoles_turn_at_m_omega(q, chi1, chi2):
    t, hp, hc, hlm, dyn = run(q, chi1, chi2, use_mode_lm=[0, 1, 4, 8, 13],
                              initial_frequency=0.006)
    td, Om = dyn["t"], dyn["MOmega_orb"]
    t_pk = td[np.argmax(Om)]
    sel = (t > t_pk - 1500.0) & (t < t_pk - 300.0)
    assert t[0] < t_pk - 1500.0
    mO = np.interp(t[sel], td, Om)
    for k in (0, 1, 4, 8, 13):
        w = np.gradient(hlm[str(k)][1], t)[sel]
        ratio = w / (MINDEX[k] * mO)
        assert 0.9 < ratio.min() and ratio.max() < 1.3, (LM[k], ratio.min(), ratio.max())


# From 8 M before the orbital-frequency peak (the uniform merger grid) on, a
# multipole with a template stays below the template's fitted peak
# amplitude (or below where it already was, for one that falls through
# merger), to the accuracy of the fits, and its amplitude and frequency
# change smoothly from sample to sample: no kink or jump at the join. The
# (4,4) of q = 1 rose 17-22% above its fitted peak and the (3,2) jumped by
# a third of its amplitude and 12% in frequency where the template took
# over; at q = 6, chi = -0.6 the frequency of (2,1) jumped by a factor 9.
@pytest.mark.parametrize("q,chi1,chi2", [
    (1.0, 0.0, 0.0), (1.5, 0.0, 0.0), (2.0, 0.0, 0.0), (3.0, 0.5, 0.5), (6.0, -0.6, -0.6),
    (1.18, 0.78, -0.88),
])
def test_multipoles_join_their_templates_below_the_fitted_peak(q, chi1, chi2):
    t, hp, hc, hlm, dyn = run(q, chi1, chi2)
    c, Apk = templates(q, chi1, chi2)
    t_pk = dyn["t"][np.argmax(dyn["MOmega_orb"])]
    sel = (t >= t_pk - 8.0) & (t <= t_pk + 15.0)
    assert np.allclose(np.diff(t[sel]), 0.5)
    a22 = np.max(np.abs(hlm[str(K22)][0]))
    checked = 0
    for k in range(35):
        if k == K22 or not np.any(c[k]):
            continue
        A = np.abs(hlm[str(k)][0][sel])
        if A.max() < 1e-3 * a22:
            continue
        w = np.diff(hlm[str(k)][1][sel]) / 0.5
        assert A.max() < 1.1 * max(abs(Apk[k]), A[0]), (LM[k], A.max() / abs(Apk[k]))
        assert np.max(np.abs(np.diff(A))) < 0.1 * A.max(), LM[k]
        assert np.max(np.abs(np.diff(w)) / np.abs(w[1:])) < 0.08, LM[k]
        checked += 1
    assert checked >= 3


# After its peak a ringdown is a decaying superposition of quasi-normal
# modes: every template's amplitude must fall for x > 0. The fitted shape
# parameter of (5,5) for nearly equal masses with large opposite spins made
# x = 0 a minimum and the "ringdown" grew 1500-fold over 100 M.
@pytest.mark.parametrize("q,chi1,chi2", [
    (1.18, 0.78, -0.88), (1.0, 0.78, -0.88), (1.0, 0.0, 0.0), (3.0, 0.5, -0.5),
    (8.0, -0.9, -0.9), (20.0, 0.9, 0.9),
])
def test_ringdown_templates_decay_after_their_peak(q, chi1, chi2):
    c, Apk = templates(q, chi1, chi2)
    x = np.linspace(0.0, 200.0, 4001)
    for k in range(35):
        if not np.any(c[k]):
            continue
        a1, a2, a3, a4, sr = c[k][0], c[k][1], c[k][2], c[k][3], c[k][8]
        A = np.abs((a1 * np.tanh(a2 * x + a3) + a4) * np.exp(-sr * x))
        assert A[0] == pytest.approx(abs(Apk[k]), rel=1e-12)
        assert np.all(np.diff(A) <= 1e-12 * A[0]), LM[k]


# A capture from an unbound orbit merges louder than any circular binary
# (its bare (2,2) is raised by the infall), and its (2,2) NQC amplitude
# factor is often not applied; the circular ringdown template then cut the
# (2,2) by 1.6-3.1 times within one sample at the join (the (3,3) by 1.3
# times), in either model family. On the merger grid no step of ln|h_lm|
# may depart from the trend of its two neighbours by more than a
# smooth amplitude gives (below 0.06 for the (2,2)); the ringdown still
# rings at the remnant's mode, which depends only on the masses and spins:
# the late (2,2) of the capture decays and turns as that of the
# quasi-circular binary.
@pytest.mark.parametrize("q,chi1,chi2,r_hyp,H_hyp,j_hyp,kw", [
    (4.0634, -0.3191, -0.7542, 107.599, 1.065471, 4.693538, {}),  # fast, factor dropped
    (17.456, 0.99, -0.8218, 282.288, 1.076242, 4.627779, {}),     # fastest of the sample
    (1.8891, -0.4585, 0.6237, 206.583, 1.074138, 4.565596, {}),   # comparable masses
    (1.2514, -0.99, -0.169, 309.490, 1.000785, 3.496579, {}),     # nearly parabolic
    (4.0634, -0.3191, -0.7542, 107.599, 1.065471, 4.693538, {"use_flm": 1}),  # earlier family
])
def test_capture_joins_its_ringdown_continuously(q, chi1, chi2, r_hyp, H_hyp, j_hyp, kw):
    modes = [1] if kw else [0, 1, 4]
    t, hp, hc, hlm, dyn = run(q, chi1, chi2, r_hyp=r_hyp, H_hyp=H_hyp, j_hyp=j_hyp,
                              use_mode_lm=modes, **kw)
    assert dyn["r"][-1] < 3.0  # captured
    t_pk = dyn["t"][np.argmax(dyn["MOmega_orb"])]
    sel = (t >= t_pk - 8.0) & (t <= t_pk + 15.0)
    dt = np.diff(t[sel])
    assert dt.max() <= 0.5
    for k in ("1", "4"):
        if k not in hlm:
            continue
        rate = np.diff(np.log(np.abs(hlm[k][0][sel]))) / dt  # d ln|h|/dt per step
        off = np.abs(rate[1:-1] - 0.5 * (rate[:-2] + rate[2:])) * dt[1:-1]
        assert off.max() < 0.1, (LM[int(k)], off.max())

    tc, _, _, hlmc, dync = run(q, chi1, chi2, use_mode_lm=[1], **kw)

    def late(t, h, dyn):
        t0 = dyn["t"][np.argmax(dyn["MOmega_orb"])]
        w = (t > t0 + 60.0) & (t < t0 + 90.0)
        return (-np.polyfit(t[w], np.log(np.abs(h["1"][0][w])), 1)[0],
                np.polyfit(t[w], h["1"][1][w], 1)[0])
    (g, om), (gc, omc) = late(t, hlm, dyn), late(tc, hlmc, dync)
    assert g == pytest.approx(gc, rel=1e-3) and om == pytest.approx(omc, rel=1e-3)


def newtonian_capture_bound(q, H_hyp, r):
    """Largest ratio of the Newtonian (2,2) of an orbit of energy
    E = (H_hyp^2 - 1)/(2 nu) at radius r to the circular one, 3/2 + E r;
    inside the light ring (r <= 3 M) at 3/2 + 3 E."""
    nu = q / (1.0 + q) ** 2
    return 1.5 + max((H_hyp ** 2 - 1.0) / (2.0 * nu), 0.0) * np.maximum(r, 3.0)


# A capture merges louder than the quasi-circular binary of the same masses
# and spins, but no louder than the Newtonian (2,2) of its orbit allows:
# at most 3/2 + E r times the circular amplitude (taken at its peak, which
# the circular one never exceeds). The (2,2) NQC factor broke it both ways:
# unconfined, it grew like r^2 on the approach (315 nu at r = 86 M, 150 M
# before merger, for q = 5.28, chi1 = 0.78, E/M = 1.048); dropped because
# it changed sign farther out, it left the bare (2,2), raised by the radial
# fall to 1.7 times the circular peak at merger (bounds 1.50 and 1.69).
@pytest.mark.parametrize("q,chi1,chi2,r_hyp,H_hyp,j_hyp", [
    (5.277459008547809, 0.7775793016610657, -0.06515979812811035, 235.12053015331256,
     1.0475746134277157, 4.439012888068043),                          # sweep #1807
    (1.0, 0.0, 0.0, 100.0, 1.0001, 3.5),                               # nearly parabolic
    (4.0, 0.0, 0.0, 100.0, 1.01, 4.0),
    (2.887, -0.21, -0.083, 311.45, 1.000856, 3.789),
    (17.456, 0.99, -0.8218, 282.288, 1.076242, 4.627779),              # fastest
])
def test_capture_quadrupole_within_the_newtonian_bound(q, chi1, chi2, r_hyp, H_hyp, j_hyp):
    t, hp, hc, hlm, dyn = run(q, chi1, chi2, r_hyp=r_hyp, H_hyp=H_hyp, j_hyp=j_hyp,
                              use_mode_lm=[1])
    assert dyn["r"][-1] < 3.0  # captured
    _, _, _, hlmc, _ = run(q, chi1, chi2, use_mode_lm=[1])
    A, Ac = np.abs(hlm["1"][0]), np.abs(hlmc["1"][0]).max()
    r = np.interp(t, dyn["t"], dyn["r"])
    ratio = A / (newtonian_capture_bound(q, H_hyp, r) * Ac)
    i = np.argmax(ratio)
    assert ratio[i] < 1.0, (ratio[i], r[i])


# Where the (2,2) NQC factor was dropped on some encounters and kept on
# their neighbours, the amplitude at the orbital-frequency peak (where the
# ringdown attaches) jumped from 1.53 to 2.49 nu between H_hyp = 1.0069 and
# 1.0073 (q = 4, j = 4), with steps of 0.01-0.02 on either side. On a fine
# line in the energy no step may exceed a few times its neighbours.
def test_capture_amplitude_is_continuous_in_the_energy():
    A = []
    for H in np.linspace(1.001, 1.02, 40):
        t, hp, hc, hlm, dyn = run(4.0, 0.0, 0.0, r_hyp=100.0, H_hyp=H, j_hyp=4.0, use_mode_lm=[1])
        assert dyn["r"][-1] < 3.0
        t_pk = dyn["t"][np.argmax(dyn["MOmega_orb"])]
        A.append(np.interp(t_pk, t, np.abs(hlm["1"][0])))
    d = np.abs(np.diff(np.log(A)))
    near = np.maximum(np.r_[d[1:], 0.0], np.r_[0.0, d[:-1]])  # larger neighbouring step
    assert np.all(d <= 3.0 * near + 5e-3), (d.max(), np.argmax(d))
