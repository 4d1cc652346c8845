"""The frequency domain against the Fourier transform of the time domain.

EOBRunPy's frequency-domain polarisations are the complex conjugates of
h~(f) = int h(t) e^{-2 pi i f t} dt of the time-domain polarisations of the
same call, with the time axis shifted so that t = 0 is the last multipole
sample (the last time of the time-domain output on its own, non-uniform,
grid). Both are compared in the inspiral band, where the stationary-phase
approximation holds, under Advanced-LIGO design noise."""

import math

import numpy as np
import pytest

import EOBRun_module as m
from fd_match import overlap

SRATE = 4096.0


@pytest.fixture(autouse=True)
def in_tmp(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)


def time_domain(pars):
    """(t, h+, hx) of the call on the uniform grid, and the time t_c of its
    last multipole sample (the last time on the run's own grid)."""
    td = dict(pars, domain=0, output_hpc=0, srate_interp=SRATE)
    td.pop("df", None)
    t, hp, hc = m.EOBRunPy(dict(td, interp_uniform_grid=1))
    tc = m.EOBRunPy(dict(td, interp_uniform_grid=0))[0][-1]
    return t, hp, hc, tc


def fourier(t, hp, hc, tc, nfft):
    """Discrete Fourier transform (e^{-2 pi i f t}) of h+ and hx with the time
    origin at tc, after a Hann taper over the first 30% of the signal (the
    frequency rises by ~15% meanwhile: the band starts above that)."""
    dt = 1.0 / SRATE  # exactly, so that the bins are multiples of a power of 2
    assert t[1] - t[0] == pytest.approx(dt, rel=1e-12)
    w = np.ones(len(t))
    nt = int(0.3 * len(t))
    w[:nt] = 0.5 * (1.0 - np.cos(np.pi * np.arange(nt) / nt))
    f = np.fft.rfftfreq(nfft, dt)
    shift = np.exp(-2j * np.pi * f * (t[0] - tc))
    return f, np.fft.rfft(hp * w, nfft) * dt * shift, np.fft.rfft(hc * w, nfft) * dt * shift


def f_isco(M):
    """(2,2) frequency [Hz] at the innermost stable circular orbit of a
    Schwarzschild black hole of mass M [M_sun]: 1/(6^(3/2) pi M)."""
    return 1.0 / (6.0**1.5 * math.pi * M * 4.925491025543576e-06)


def fd_against_td(pars, flo_factor=1.5, fhi=None):
    """Overlaps of EOBRunPy's h+ and hx with the transforms of its own time
    domain, on the bins of the transform from flo_factor * initial_frequency
    to fhi (default: the Schwarzschild ISCO frequency, the end of the
    inspiral)."""
    t, hp, hc, tc = time_domain(pars)
    nfft = 1 << int(math.ceil(math.log2(4 * len(t))))
    f, Hp, Hc = fourier(t, hp, hc, tc, nfft)
    df = f[1] - f[0]
    f0 = pars["initial_frequency"]
    # the frequency-domain grid on the transform's bins, from the same start
    k0 = int(f0 / df)
    assert k0 * df == f0, "initial_frequency must be a multiple of the bin width"
    fd = m.EOBRunPy(dict(pars, df=df, output_hpc=0, srate_interp=SRATE))
    n = len(fd[0])
    np.testing.assert_allclose(fd[0], f[k0 : k0 + n], rtol=1e-12)
    hp_fd = np.zeros_like(Hp)
    hc_fd = np.zeros_like(Hc)
    hp_fd[k0 : k0 + n] = fd[1] - 1j * fd[2]  # back to e^{-2 pi i f t}
    hc_fd[k0 : k0 + n] = fd[3] - 1j * fd[4]
    if fhi is None:
        fhi = f_isco(pars["M"])
    flo = flo_factor * f0
    return overlap(f, hp_fd, Hp, flo, fhi, 64), overlap(f, hc_fd, Hc, flo, fhi, 64)


PHYS = {"use_geometric_units": 0, "distance": 100.0}
HM = [0, 1, 4, 8]  # (2,1), (2,2), (3,3), (4,4)

