"""The orvalis package against physics: the frequency domain is the Fourier
transform of the time domain, the merger sits at t = 0 and moves
continuously with the parameters, relabelling the bodies changes nothing,
the strain falls exactly as 1/distance, and the multipoles summed with the
spin-weighted harmonics give h+ and hx."""

import math

import numpy as np
import pytest

import EOBRun_module
import orvalis

# A binary whose inspiral from 20 Hz lasts a few seconds (the model starts
# there itself, below its largest start radius).
BINARY = dict(mass1=14.0, mass2=24.0, spin1z=0.2, spin2z=-0.1, distance=250.0, f_lower=20.0)
HM = [(2, 2), (2, 1), (3, 3), (4, 4)]


@pytest.fixture(autouse=True)
def in_tmp(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    return tmp_path


def overlap(a, b):
    return abs(np.vdot(a, b)) / math.sqrt(np.vdot(a, a).real * np.vdot(b, b).real)


def fft_of(h, delta_f):
    """h~(f) = int h(t) exp(-2 pi i f t) dt of a time-domain result, its
    first cycles tapered so that the abrupt start does not ring."""
    n = int(round(1 / (delta_f * h.delta_t)))
    assert n >= len(h.hp)
    taper = np.ones(len(h.hp))
    k = int(0.5 / h.delta_t)  # half a second
    taper[:k] = 0.5 * (1 - np.cos(np.pi * np.arange(k) / k))
    f = np.fft.rfftfreq(n, h.delta_t)
    shift = h.delta_t * np.exp(-2j * np.pi * f * h.epoch)
    return [np.fft.rfft(np.pad(x * taper, (0, n - len(x)))) * shift for x in (h.hp, h.hc)]


# (2,2) face-on-ish, and higher multipoles at an inclined view with a
# reference phase: the (l, m) with m != 2 test the azimuthal factors.
@pytest.mark.parametrize("kw", [dict(inclination=0.3, coa_phase=0.0),
                                dict(inclination=1.1, coa_phase=0.9, mode_array=HM)],
                         ids=["22", "HM-inclined"])
def test_fd_is_the_fourier_transform_of_td(kw):
    delta_f = 1 / 32
    td = orvalis.generate_td(**BINARY, sample_rate=2048.0, **kw)
    fd = orvalis.generate_fd(**BINARY, delta_f=delta_f, f_final=1024.0, **kw)
    assert np.allclose(fd.frequencies, delta_f * np.arange(len(fd.frequencies)))
    ft = fft_of(td, delta_f)
    # the inspiral band, clear of the tapered start and of the merger
    band = (fd.frequencies > 30.0) & (fd.frequencies < 120.0)
    for got, want in zip((fd.hp, fd.hc), ft):
        assert overlap(got[band], want[:len(got)][band]) > 0.995
        # the same normalisation and the same time origin: the phase of the
        # ratio neither drifts across the band nor sits away from zero
        ratio = got[band] / want[:len(got)][band]
        assert np.median(np.abs(ratio)) == pytest.approx(1.0, abs=0.02)
        assert abs(np.angle(np.mean(ratio))) < 0.05
    assert np.all(fd.hp[fd.frequencies < BINARY["f_lower"]] == 0)


def test_merger_at_t0_and_epoch():
    h = orvalis.generate_td(**BINARY, mode_array=HM)
    assert h.times[0] == h.epoch < 0
    assert np.allclose(np.diff(h.times), h.delta_t)
    a22 = np.abs(h.modes[(2, 2)])
    assert abs(h.times[np.argmax(a22)]) <= 1.5 * h.delta_t
    # the (2,2) starts at f_lower, to within one sample
    assert h.metadata["f_model_start"] < BINARY["f_lower"]
    assert h.metadata["f_start"] == pytest.approx(BINARY["f_lower"], rel=1e-3)


@pytest.mark.parametrize("kw", [dict(mass1=15.0, mass2=5.0, spin1z=-0.9, spin2z=0.9),
                                dict(mass1=1.4, mass2=1.3, lambda1=400.0, lambda2=500.0)],
                         ids=["BBH", "BNS"])
def test_reference_phase_does_not_depend_on_the_start(kw):
    """coa_phase is the orbital phase where the (2,2) reaches f_ref: runs of
    one binary from different f_lower with the same f_ref are the same
    waveform. The early inspiral is sampled every ~0.1 s, so where f_ref is
    crossed must be interpolated to better than the ~0.2 ms of a straight
    line through two samples (0.03 rad at 20 Hz)."""
    phases = []
    for f_lower in (10.0, 18.0, 19.5):
        h = orvalis.generate_td(**kw, f_lower=f_lower, f_ref=20.0, sample_rate=2048.0)
        phases.append(np.interp(-0.5, h.times, np.unwrap(np.angle(h.modes[(2, 2)]))))
    spread = np.angle(np.exp(1j * (np.array(phases) - phases[0])))
    assert np.abs(spread).max() < 5e-3


def test_tidal_merger_does_not_move_with_the_sampling():
    """Without a ringdown the |h_22| of neutron stars peaks a fraction of a
    millisecond before the run ends and falls tenfold after: t = 0 must be
    that peak whatever delta_t, measured from where the (2,2) crosses 300 Hz."""
    kw = dict(mass1=1.4, mass2=1.3, lambda1=400.0, lambda2=500.0, f_lower=60.0)
    to_zero = []
    for rate in (2048.0, 16384.0):
        h = orvalis.generate_td(**kw, sample_rate=rate)
        f22 = -np.gradient(np.unwrap(np.angle(h.modes[(2, 2)])), h.times) / (2 * np.pi)
        j = np.nonzero(f22 >= 300.0)[0][0]
        to_zero.append(h.times[j - 1] + (300.0 - f22[j - 1]) / (f22[j] - f22[j - 1]) * h.delta_t)
    assert abs(to_zero[0] - to_zero[1]) < 2e-5


def test_merger_time_is_continuous_in_q():
    """At high aligned spins and q of 10 to 11 the (2,2) amplitude near
    merger is flat, and a second hump within a fraction of a per cent of the
    maximum can make the global maximum jump between neighbouring binaries;
    the merger used for t = 0 must move smoothly and stay at the peak.
    Measured from the time where M f_22 = 0.03, in units of M."""
    qs = np.linspace(10.0, 11.0, 9)
    to_zero, to_peak = [], []
    for q in qs:
        h = orvalis.generate_td(mass1=5.0 * q, mass2=5.0, spin1z=0.95, spin2z=0.5, f_lower=30.0,
                                sample_rate=16384.0)
        Ms = 5.0 * (q + 1) * orvalis._params.MSUN_S
        h22 = h.modes[(2, 2)]
        mf = np.gradient(np.unwrap(-np.angle(h22)), h.times) / (2 * np.pi) * Ms
        j = np.nonzero(mf >= 0.03)[0][0]
        t = h.times[j - 1] + (0.03 - mf[j - 1]) / (mf[j] - mf[j - 1]) * h.delta_t
        to_zero.append(-t / Ms)
        to_peak.append((h.times[np.argmax(np.abs(h22))] - t) / Ms)
    assert np.abs(np.array(to_peak) - np.array(to_zero)).max() < 3.0  # t = 0 is at the peak
    assert np.abs(np.diff(to_zero, 2)).max() < 0.3  # t = 0 moves smoothly


@pytest.mark.parametrize("domain", ["td", "fd"])
def test_mass_order_and_distance_scaling(domain):
    gen, extra = (orvalis.generate_td, {}) if domain == "td" else (orvalis.generate_fd, {"delta_f": 0.25})
    kw = dict(BINARY, mode_array=HM, inclination=0.7, coa_phase=0.3, lambda1=0.0, **extra)
    a = gen(**kw)
    swapped = dict(kw, mass1=kw["mass2"], mass2=kw["mass1"], spin1z=kw["spin2z"], spin2z=kw["spin1z"])
    b = gen(**swapped)
    assert np.array_equal(a.hp, b.hp) and np.array_equal(a.hc, b.hc)
    for lm in HM:
        assert np.array_equal(a.modes[lm], b.modes[lm])
    far = gen(**dict(kw, distance=kw["distance"] * 7.0))
    for got, want in ((far.hp, a.hp), (far.modes[(3, 3)], a.modes[(3, 3)])):
        np.testing.assert_allclose(got * 7.0, want, rtol=1e-12, atol=1e-14 * np.abs(want).max())


def y_closed(l, m, iota, phi):
    """-2Y_lm in closed form (Goldberg et al. 1967 conventions, as LAL)."""
    c, s = math.cos(iota), math.sin(iota)
    table = {
        (2, 2): math.sqrt(5 / (64 * math.pi)) * (1 + c) ** 2,
        (2, 1): math.sqrt(5 / (16 * math.pi)) * s * (1 + c),
        (2, -1): math.sqrt(5 / (16 * math.pi)) * s * (1 - c),
        (2, -2): math.sqrt(5 / (64 * math.pi)) * (1 - c) ** 2,
        (3, 3): -math.sqrt(21 / (2 * math.pi)) * math.cos(iota / 2) ** 5 * math.sin(iota / 2),
        (3, -3): math.sqrt(21 / (2 * math.pi)) * math.cos(iota / 2) * math.sin(iota / 2) ** 5,
    }
    return table[(l, m)] * np.exp(1j * m * phi)


def test_modes_with_harmonics_give_the_polarisations():
    kw = dict(BINARY, mode_array=[(2, 2), (2, 1), (3, 3)], inclination=1.0, coa_phase=0.4)
    td = orvalis.generate_td(**kw)
    # The model's own polarisations of the same run, from its start on (no
    # phase rotation with f_ref at the model's start).
    td0 = orvalis.generate_td(**kw, f_ref=td.metadata["f_model_start"])
    d = dict(td0.metadata["eobrun"], use_mode_lm=[0, 1, 4], arg_out=0)
    _, hp_lib, hc_lib = EOBRun_module.EOBRunPy(d)
    cut = len(hp_lib) - len(td0.hp)
    assert cut > 0  # the run began below f_lower
    scale = np.abs(hp_lib).max()
    assert np.abs(td0.hp - hp_lib[cut:]).max() < 1e-12 * scale
    assert np.abs(td0.hc - hc_lib[cut:]).max() < 1e-12 * scale
    # and with the closed-form harmonics, in both domains
    phi = math.pi / 2 - kw["coa_phase"]
    h = sum(hlm * y_closed(l, m, kw["inclination"], phi)
            + (-1) ** l * np.conj(hlm) * y_closed(l, -m, kw["inclination"], phi)
            for (l, m), hlm in td.modes.items())
    np.testing.assert_allclose(h.real, td.hp, atol=1e-12 * scale)
    np.testing.assert_allclose(-h.imag, td.hc, atol=1e-12 * scale)
    fd = orvalis.generate_fd(**kw, delta_f=0.25)
    hp = sum(0.5 * hlm * (np.conj(y_closed(l, m, kw["inclination"], phi))
                          + (-1) ** l * y_closed(l, -m, kw["inclination"], phi))
             for (l, m), hlm in fd.modes.items())
    np.testing.assert_allclose(hp, fd.hp, atol=1e-12 * np.abs(fd.hp).max())


def test_fd_on_sparse_array_equals_full_grid():
    kw = dict(BINARY, mode_array=HM, inclination=0.8, coa_phase=1.3)
    full = orvalis.generate_fd(**kw, delta_f=1 / 16, f_final=512.0)
    rng = np.random.default_rng(7)
    idx = np.sort(rng.choice(np.nonzero(full.frequencies >= 21.0)[0], 60, replace=False))
    sparse = orvalis.generate_fd(**kw, frequencies=full.frequencies[idx], f_final=512.0)
    assert sparse.delta_f is None
    for got, want in ((sparse.hp, full.hp[idx]), (sparse.hc, full.hc[idx])):
        np.testing.assert_allclose(got, want, rtol=0, atol=2e-3 * np.abs(want).max())


def test_harmonics_of_every_multipole_obey_the_addition_theorem():
    """sum_m |-2Y_lm(iota, phi)|^2 = (2l + 1) / (4 pi) for every l the model
    has (to l = 8, where the factorials outgrow 64-bit integers)."""
    for l in range(2, 9):
        for iota in (0.0, 0.4, 1.3, math.pi - 0.2):
            total = sum(abs(orvalis.swsh(l, m, iota, 0.7)) ** 2 for m in range(-l, l + 1))
            assert total == pytest.approx((2 * l + 1) / (4 * math.pi), rel=1e-12), (l, iota)


def test_peak_and_crossing_interpolants_are_exact_on_polynomials():
    """The merger time's parabola and f_ref's cubic, on unevenly spaced
    samples: a parabola's vertex and a cubic's crossing come back to
    rounding, wherever they lie between the samples; the vertex is kept
    between the neighbouring samples, and a sample at either end is its own
    peak."""
    from orvalis import _generate as g
    t = np.array([0.0, 0.7, 1.9, 2.4, 3.8, 5.0])
    for t_pk in (1.3, 1.9, 2.05, 2.39):
        y = 5.0 - 3.0 * (t - t_pk) ** 2
        j = int(np.argmax(y))
        assert g._refine(t, y, j) == pytest.approx(t_pk, rel=0, abs=1e-12)
    y = 5.0 - (t - 2.2) ** 2
    assert g._refine(t, y, 0) == 0.0 and g._refine(t, y, 5) == 5.0
    assert g._refine(t, -y, 2) == 1.9  # a minimum is no peak
    y = -(t - 4.5) ** 2                 # the vertex lies beyond sample j + 1
    assert g._refine(t, y, 3) == 3.8
    # f(t) rises through the samples; the time of a frequency is the cubic
    # through the four samples around it.
    f = 10.0 + 2.0 * t + 0.3 * t ** 2
    for target in (12.0, 14.3, 17.9):
        x = g._crossing(t, f, target)
        assert 10.0 + 2.0 * x + 0.3 * x ** 2 == pytest.approx(target, rel=1e-3)
    cubic = np.array([10.0, 11.0, 13.0, 14.5, 17.0, 21.0])
    tt = 1.0 + 0.5 * (cubic - 10.0) - 0.02 * (cubic - 10.0) ** 2 + 0.001 * (cubic - 10.0) ** 3
    for target in (13.3, 14.0, 16.2):
        u = target - 10.0
        assert g._crossing(tt, cubic, target) == pytest.approx(1.0 + 0.5 * u - 0.02 * u**2 + 0.001 * u**3,
                                                               rel=0, abs=1e-12)
    assert g._crossing(tt, cubic, 9.0) == tt[0] and g._crossing(tt, cubic, 22.0) is None
