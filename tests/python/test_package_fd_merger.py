"""generate_fd against the Fourier transform of generate_td through merger
and ringdown: every multipole and the polarisations of binary black holes
over the whole band, neutron stars whose inspiral is joined to their late
time domain, and the caller's frequencies against the full grid.

The reference is the time domain of the same binary started well below
f_lower (with f_ref = f_lower, so the phase and t = 0 are those of the call),
tapered below f_lower and transformed by an FFT; under Advanced-LIGO design
noise the match must reach 0.999, and the phase and time offsets that
maximise it must vanish (the same t = 0 and the same reference phase)."""

import warnings

import numpy as np
import pytest

import orvalis
from fd_match import overlap

F_LOW = 20.0
F_HIGH = 2048.0
HM = [(2, 2), (2, 1), (3, 3), (3, 2), (4, 4)]
ALL = [(l, m) for l in range(2, 9) for m in range(1, l + 1)]


@pytest.fixture(autouse=True)
def in_tmp(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)


def reference(kw, f_lower, sample_rate, start=0.5):
    """FFT of the time domain started at start * f_lower (tapered until its
    (2,2) reaches (1 + start) / 2 f_lower): grid, h+, hx and conj(h_lm) per multipole,
    the latter zero below where the (2,2) reaches f_lower."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", orvalis.OrvalisWarning)
        td = orvalis.generate_td(**kw, f_lower=start * f_lower, f_ref=f_lower, sample_rate=sample_rate)
    f22 = -np.gradient(np.unwrap(np.angle(td.modes[(2, 2)])), td.times) / (2 * np.pi)
    k = np.nonzero(f22 >= 0.5 * (1 + start) * f_lower)[0][0]
    w = np.ones(len(td.hp))
    w[:k] = 0.5 * (1 - np.cos(np.pi * np.arange(k) / k))
    n = 1 << int(np.ceil(np.log2(len(td.hp))))
    f = np.fft.fftfreq(n, td.delta_t)[: n // 2]
    shift = td.delta_t * np.exp(-2j * np.pi * f * td.epoch)
    pol = [np.fft.fft(x * w, n)[: n // 2] * shift for x in (td.hp, td.hc)]
    modes = {lm: np.where(f >= max(1, lm[1] / 2) * f_lower,
                          np.fft.fft(np.conj(h) * w, n)[: n // 2] * shift, 0)
             for lm, h in td.modes.items()}
    return f, pol, modes


def check(f, got, want, flo, fhi, what, max_phase=0.02):
    mt, phase, tau = overlap(f, got, want, flo, fhi)
    assert mt >= 0.999, (what, mt)
    assert abs(phase) < max_phase, (what, phase)
    assert abs(tau) < 1e-4, (what, tau)


# total mass [M_sun], q, spins, multipoles, inclination
BBH = [
    (10.0, 1.0, 0.0, 0.0, [(2, 2)], 0.4),
    (60.0, 1.0, 0.0, 0.0, [(2, 2)], 0.4),
    (150.0, 2.0, 0.5, 0.5, [(2, 2)], 0.4),
    (300.0, 1.0, 0.0, 0.0, [(2, 2)], 0.4),
    (100.0, 10.0, 0.9, 0.9, [(2, 2)], 0.4),
    (100.0, 10.0, -0.9, -0.9, [(2, 2)], 0.4),
    (60.0, 4.0, 0.3, 0.0, HM, 1.2),
    (20.0, 3.0, -0.9, 0.9, HM, 1.0),
    (300.0, 3.0, 0.9, -0.9, HM, 2.0),
    (200.0, 10.0, -0.9, -0.9, HM, 1.3),
    (60.0, 2.0, 0.2, 0.1, ALL, 1.0),
]


@pytest.mark.parametrize("M,q,chi1,chi2,modes,inclination", BBH,
                         ids=[f"M{c[0]:g}-q{c[1]:g}-chi{c[2]:+g}{c[3]:+g}-{len(c[4])}modes" for c in BBH])
def test_bbh_fd_is_the_transform_of_td_through_ringdown(M, q, chi1, chi2, modes, inclination):
    kw = dict(mass1=M * q / (1 + q), mass2=M / (1 + q), spin1z=chi1, spin2z=chi2, distance=100.0,
              inclination=inclination, coa_phase=0.7, mode_array=modes)
    f, (hp, hc), ref = reference(kw, F_LOW, 2 * F_HIGH)
    sel = (f >= F_LOW) & (f <= F_HIGH)
    fd = orvalis.generate_fd(**kw, f_lower=F_LOW, frequencies=f[sel])
    fs = fd.frequencies
    for lm in modes:
        check(fs, fd.modes[lm], ref[lm][sel], max(1, lm[1] / 2) * F_LOW, F_HIGH, lm)
    # the polarisations where every multipole has started (their best-fit
    # phase weighs together the multipoles' own offsets, each below 0.02)
    lo = max(m for _, m in modes) / 2 * F_LOW
    check(fs, fd.hp, hp[sel], lo, F_HIGH, "h+", max_phase=0.03)
    check(fs, fd.hc, hc[sel], lo, F_HIGH, "hx", max_phase=0.03)
    assert np.all(fd.hp[fs > F_HIGH] == 0)


BNS = dict(mass1=1.4, mass2=1.3, spin1z=0.05, spin2z=-0.02, lambda1=400.0, lambda2=500.0, distance=40.0,
           inclination=0.5, coa_phase=0.3)


def test_bns_inspiral_joined_to_the_late_time_domain():
    """From 20 Hz the neutron-star time domain is minutes long; the
    stationary-phase inspiral joined to the transform of its late part must
    be the transform of the whole, across the join window too."""
    f, (hp, hc), ref = reference(dict(BNS, mode_array=[(2, 2)]), F_LOW, 4096.0, start=0.85)
    sel = (f >= F_LOW) & (f <= 1024.0)
    fd = orvalis.generate_fd(**BNS, f_lower=F_LOW, frequencies=f[sel])
    assert fd.metadata["fd_method"].startswith("stationary-phase")
    fs = fd.frequencies
    for got, want in ((fd.hp, hp[sel]), (fd.hc, hc[sel])):
        check(fs, got, want, F_LOW, 1024.0, "BNS")
        # and locally across the join window: the same amplitude, and a phase
        # that follows the reference's overall offset (a line in f) smoothly
        lo, hi = (float(x) for x in fd.metadata["fd_method"].split(" over ")[1].split(" Hz")[0].split("-"))
        window = (fs > 0.9 * lo) & (fs < 1.1 * hi)
        ratio = got[window] / want[window]
        assert np.abs(np.abs(ratio) - 1).max() < 0.01
        phase = np.unwrap(np.angle(ratio))
        line = np.polyval(np.polyfit(fs[window], phase, 1), fs[window])
        assert np.abs(phase - line).max() < 0.01


@pytest.mark.parametrize("kw", [
    dict(mass1=36.0, mass2=29.0, spin1z=0.4, spin2z=-0.3, mode_array=HM, inclination=1.1, coa_phase=0.9),
    dict(BNS, mode_array=[(2, 2), (3, 3)]),
], ids=["BBH-transform", "BNS-joined"])
def test_caller_frequencies_give_the_grid_values(kw):
    full = orvalis.generate_fd(**kw, f_lower=F_LOW, delta_f=1 / 256, f_final=1024.0)
    rng = np.random.default_rng(3)
    idx = np.sort(rng.choice(np.nonzero(full.frequencies >= F_LOW)[0], 200, replace=False))
    sparse = orvalis.generate_fd(**kw, f_lower=F_LOW, frequencies=full.frequencies[idx], f_final=1024.0)
    assert sparse.metadata["fd_method"] == full.metadata["fd_method"]
    for got, want in [(sparse.hp, full.hp[idx]), (sparse.hc, full.hc[idx])] + \
            [(sparse.modes[lm], full.modes[lm][idx]) for lm in full.modes]:
        np.testing.assert_allclose(got, want, rtol=0, atol=1e-7 * np.abs(want).max())


@pytest.mark.parametrize("n", [1, 7, 1000, 4097])
def test_transform_at_any_frequencies_is_the_direct_sum(n):
    """The FFT-and-interpolation transform against the direct sum
    dt sum_n x_n exp(-2 pi i f t_n), from 0 to Nyquist, for an odd, an even
    and a tiny number of samples."""
    from orvalis import _fd
    rng = np.random.default_rng(n)
    dt, t0 = 1 / 4096, -0.37
    x = rng.normal(size=n) + 1j * rng.normal(size=n)
    f = np.r_[0.0, np.sort(rng.uniform(0, 2048, 300)), 2048.0]
    direct = dt * np.exp(-2j * np.pi * np.outer(f, t0 + dt * np.arange(n))) @ x
    np.testing.assert_allclose(_fd.transform(x, t0, dt, f), direct, rtol=0,
                               atol=1e-10 * np.abs(direct).max())
