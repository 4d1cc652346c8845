"""to_gwpy with the real gwpy: the series carry the samples, the epoch (the
merger at t = 0) and the sampling of the result, in both domains, and gwpy's
own transform of the time-domain series agrees with the frequency-domain
waveform over the inspiral."""

import numpy as np
import pytest

pytest.importorskip("gwpy")
import orvalis  # noqa: E402
from gwpy.frequencyseries import FrequencySeries  # noqa: E402
from gwpy.timeseries import TimeSeries  # noqa: E402

KW = dict(mass1=36.0, mass2=29.0, spin1z=0.3, distance=400.0, inclination=0.4, f_lower=20.0)


def test_time_domain_series():
    h = orvalis.generate_td(sample_rate=2048.0, **KW)
    hp, hc = h.to_gwpy()
    assert isinstance(hp, TimeSeries) and hp.name == "hplus" and hc.name == "hcross"
    assert np.array_equal(hp.value, h.hp) and np.array_equal(hc.value, h.hc)
    assert hp.t0.value == pytest.approx(h.epoch, abs=1e-12) and hp.dt.value == 1 / 2048
    assert np.allclose(hp.times.value, h.times, rtol=0, atol=1e-9)
    # gwpy's own tools work on it: the loudest sample is at the merger
    assert abs(hp.times.value[np.argmax(np.hypot(hp.value, hc.value))]) < 2 / 2048
    # gwpy's one-sided transform (2/N * DFT, first bin halved) against the
    # frequency-domain waveform, after moving the time origin to the merger
    pad = hp.pad((0, 8 * 2048 - len(hp)))
    dft = pad.fft()
    f = dft.frequencies.value
    td = dft.value * len(pad) / 2 / 2048 * np.exp(-2j * np.pi * f * h.epoch)
    fd = orvalis.generate_fd(frequencies=f[(f >= 30) & (f <= 80)], **KW)
    band = (f >= 30) & (f <= 80)
    z = np.vdot(fd.hp, td[band]) / np.vdot(fd.hp, fd.hp)
    assert abs(z - 1) < 0.02


@pytest.mark.parametrize("grid", ["delta_f", "frequencies"])
def test_frequency_domain_series(grid):
    if grid == "delta_f":
        h = orvalis.generate_fd(delta_f=0.25, **KW)
    else:
        h = orvalis.generate_fd(frequencies=np.geomspace(20.0, 500.0, 300), **KW)
    hp, hc = h.to_gwpy()
    assert isinstance(hp, FrequencySeries) and np.array_equal(hc.value, h.hc)
    assert np.allclose(hp.frequencies.value, h.frequencies, rtol=1e-12, atol=0)
    assert hp.epoch.gps == pytest.approx(h.epoch, abs=1e-6)
    if grid == "delta_f":
        assert hp.df.value == 0.25 and hp.f0.value == 0.0
