"""Analytic detector noise curves (one-sided power spectral densities)."""

import numpy as np

# Lowest frequency where the fit below holds [Hz]; seismic noise makes the
# detector blind beneath it.
ALIGO_F_LOW = 10.0


def aligo_design_psd(frequencies, f_low=ALIGO_F_LOW):
    """One-sided noise power spectral density S_n(f) [1/Hz] of Advanced LIGO
    at design sensitivity (zero-detuned, high laser power), from the analytic
    fit of P. Ajith, Phys. Rev. D 84, 084037 (2011), arXiv:1107.1267, Eq. (4.7):

        S_n(f) = 1e-49 [x^-4.14 - 5 x^-2 + 111 (1 - x^2 + x^4/2) / (1 + x^2/2)],
        x = f / 215 Hz,

    for f >= f_low (10 Hz); infinite below f_low, where the fit does not apply.
    `frequencies` [Hz]: a number or an array; returns the same shape."""
    f = np.asarray(frequencies, dtype=float)
    x = np.where(f > 0, f, 1.0) / 215.0
    x2 = x * x
    s = 1e-49 * (x ** -4.14 - 5.0 / x2 + 111.0 * (1.0 - x2 + 0.5 * x2 * x2) / (1.0 + 0.5 * x2))
    s = np.where(f >= f_low, s, np.inf)
    return s if s.ndim else float(s)


def aligo_design_asd(frequencies, f_low=ALIGO_F_LOW):
    """Amplitude spectral density sqrt(S_n(f)) [1/sqrt(Hz)] of aligo_design_psd."""
    return np.sqrt(aligo_design_psd(frequencies, f_low))