CASES = [
    # spinning binary whose amplitude collapsed from ~10 Hz on (issue 17,
    # there from 9.847 Hz; here from the nearest multiple of the bin width)
    dict(M=144.531, q=5.2274, chi1=0.9718, chi2=0.7098, initial_frequency=9.84375, domain=1),
    # (2,2) alone, seen from below the orbit, at a coalescence angle that is no symmetry
    dict(M=60.0, q=4.0, chi1=0.3, chi2=0.0, initial_frequency=15.0, domain=1, inclination=2.5,
         coalescence_angle=0.7),
] + [
    # several multipoles seen from an inclined direction
    dict(M=60.0, q=4.0, chi1=0.3, chi2=0.0, initial_frequency=15.0, domain=2, use_mode_lm=HM,
         inclination=1.2, coalescence_angle=phi)
    for phi in (0.0, 1.0, 2.5)
] + [
    # spinning binary-black-hole corners, (2,2), from 9 Hz at 150 M_sun
    dict(M=150.0, q=q, chi1=c1, chi2=c2, initial_frequency=9.0, domain=1)
    for q, c1, c2 in ((1.0, 0.9, 0.9), (1.0, -0.9, -0.9), (3.0, 0.9, -0.9), (6.0, -0.9, -0.9),
                      (6.0, 0.9, 0.9), (10.0, 0.9, -0.9))
] + [
    # (3,3) and (4,4) whose numerical frequency falls over the first samples
    # (one-sided derivatives on the uneven start of the adaptive grid); the
    # band scales with m/2, the ratio of the multipole's frequency to (2,2)'s
    dict(M=84.4, q=6.42, chi1=0.9, chi2=0.87, initial_frequency=17.75, domain=2, use_mode_lm=[k],
         inclination=1.2, coalescence_angle=0.4, band=(0.75 * mm, 0.5 * mm))
    for k, mm in ((4, 3), (8, 4))
]


@pytest.mark.parametrize("case", CASES, ids=lambda c: ",".join(f"{k}={v}" for k, v in c.items()
                                                                if k in ("q", "chi1", "chi2", "domain",
                                                                         "coalescence_angle",
                                                                         "use_mode_lm")))
def test_frequency_domain_is_the_transform_of_the_time_domain(case):
    pars = dict(PHYS, **case)
    # band: from flo * initial_frequency to fhi * the ISCO frequency of (2,2)
    flo, fhi = pars.pop("band", (1.5, 1.0))
    overlaps = fd_against_td(pars, flo, fhi * f_isco(pars["M"]))
    for (match, phase, tau), name in zip(overlaps, ("h+", "hx")):
        assert match > 0.999, (name, match)
        # no residual phase or time offset: the stated convention and origin
        assert abs(phase) < 0.02, (name, phase)
        assert abs(tau) < 0.5e-3, (name, tau)


def test_frequency_array_gives_the_grid_values():
    pars = dict(PHYS, M=60.0, q=4.0, chi1=0.3, chi2=0.0, initial_frequency=15.0, domain=2,
                use_mode_lm=HM, inclination=1.2, coalescence_angle=1.0, df=0.125, output_hpc=0,
                srate_interp=SRATE)
    f, pr, pi, cr, ci = m.EOBRunPy(pars)
    # sparse, non-uniform: the start, the edges of the (3,3) and (4,4)
    # extension below their first stationary point, merger and beyond
    idx = np.unique(np.r_[0, 1, 3, 17, 40, 41, 97, 100, 250, 251, 800, 1500, len(f) - 1])
    sub = m.EOBRunPy(dict(pars, freqs=f[idx]))
    np.testing.assert_array_equal(sub[0], f[idx])
    full = np.abs(pr[idx] + 1j * pi[idx]).max()
    for a, b in zip(sub[1:], (pr, pi, cr, ci)):
        np.testing.assert_allclose(a, b[idx], rtol=1e-12, atol=1e-12 * full)
    # below the start the frequency domain has no support; beyond Nyquist neither
    g = np.r_[1.0, 5.0, f[idx], 0.5 * SRATE + 1.0, 1e4]
    out = m.EOBRunPy(dict(pars, freqs=g))
    assert len(out[0]) == len(g)
    for a, b in zip(out[1:], sub[1:]):
        assert a[0] == a[1] == a[-2] == a[-1] == 0.0
        np.testing.assert_allclose(a[2:-2], b, rtol=1e-12, atol=1e-12 * full)


@pytest.mark.parametrize(
    "freqs, domain, error",
    [
        ("abc", 1, TypeError),
        ([[10.0, 20.0]], 1, TypeError),
        ([10.0, 1j], 1, TypeError),
        ([], 1, ValueError),
        ([10.0, float("nan")], 1, ValueError),
        ([-1.0, 10.0], 1, ValueError),
        ([10.0, 20.0, 20.0], 1, ValueError),
        ([20.0, 10.0], 1, ValueError),
        ([20.0, 30.0], 0, ValueError),  # the time domain has no frequencies
    ],
)
def test_frequency_array_is_validated(freqs, domain, error):
    pars = dict(PHYS, M=60.0, q=1.0, chi1=0.0, chi2=0.0, initial_frequency=15.0, domain=domain,
                output_hpc=0, freqs=freqs)
    with pytest.raises(error, match='"freqs"'):
        m.EOBRunPy(pars)
