"""Fourier transforms of sampled multipoles at any set of frequencies, and
the smooth steps used to taper a run's start and to join two frequency-
domain pieces.

The transform h~(f) = dt sum_n x_n exp(-2 pi i f t_n) of N uniform samples is
evaluated at arbitrary frequencies by one zero-padded FFT and a short
interpolation in frequency: h~ is the transform of a signal of finite
duration T, so, with its phase at the centre of the signal removed, it is
smooth on the scale 1/T and a grid at spacing 1/(2T) or finer resolves it
exactly. The interpolating kernel is the "exponential of a semicircle"
(Barnett, Magland and af Klinteberg, SIAM J. Sci. Comput. 41, C479 (2019));
the samples are divided by its Fourier transform beforehand, which makes the
interpolation exact up to the kernel's aliasing, about 10^-(w-1) relative
for a width of w grid points. The result for one frequency does not depend
on which other frequencies are asked for."""

import numpy as np

# Kernel width (grid points) and shape; beta = 2.30 w suits an oversampling
# of 2 or more.
_W = 12
_BETA = 2.30 * _W


def _kernel(u):
    z = np.clip(1.0 - (2.0 * u / _W) ** 2, 0.0, None)
    return np.where(np.abs(u) < 0.5 * _W, np.exp(_BETA * (np.sqrt(z) - 1.0)), 0.0)


_KERNEL_FT = None


def _kernel_ft():
    """Chebyshev interpolant of int phi(u) cos(2 pi u x) du on |x| <= 1/4,
    the kernel's transform over the signal's duration (oversampling >= 2)."""
    global _KERNEL_FT
    if _KERNEL_FT is None:
        nodes, weights = np.polynomial.legendre.leggauss(160)
        u = 0.5 * _W * nodes
        wq = 0.5 * _W * weights * _kernel(u)

        def ft(x):
            return np.cos(2 * np.pi * np.outer(x, u)) @ wq

        _KERNEL_FT = np.polynomial.chebyshev.Chebyshev.interpolate(ft, 48, domain=[-0.25, 0.25])
    return _KERNEL_FT


def transform(x, t0, dt, freqs):
    """dt sum_n x_n exp(-2 pi i f (t0 + n dt)) for every f in freqs (any
    order, 0 <= f <= 1/(2 dt)); x complex or real, N samples."""
    x = np.asarray(x)
    freqs = np.asarray(freqs, dtype=float)
    n = len(x)
    if n == 0 or len(freqs) == 0:
        return np.zeros(len(freqs), complex)
    L = 1 << int(np.ceil(np.log2(max(2 * n, 2 * _W))))
    half = 0.5 * (n - 1) * dt  # centre of the samples, from the first
    df = 1.0 / (L * dt)
    s = dt * np.arange(n) - half
    z = np.zeros(L, complex)
    z[:n] = dt * x / _kernel_ft()(df * s)
    g = np.fft.fft(z)
    u = freqs / df
    k0 = np.ceil(u - 0.5 * _W).astype(np.int64)
    # the grid values carry the phase of the samples' centre, exp(2 pi i k df half)
    rot = np.exp(2j * np.pi * df * half)
    out = np.zeros(len(freqs), complex)
    for j in range(_W):
        k = k0 + j
        out += g[k % L] * rot ** j * _kernel(u - k)
    return out * np.exp(2j * np.pi * (k0 * df * half - freqs * (t0 + half)))


def step(x, a, b):
    """Smooth step from 0 (x <= a) to 1 (x >= b), C-infinity (Planck)."""
    x = np.asarray(x, dtype=float)
    y = np.clip((x - a) / (b - a), 0.0, 1.0)
    out = np.zeros_like(y)
    inner = (y > 0) & (y < 1)
    yi = y[inner]
    with np.errstate(over="ignore"):
        out[inner] = 1.0 / (1.0 + np.exp(1.0 / yi - 1.0 / (1.0 - yi)))
    out[y >= 1] = 1.0
    return out
