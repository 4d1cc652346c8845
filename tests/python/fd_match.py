"""The noise-weighted match of two frequency-domain waveforms, shared by the
tests that compare a frequency domain with the transform of a time domain."""

import math

import numpy as np

from orvalis._psd import aligo_design_psd


def overlap(f, a, b, flo, fhi, pad_factor=16):
    """(match, phase, time) of a and b on the uniform grid f in [flo, fhi]
    (Advanced-LIGO design noise): the normalised overlap maximised over a
    relative time shift, its phase at f = 0 and the shift that maximises it
    (a ~ b e^{i phase} e^{-2 pi i f time}); the shift is resolved to
    1/(pad_factor * bandwidth)."""
    band = (f >= flo) & (f <= fhi)
    S = aligo_design_psd(f[band])
    x = a[band] * np.conj(b[band]) / S
    norm = math.sqrt(np.sum(np.abs(a[band]) ** 2 / S) * np.sum(np.abs(b[band]) ** 2 / S))
    pad = pad_factor * len(x)
    z = np.fft.ifft(x, pad) * pad
    i = int(np.argmax(np.abs(z)))
    tau = (i if i < pad // 2 else i - pad) / (pad * (f[1] - f[0]))
    phase = float(np.angle(z[i] * np.exp(2j * np.pi * f[band][0] * tau)))
    return abs(z[i]) / norm, phase, tau
