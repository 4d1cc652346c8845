"""The model ingredients exposed to Python, checked against the run that uses
them (flux against the post-adiabatic angular-momentum loss, multipoles
against their factors, ringdown against the remnant's quasi-normal mode)
and against physics limits that hold whatever the fitted coefficients
(post-Newtonian expansions, the test-mass limit, Schwarzschild and Kerr
quasi-normal modes)."""

import math

import numpy as np
import pytest

import EOBRun_module as m

K22, K21, K33 = 1, 0, 4
LM = [(l, mm) for l in range(2, 9) for mm in range(1, l + 1)]
TAIL_B = 2.0 * math.exp(-0.5)  # the tail length scale the run passes
# No NQC factors in the inspiral multipoles (the determination at merger
# corrects the whole series by a small amount otherwise); the flux keeps
# the table the default configuration gives it.
NO_HLM_NQC = {"nqc": 2, "nqc_coefs_hlm": 0, "nqc_coefs_flx": 2}


@pytest.fixture(autouse=True)
def in_tmp(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    return tmp_path


def nu_of(q):
    return q / (1.0 + q) ** 2


def run(q, chi1=0.0, chi2=0.0, **kw):
    pars = {"M": 1.0, "q": q, "chi1": chi1, "chi2": chi2, "output_hpc": 0, "arg_out": 1,
            "interp_uniform_grid": 0}
    pars.update(kw)
    return m.EOBRunPy(pars)


def wrap(d):
    """Phase difference folded into (-pi, pi]."""
    return np.angle(np.exp(1j * np.asarray(d)))


def d1_uniform(f, h):
    """Fourth-order centred first derivative on a uniform grid (NaN at the
    two end points on each side)."""
    d = np.full(len(f), np.nan)
    d[2:-2] = (f[:-4] - 8 * f[1:-3] + 8 * f[3:-1] - f[4:]) / (12 * h)
    return d


def circular_state(q, r, pphi, prstar, Omega):
    """Radiation-reaction inputs at one nonspinning orbital state, evaluated
    as the equations of motion do: H, Heff from the Hamiltonian; r_omega =
    r psi^(1/3) with psi = 2 (1 + 2 nu (sqrt(A (1 + pphi^2/r^2)) - 1)) /
    (r^2 dA/dr); v_phi = r_omega Omega, x = v_phi^2, jhat = pphi / (r_omega
    v_phi)."""
    nu = nu_of(q)
    H, Heff = m.eob_ham_s_py(r, q, pphi, prstar, 0.0, 0.0)[:2]
    A = m.eob_metricAB_py(r, q)[0]
    h = 1e-4
    dA = (m.eob_metricAB_py(r + h, q)[0] - m.eob_metricAB_py(r - h, q)[0]) / (2 * h)
    psi = 2 * (1 + 2 * nu * (math.sqrt(A * (1 + pphi ** 2 / r ** 2)) - 1)) / (r ** 2 * dA)
    r_omega = r * psi ** (1.0 / 3.0)
    v = r_omega * Omega
    return dict(H=H, Heff=Heff, E=nu * H, r_omega=r_omega, x=v * v, jhat=pphi / (r_omega * v))


def post_adiabatic_samples(dyn):
    """Number of leading samples on the post-adiabatic grid (spacing 0.1 in r)."""
    dr = np.diff(dyn["r"])
    n = int(np.argmax(np.abs(dr + 0.1) > 1e-9))
    assert n > 20
    return n


# ---------------------------------------------------------------------------
# Cross-checks with the run
# ---------------------------------------------------------------------------


@pytest.mark.parametrize("q", [1.0, 3.0])
def test_flux_is_the_angular_momentum_loss_of_the_post_adiabatic_inspiral(q):
    """On the post-adiabatic grid dp_phi/dt = F_phi holds at the state of each
    sample. dp_phi/dt = (dp_phi/dr)/(dt/dr) with fourth-order differences on
    the uniform radial grid (truncation ~ (0.1/r)^4 ~ 1e-8 at r = 14, well
    below the 1e-6 tolerance; a second-order stencil would miss by 1e-4)."""
    t, hp, hc, hlm, dyn = run(q)
    n = post_adiabatic_samples(dyn)
    pphi, time = dyn["Pphi"][:n], dyn["t"][:n]
    dpphi_dt = d1_uniform(pphi, -0.1) / d1_uniform(time, -0.1)
    for j in range(2, n - 2, 5):
        r, prstar, Omega = dyn["r"][j], dyn["Prstar"][j], dyn["MOmega"][j]
        s = circular_state(q, r, pphi[j], prstar, Omega)
        F = m.eob_flx_Flux_py(s["x"], Omega, s["r_omega"], s["E"], s["Heff"], s["jhat"], r, prstar,
                              dyn["ddor"][j], q, 0.0, 0.0)
        assert F < 0
        assert F == pytest.approx(dpphi_dt[j], rel=1e-6)


@pytest.mark.parametrize("q", [1.0, 3.0])
def test_inspiral_multipoles_are_the_products_of_their_factors(q):
    """h_lm = h_lm^N * f_lm * source * T_lm * exp(i delta_lm) at every
    post-adiabatic sample of a run: amplitudes Newtonian x f x (Heff or jhat)
    x |T| (the closed-form modulus), phases m phi - phi^N - arg T - delta
    modulo 2 pi."""
    ks = [0, 1, 2, 3, 4, 8]  # (2,1), (2,2), (3,1), (3,2), (3,3), (4,4)
    t, hp, hc, hlm, dyn = run(q, use_mode_lm=ks, **NO_HLM_NQC)
    n = post_adiabatic_samples(dyn)
    for j in range(0, n, 7):
        r, pphi, prstar, Omega, phi = (dyn[c][j] for c in ("r", "Pphi", "Prstar", "MOmega", "phi"))
        s = circular_state(q, r, pphi, prstar, Omega)
        AN, phN = m.eob_wav_hlmNewt_py(s["r_omega"], Omega, phi, q, NO_HLM_NQC)
        rho, f = m.eob_wav_flm_py(s["x"], q, 0.0, 0.0, NO_HLM_NQC)
        Tabs = m.eob_flx_Tlm_py(s["E"] * Omega)
        Tamp, Tph = m.eob_wav_hhatlmTail_py(Omega, s["E"], TAIL_B)
        delta = m.eob_wav_deltalm_py(s["E"], Omega, q, NO_HLM_NQC)
        for k in ks:
            l, mm = LM[k]
            source = s["Heff"] if (l + mm) % 2 == 0 else s["jhat"]
            amp, phase = hlm[str(k)][0][j], hlm[str(k)][1][j]
            if q == 1.0 and mm % 2 == 1:
                assert abs(amp) < 1e-14  # equal masses radiate no odd m
                continue
            assert amp == pytest.approx(AN[k] * f[k] * source * Tabs[k], rel=1e-8)
            assert Tamp[k] == pytest.approx(Tabs[k], rel=1e-12)
            assert abs(wrap(phase + phN[k] + Tph[k] + delta[k])) < 1e-8


@pytest.mark.parametrize("q,chi1,chi2", [(1.0, 0.0, 0.0), (3.0, 0.5, -0.3)])
def test_ringdown_rings_at_the_remnant_quasi_normal_mode(q, chi1, chi2):
    """Late in the ringdown the (2,2) frequency and decay rate are those of
    the fundamental mode of the remnant: omega1/M_f and alpha1/M_f at the
    remnant spin, with M_f from HealyBBHFitRemnant (lighter body's spin
    first) and a_f from JimenezFortezaRemnantSpin, as the run takes them."""
    t, hp, hc, hlm, dyn = run(q, chi1, chi2)
    A, phase = hlm["1"]
    Mf, _ = m.HealyBBHFitRemnant_py(chi2, chi1, q)
    af = m.JimenezFortezaRemnantSpin_py(q, chi1, chi2)
    alpha21, alpha1, omega1 = m.QNM_coefs_py(af)
    omega = np.gradient(phase, t)[-100:]
    decay = -np.gradient(np.log(A), t)[-100:]
    assert np.allclose(omega * Mf, omega1[K22], rtol=1e-8)
    assert np.allclose(decay * Mf, alpha1[K22], rtol=1e-8)

    # The whole ringdown is the template of the fitted coefficients in the
    # time scaled by M_f: with its origin fixed by the amplitude of one
    # sample, amplitude and phase of every later sample follow.
    a1, a2, a3, a4, b1, b2, b3, b4, sigmar, sigmai = m.QNMHybridFitCab_HM_py(q, chi1, chi2)
    k = K22

    def amp(x):
        return (a1[k] * np.tanh(a2[k] * x + a3[k]) + a4[k]) * np.exp(-sigmar[k] * x)

    def phi(x):
        e = np.exp(-b2[k] * x)
        return sigmai[k] * x + b1[k] * np.log((1 + b3[k] * e + b4[k] * e * e) / (1 + b3[k] + b4[k]))

    i0 = len(dyn["t"])  # the driver's appended samples: template throughout
    ts, tail, ptail = t[i0], t[i0:], phase[i0:]
    lo, hi = ts - 50.0, ts  # amp decreases after its peak at x = 0
    for _ in range(200):
        mid = 0.5 * (lo + hi)
        lo, hi = (lo, mid) if amp((ts - mid) / Mf) > A[i0] else (mid, hi)
    x = (tail - 0.5 * (lo + hi)) / Mf
    assert 0 < x[0] < 20  # early enough for the overtone terms to matter
    assert np.allclose(A[i0:], amp(x), rtol=1e-9)
    assert np.allclose(ptail - ptail[0], phi(x) - phi(x[0]), rtol=1e-9, atol=1e-9)


@pytest.mark.parametrize("q,chi1,chi2", [(1.0, 0.0, 0.0), (3.0, 0.5, -0.3)])
def test_run_meets_the_nqc_targets_near_merger(q, chi1, chi2):
    """The NQC determination drives the (2,2) amplitude (normalised by
    sqrt(24)) and frequency to the fitted targets one M before the orbital
    frequency peak. The peak is taken here at a sample, not where the
    determination finds it on its resampled window, so the frequency, which
    changes by ~0.01/M there, is compared to 2%."""
    t, hp, hc, hlm, dyn = run(q, chi1, chi2)
    A_t, dA_t, omg_t, domg_t = m.eob_nqc_point_HM_py(q, chi1, chi2)
    A, phase = hlm["1"]
    t_nqc = dyn["t"][np.argmax(dyn["MOmega_orb"])] - 1.0
    omega = np.gradient(phase, t)
    assert np.interp(t_nqc, t, A) / math.sqrt(24) == pytest.approx(A_t[K22], rel=5e-3)
    assert np.interp(t_nqc, t, omega) == pytest.approx(omg_t[K22], rel=2e-2)


def test_flux_nqc_factor_scales_only_the_quadrupole_term():
    """With the flux NQC table on, F_phi changes by the (2,2) term times
    (n22^2 - 1), n22 the table's (2,2) amplitude factor at the state:
    F_on - F_off = -32/5 nu r_omega^4 Omega^5 (Heff |T22| f22)^2 (n22^2 - 1)."""
    q, chi1, chi2 = 2.0, 0.3, 0.1
    nu = nu_of(q)
    x, Omega, r_omega, E, Heff, jhat = 0.2, 0.09, 2.1, 0.95, 0.8, 1.1
    r, prstar, ddotr = 2.4, -0.2, -0.02
    args = (x, Omega, r_omega, E, Heff, jhat, r, prstar, ddotr, q, chi1, chi2)
    on = m.eob_flx_Flux_py(*args)  # default: "nrfit_spin202002"
    off = m.eob_flx_Flux_py(*args, {"nqc": 2, "nqc_coefs_flx": 0})
    n22 = m.eob_wav_hlmNQC_py(r, prstar, Omega, ddotr, q, chi1, chi2)["flx"][0][K22]
    f22 = m.eob_wav_flm_py(x, q, chi1, chi2)[1][K22]
    T22 = m.eob_flx_Tlm_py(E * Omega)[K22]
    assert abs(n22 - 1) > 1e-2
    expected = -6.4 * nu * r_omega ** 4 * Omega ** 5 * (Heff * T22 * f22) ** 2 * (n22 ** 2 - 1)
    assert on - off == pytest.approx(expected, rel=1e-10)


# ---------------------------------------------------------------------------
# Physics limits
# ---------------------------------------------------------------------------


@pytest.mark.parametrize("q", [1.0, 4.0, 20.0])
@pytest.mark.parametrize("opts", [{}, {"use_spins": 0}, {"use_flm": 1, "use_spins": 0}])
def test_flux_reproduces_the_post_newtonian_energy_flux(q, opts):
    """At large separation F_phi = -(32/5) nu r_omega^4 Omega^5 Fhat with
    Fhat = 1 + (-1247/336 - 35/12 nu) x + 4 pi x^(3/2) + O(x^2) when the
    source is the circular Heff = 1 - x/2: the 1PN and tail terms of the
    quadrupole flux of Blanchet's PN energy flux."""
    nu = nu_of(q)
    for x in (1e-5, 4e-6):
        Omega, r_omega = x ** 1.5, x ** -1.0  # r_omega Omega = sqrt(x)
        F = m.eob_flx_Flux_py(x, Omega, r_omega, 1.0, 1.0 - x / 2, 1.0, r_omega, 0.0, 0.0, q, 0.0,
                              0.0, opts)
        Fhat = F / (-6.4 * nu * r_omega ** 4 * Omega ** 5)
        c1 = (Fhat - 1 - 4 * math.pi * x ** 1.5) / x
        assert c1 == pytest.approx(-1247 / 336 - 35 / 12 * nu, abs=2e-3)


def test_horizon_flux_forms_agree_at_leading_order():
    """Both horizon terms start as (X1^4 + X2^4) x^4 for nonspinning holes;
    spins add the x^(5/2) superradiant term of the spinning form, which
    reduces the absorbed flux for spins aligned with the orbit."""
    for q in (1.0, 3.0):
        nu = nu_of(q)
        X1 = 0.5 * (1 + math.sqrt(1 - 4 * nu))
        lead = lambda x: (X1 ** 4 + (1 - X1) ** 4) * x ** 4
        x = 1e-6
        assert m.eob_flx_HorizonFlux_py(x, 1.0, 1.0, q) == pytest.approx(lead(x), rel=1e-5)
        assert m.eob_flx_HorizonFlux_py(x, 1.0, 1.0, q, 0.0, 0.0) == pytest.approx(lead(x), rel=1e-12)
        assert m.eob_flx_HorizonFlux_py(x, 1.0, 1.0, q, 0.5, 0.5) < 0
    with pytest.raises(TypeError):
        m.eob_flx_HorizonFlux_py(0.1, 1.0, 1.0, 2.0, 0.5)


@pytest.mark.parametrize("use_flm", [1, 3])
def test_newtonian_quadrupole_and_mass_ratio_signs(use_flm):
    """h22^N / nu = 8 sqrt(pi/5) v^2 e^{-i(2 phi - pi)} in both families; the
    (3,2) amplitude carries 3 nu - 1 < 0 in its sign."""
    r, Omega, phi, q = 12.0, 0.024, 0.7, 2.0
    amp, phase = m.eob_wav_hlmNewt_py(r, Omega, phi, q, {"use_flm": use_flm})
    assert amp[K22] == pytest.approx(8 * math.sqrt(math.pi / 5) * (r * Omega) ** 2, rel=1e-14)
    assert wrap(phase[K22] - (math.pi - 2 * phi)) == pytest.approx(0.0, abs=1e-14)
    assert amp[3] < 0
    assert np.all(np.isfinite(amp)) and np.all(np.isfinite(phase))


@pytest.mark.parametrize("opts", [{}, {"use_spins": 0}, {"use_flm": 1}, {"use_flm": 0}])
def test_resummed_amplitudes_start_with_the_1pn_terms(opts):
    """rho_lm -> 1 as x -> 0; rho_22 = 1 + (-43/42 + 55/84 nu) x + O(x^2)
    (Damour, Iyer & Nagar 2009); f_lm = rho_lm^l for the even-m multipoles."""
    q = 4.0
    nu = nu_of(q)
    x = 1e-6
    rho, f = m.eob_wav_flm_py(x, q, 0.0, 0.0, opts)
    assert np.allclose(rho, 1.0, atol=1e-5)
    assert (rho[K22] - 1) / x == pytest.approx(-43 / 42 + 55 / 84 * nu, abs=1e-4)
    l = np.array([lm[0] for lm in LM])
    even = np.array([lm[1] % 2 == 0 for lm in LM])
    assert np.allclose(f[even], (rho ** l)[even], rtol=1e-13)


def test_spin_amplitudes_keep_odd_m_spin_terms_for_equal_masses():
    """For equal masses the mass-asymmetry factor kills the orbital odd-m
    amplitudes; the spin-orbit term of f_21 ~ -3/2 (a1 - a2) v survives."""
    x = 0.04
    f0 = m.eob_wav_flm_py(x, 1.0, 0.0, 0.0)[1]
    fs = m.eob_wav_flm_py(x, 1.0, 0.6, -0.2)[1]
    assert f0[K21] == 0.0 and f0[K33] == 0.0
    assert fs[K21] < 0 and abs(fs[K21]) > 0.1 * 1.5 * 0.5 * 0.8 * math.sqrt(x)


def test_tail_factor_limits_and_variants():
    """|T_lm| -> 1 as Omega -> 0; the exact modulus equals the closed form;
    the fast phase equals the exact one modulo 2 pi; a negative frequency
    gives the same modulus and the opposite phase."""
    assert np.allclose(m.eob_flx_Tlm_py(0.0), 1.0, rtol=1e-15)
    H = 0.95
    for Omega in (0.01, 0.08, 0.15):
        amp, ph = m.eob_wav_hhatlmTail_py(Omega, H, TAIL_B)
        famp, fph = m.eob_wav_hhatlmTail_py(Omega, H, TAIL_B, True)
        assert np.allclose(amp, m.eob_flx_Tlm_py(Omega * H), rtol=1e-11)
        assert np.allclose(famp, amp, rtol=1e-11)
        assert np.max(np.abs(wrap(fph - ph))) < 1e-5
        namp, nph = m.eob_wav_hhatlmTail_py(-Omega, H, TAIL_B)
        assert np.allclose(namp, amp, rtol=1e-12)
        assert np.max(np.abs(wrap(nph + ph))) < 1e-10
    # the leading 1.5PN tail of the (2,2) flux: |T22|^2 = 1 + 2 pi k, k = 2 Omega H
    w = 1e-7
    assert m.eob_flx_Tlm_py(w)[K22] ** 2 - 1 == pytest.approx(4 * math.pi * w, rel=1e-5)


@pytest.mark.parametrize("use_flm", [1, 3])
def test_residual_phases_start_with_the_pn_values(use_flm):
    """delta_22 -> 7/3 (H Omega), delta_33 -> 13/10 (H Omega) at small
    frequency (Damour & Nagar); only the ten fitted multipoles are non-zero."""
    q, H = 2.0, 0.999
    d = m.eob_wav_deltalm_py(H, 1e-9, q, {"use_flm": use_flm})
    HO = H * 1e-9
    assert d[K22] / HO == pytest.approx(7 / 3, rel=1e-3)
    assert d[K33] / HO == pytest.approx(13 / 10, rel=1e-2)
    fitted = {0, 1, 2, 3, 4, 5, 6, 7, 8, 13}
    assert all(d[k] == 0.0 for k in range(35) if k not in fitted)


def test_tidal_amplitudes_are_linear_in_the_polarizabilities():
    """The electric tidal corrections are linear in (Lambda1, Lambda2) and
    live in the five l <= 3 multipoles, whichever defaults the two values
    select (neutron-star ones when both > 1); the gravitomagnetic terms (on
    by default for neutron stars) come on top and are not linear, their
    coefficient being a fit in ln Lambda."""
    x, q = 0.05, 1.5
    el = {"use_tidal_gravitomagnetic": 0}
    h1 = m.eob_wav_hlmTidal_py(x, q, 300.0, 500.0, el)
    h2 = m.eob_wav_hlmTidal_py(x, q, 600.0, 1000.0, el)
    hA = m.eob_wav_hlmTidal_py(x, q, 300.0, 0.0, el)
    hB = m.eob_wav_hlmTidal_py(x, q, 0.0, 500.0, el)
    assert np.allclose(h2, 2 * h1, rtol=1e-12)
    assert np.allclose(hA + hB, h1, rtol=1e-12, atol=0)
    assert np.all(h1[5:] == 0.0) and np.all(h1[:5] != 0.0)
    assert np.all(m.eob_wav_hlmTidal_py(x, q, 0.0, 0.0) == 0.0)
    gm1 = m.eob_wav_hlmTidal_py(x, q, 300.0, 500.0, {"use_tidal_gravitomagnetic": 1})
    gm2 = m.eob_wav_hlmTidal_py(x, q, 600.0, 1000.0, {"use_tidal_gravitomagnetic": 1})
    assert not np.allclose(gm1[:5], h1[:5]) and np.all(gm1[5:] == 0.0)
    assert not np.allclose(gm2 - h2, 2 * (gm1 - h1), rtol=1e-6)


def test_nqc_factors_of_the_configured_tables():
    """On a circular orbit (prstar = ddotr = 0) every factor is 1 with zero
    phase; in the plunge the default spinning configuration corrects only the
    flux's (2,2), while the nonspinning one uses the 2016 fits for (2,1),
    (2,2), (3,3) in both tables."""
    q = 2.0
    circ = m.eob_wav_hlmNQC_py(10.0, 0.0, 0.03, 0.0, q, 0.2, 0.0)
    for table in ("flx", "hlm"):
        assert np.all(circ[table][0] == 1.0) and np.all(circ[table][1] == 0.0)
    plunge = (2.5, -0.3, 0.12, -0.03)
    spin = m.eob_wav_hlmNQC_py(*plunge, q, 0.2, 0.0)
    assert [k for k in range(35) if spin["flx"][0][k] != 1.0] == [K22]
    assert np.all(spin["flx"][1] == 0.0)  # the spinning fit has no phase coefficients
    assert np.all(spin["hlm"][0] == 1.0)  # "compute": found only at merger
    nospin = m.eob_wav_hlmNQC_py(*plunge, q, 0.0, 0.0, {"use_spins": 0})
    for table in ("flx", "hlm"):
        active = [k for k in range(35) if nospin[table][0][k] != 1.0 or nospin[table][1][k] != 0.0]
        assert active == [K21, K22, K33]


def test_remnant_fits_in_the_equal_mass_and_test_mass_limits():
    """Equal-mass nonspinning holes leave M_f = 0.9516, a_f = 0.686 (NR);
    for q -> infinity a particle plunging from the Schwarzschild ISCO
    radiates nu (1 - sqrt(8/9)) and deposits L_ISCO = 2 sqrt(3) nu."""
    mass, spin = m.HealyBBHFitRemnant_py(0.0, 0.0, 1.0)
    assert mass == pytest.approx(0.9516, abs=5e-4) and spin == pytest.approx(0.6865, abs=2e-3)
    assert m.JimenezFortezaRemnantSpin_py(1.0, 0.0, 0.0) == pytest.approx(0.6865, abs=2e-3)
    assert m.JimenezFortezaRemnantMass_py(1.0, 0.0, 0.0) == pytest.approx(0.9516, abs=5e-4)
    q = 1e5
    nu = nu_of(q)
    mass, spin = m.HealyBBHFitRemnant_py(0.0, 0.0, q)
    e_isco = 1 - math.sqrt(8 / 9)
    assert (1 - mass) / nu == pytest.approx(e_isco, rel=1e-3)
    assert spin / nu == pytest.approx(2 * math.sqrt(3), rel=1e-3)
    assert m.JimenezFortezaRemnantSpin_py(q, 0.0, 0.0) / nu == pytest.approx(2 * math.sqrt(3),
                                                                            rel=1e-3)
    assert (1 - m.JimenezFortezaRemnantMass_py(q, 0.0, 0.0)) / nu == pytest.approx(e_isco, rel=1e-3)


def test_healy_fit_takes_the_lighter_bodys_spin_first():
    """The two remnant-spin fits agree when the Healy fit is called with the
    light body's spin first, and disagree when the order is swapped."""
    q, chi_heavy = 4.0, 0.8
    jf = m.JimenezFortezaRemnantSpin_py(q, chi_heavy, 0.0)
    _, right = m.HealyBBHFitRemnant_py(0.0, chi_heavy, q)
    _, swapped = m.HealyBBHFitRemnant_py(chi_heavy, 0.0, q)
    assert right == pytest.approx(jf, abs=0.01)
    assert abs(swapped - jf) > 0.1


def test_quasi_normal_modes_of_schwarzschild_and_kerr():
    """Fundamental modes (Berti, Cardoso & Will 2006): Schwarzschild l = 2,
    3, 4, 5 and the (2,2) mode at a = 0.7, 0.9; alpha21 at a = 0 is the
    spacing to the first overtone (0.27391 - 0.08896)."""
    alpha21, alpha1, omega1 = m.QNM_coefs_py(0.0)
    for k, w, a in [(1, 0.37367, 0.08896), (4, 0.59944, 0.09270), (8, 0.80918, 0.09416),
                    (13, 1.01230, 0.09487)]:
        assert omega1[k] == pytest.approx(w, rel=1e-4) and alpha1[k] == pytest.approx(a, rel=1e-3)
    assert alpha21[K22] == pytest.approx(0.27391 - 0.08896, rel=1e-3)
    for af, w, a in [(0.7, 0.5326, 0.0808), (0.9, 0.6716, 0.0649)]:
        alpha21, alpha1, omega1 = m.QNM_coefs_py(af)
        assert omega1[K22] == pytest.approx(w, rel=5e-3)
        assert alpha1[K22] == pytest.approx(a, rel=1e-2)
    fitted = {0, 1, 2, 3, 4, 5, 6, 7, 8, 13}
    assert all(omega1[k] == 0 and alpha1[k] == 0 for k in range(35) if k not in fitted)


@pytest.mark.parametrize("fit", ["QNMHybridFitCab_HM_py", "QNMHybridFitCab_py"])
def test_ringdown_coefficients_use_the_remnant_modes(fit):
    """The template's sigmar, sigmai are the remnant's alpha1, omega1; equal
    masses with equal spins give no odd-m ringdown."""
    q, chi1, chi2 = 2.0, 0.4, 0.1
    c = getattr(m, fit)(q, chi1, chi2)
    assert len(c) == 10 and all(a.shape == (35,) for a in c)
    sigmar, sigmai = c[8], c[9]
    af = m.JimenezFortezaRemnantSpin_py(q, chi1, chi2)
    alpha21, alpha1, omega1 = m.QNM_coefs_py(af)
    if fit == "QNMHybridFitCab_HM_py":
        assert sigmai[K22] == omega1[K22] and sigmar[K22] == alpha1[K22]
        sym = m.QNMHybridFitCab_HM_py(1.0, 0.3, 0.3)
        for k in (0, 2, 4, 5, 7, 13):
            assert all(a[k] == 0 for a in sym)
        assert sym[9][K22] > 0
    else:  # the earlier spinning fit has its own (2,2) fit in the remnant spin
        assert sigmai[K22] == pytest.approx(omega1[K22], rel=1e-2)


def test_nqc_targets_are_set_for_the_fitted_multipoles_only():
    A, dA, omg, domg = m.eob_nqc_point_HM_py(2.0, 0.1, 0.0)
    for k in range(35):
        fitted = k in (1, 2, 4, 5, 13)
        assert (A[k] != 0 and omg[k] != 0) == fitted
        assert (dA[k] != 0) == (fitted or k == 8)
    assert omg[K22] > 0.25 and A[K22] > 0.25


def test_calibration_and_neutron_star_fits():
    assert math.isfinite(m.eob_a6c_fit_HM_py(0.25))
    assert math.isfinite(m.eob_c3_fit_global_py(0.2, 0.1, -0.1))
    # two independent fits of the same quasi-universal relation agree
    for ell in (3, 4):
        y = m.Yagi13_fit_barlamdel_py(400.0, ell)
        g = m.Godzieba20_fit_barlamdel_py(400.0, ell)
        assert y == pytest.approx(g, rel=0.1)
        assert m.Yagi13_fit_barlamdel_py(0.0, ell) == 0.0
    assert m.Yagi13_fit_barlamdel_py(0.0, 7) == 0.0
    with pytest.raises(ValueError, match="Yagi fits are for ell=3,4"):
        m.Yagi13_fit_barlamdel_py(400.0, 2)
    with pytest.raises(ValueError, match="Godzieba fits are for ell=3,4"):
        m.Godzieba20_fit_barlamdel_py(400.0, 5)
    # C_Q grows with the deformability; the higher spin multipoles with C_Q
    cq = [math.exp(m.logQ_py(math.log(L))) for L in (100.0, 400.0, 1600.0)]
    assert cq[0] < cq[1] < cq[2]
    assert m.Yagi14_fit_Coct_py(cq[0]) < m.Yagi14_fit_Coct_py(cq[1])
    assert m.Yagi14_fit_Chex_py(cq[0]) < m.Yagi14_fit_Chex_py(cq[1])
    assert m.JFAPG_fit_Sigma_Irrotational_py(400.0) < 0 < m.JFAPG_fit_Sigma_Static_py(400.0)
    assert m.JFAPG_fit_Sigma_Static_py(-1.0) == 0.0 and m.Yagi13_fit_barsigmalambda_py(0.0) == 0.0


def test_light_ring_and_last_stable_orbit_approach_schwarzschild():
    """r_LR -> 3 and r_LSO -> 6 linearly in nu as q -> infinity."""
    dev = []
    for q in (1e2, 1e3, 1e4):
        nu = nu_of(q)
        lr, lso = m.eob_dyn_adiabLR_py(q, 0.0, 0.0), m.eob_dyn_adiabLSO_py(q, 0.0, 0.0)
        assert abs(lr - 3) < 10 * nu and abs(lso - 6) < 10 * nu
        dev.append(((lr - 3) / nu, (lso - 6) / nu))
    assert dev[1] == pytest.approx(dev[2], rel=2e-2)
    # spins are ignored: the radii belong to the nonspinning potential
    assert m.eob_dyn_adiabLR_py(2.0, 0.7, 0.7) == m.eob_dyn_adiabLR_py(2.0, 0.0, 0.0)


def test_tides_move_the_light_ring_out_until_the_search_fails():
    lr = [m.eob_dyn_adiabLR_py(1.0, 0.0, 0.0, {"Lambda1": L, "Lambda2": L}) for L in (400., 2000.)]
    assert m.eob_dyn_adiabLR_py(1.0, 0.0, 0.0) < lr[0] < lr[1]
    assert m.eob_dyn_adiabLSO_py(1.0, 0.0, 0.0, {"Lambda1": 400., "Lambda2": 400.}) > 6.0
    with pytest.raises(RuntimeError, match="root is not bracketed"):
        m.eob_dyn_adiabLR_py(1.0, 0.0, 0.0, {"Lambda1": 2e4, "Lambda2": 2e4})


# ---------------------------------------------------------------------------
# No state between calls
# ---------------------------------------------------------------------------


def test_calls_with_another_mass_ratio_never_see_stale_coefficients():
    """Each call refreshes the per-run caches: the same call gives the same
    values whatever was evaluated before it."""
    x, Om = 0.08, 0.02

    def evaluate(q, chi1):
        rho, f = m.eob_wav_flm_py(x, q, chi1, 0.0)
        rho1, f1 = m.eob_wav_flm_py(x, q, 0.0, 0.0, {"use_flm": 1, "use_spins": 0})
        F = m.eob_flx_Flux_py(x, Om, x ** 0.5 / Om, 0.97, 0.96, 1.01, 12.0, -1e-3, -1e-4, q, chi1,
                              0.0)
        d = m.eob_wav_deltalm_py(0.97, Om, q)
        a, p = m.eob_wav_hlmNewt_py(12.0, Om, 0.3, q)
        return np.concatenate([rho, f, rho1, f1, [F], d, a, p])

    a1, b1 = evaluate(1.0, 0.0), evaluate(5.0, 0.4)
    b2, a2 = evaluate(5.0, 0.4), evaluate(1.0, 0.0)
    assert np.array_equal(a1, a2) and np.array_equal(b1, b2)
    assert not np.allclose(a1, b1)
    # and a run in between changes nothing either
    run(3.0, 0.2, 0.1, arg_out=0)
    assert np.array_equal(evaluate(5.0, 0.4), b1)


# ---------------------------------------------------------------------------
# Bad input
# ---------------------------------------------------------------------------


@pytest.mark.parametrize("call,exc,match", [
    (lambda: m.eob_wav_flm_py("0.1", 1.0, 0.0, 0.0), TypeError, None),
    (lambda: m.eob_wav_flm_py(0.1, 1.0, 0.0, 0.0, [("use_flm", 1)]), TypeError, "dictionary"),
    (lambda: m.eob_wav_flm_py(0.1, 1.0, 0.0, 0.0, {"use_flm": "HM"}), TypeError, "use_flm"),
    (lambda: m.eob_wav_flm_py(0.1, 1.0, 0.0, 0.0, {"use_flm": 0.5}), TypeError, "use_flm"),
    (lambda: m.eob_wav_flm_py(float("nan"), 1.0, 0.0, 0.0), ValueError, "finite"),
    (lambda: m.eob_wav_flm_py(-0.1, 1.0, 0.0, 0.0), ValueError, "> 0"),
    (lambda: m.eob_wav_flm_py(0.1, 0.5, 0.0, 0.0), ValueError, "q must be >= 1"),
    (lambda: m.eob_wav_flm_py(0.1, float("inf"), 0.0, 0.0), ValueError, "finite"),
    (lambda: m.eob_wav_flm_py(0.1, 2.0, 1.2, 0.0), ValueError, r"\|chi"),
    (lambda: m.eob_wav_flm_py(0.1, 1.0, 0.0, 0.0, {"use_flm": 7}), ValueError, "use_flm"),
    (lambda: m.eob_wav_flm_py(0.1, 1.0, 0.0, 0.0, {"use_flm": 2}), ValueError, "SSNNLO"),
    (lambda: m.eob_wav_flm_py(0.1, 1.0, 0.0, 0.0, {"centrifugal_radius": 9}), ValueError,
     "centrifugal_radius"),
    (lambda: m.eob_flx_Flux_py(0.1, 0.03, 10, 1, 1, 1, 10, 0, 0, 1.0, 0.0, 0.0,
                               {"nqc": 2, "nqc_coefs_flx": 7}), ValueError, "nqc_coefs_flx"),
    (lambda: m.eob_flx_Flux_py(0.1, 0.03, 10, 1, 1, 1, 10, 0, 0, 1.0, 0.0, 0.0,
                               {"nqc": 2, "nqc_coefs_flx": 3}), ValueError, "error opening file"),
    (lambda: m.eob_flx_Flux_py(0.1, 0.03, 10, 1, 1, 1, 10, 0, 0, 1.0, 0.0, 0.0,
                               {"use_tidal": 1}), ValueError, "kappaT2"),
    (lambda: m.eob_wav_hlmNewt_py(10.0, 0.03, 0.0, 1.0, {"Lambda1": float("nan")}), ValueError,
     "Lambda1"),
    (lambda: m.eob_wav_hlmTidal_py(0.1, 1.0, -5.0, 100.0), ValueError, "Lambda"),
    (lambda: m.eob_wav_hhatlmTail_py(-0.1, 0.9, 1.2, True), ValueError, "Omega > 0"),
    (lambda: m.eob_wav_hhatlmTail_py(0.0, 0.9, 1.2), ValueError, "Omega"),
    (lambda: m.eob_wav_hlmNQC_py(0.0, 0.0, 0.1, 0.0, 1.0, 0.0, 0.0), ValueError, "r"),
    (lambda: m.HealyBBHFitRemnant_py(0.0, 0.0, 0.9), ValueError, "q must be >= 1"),
    (lambda: m.JimenezFortezaRemnantSpin_py(2.0, -1.5, 0.0), ValueError, r"\|chi"),
    (lambda: m.QNM_coefs_py(1.5), ValueError, "af"),
    (lambda: m.QNMHybridFitCab_HM_py(2.0, 0.0), TypeError, None),
    (lambda: m.eob_a6c_fit_HM_py(0.3), ValueError, "nu"),
    (lambda: m.eob_c3_fit_global_py(0.2, float("nan"), 0.0), ValueError, "a1"),
    (lambda: m.logQ_py(float("nan")), ValueError, "finite"),
    (lambda: m.eob_dyn_adiabLSO_py(1.0, 0.0, 0.0, {"use_tidal": 9, "Lambda1": 400.0,
                                                   "Lambda2": 400.0}), ValueError, "use_tidal"),
])
def test_bad_input_raises_and_the_interpreter_keeps_running(call, exc, match):
    with pytest.raises(exc, match=match):
        call()
    # the per-call state was released: the next call works as usual
    rho, f = m.eob_wav_flm_py(0.1, 2.0, 0.1, 0.0)
    assert np.all(np.isfinite(rho)) and np.all(np.isfinite(f))


def test_every_ingredient_has_a_docstring_with_its_signature():
    names = ["eob_flx_Flux_py", "eob_flx_HorizonFlux_py", "eob_wav_flm_py", "eob_flx_Tlm_py",
             "eob_wav_hhatlmTail_py", "eob_wav_deltalm_py", "eob_wav_hlmTidal_py",
             "eob_wav_hlmNewt_py", "eob_wav_hlmNQC_py", "HealyBBHFitRemnant_py",
             "JimenezFortezaRemnantSpin_py", "JimenezFortezaRemnantMass_py", "QNM_coefs_py",
             "QNMHybridFitCab_HM_py", "QNMHybridFitCab_py", "eob_nqc_point_HM_py",
             "eob_a6c_fit_HM_py", "eob_c3_fit_global_py", "Yagi13_fit_barlamdel_py",
             "Godzieba20_fit_barlamdel_py", "Yagi13_fit_barsigmalambda_py",
             "JFAPG_fit_Sigma_Irrotational_py", "JFAPG_fit_Sigma_Static_py", "logQ_py",
             "Yagi14_fit_Coct_py", "Yagi14_fit_Chex_py", "eob_dyn_adiabLR_py",
             "eob_dyn_adiabLSO_py"]
    for name in names:
        doc = getattr(m, name).__doc__
        assert doc.startswith(name + "(") and "->" in doc.splitlines()[0], name
