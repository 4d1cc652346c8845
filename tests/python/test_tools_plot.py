"""Quick-look plots and the analytic detector noise curve. The figures are
written to a temporary directory (and, with ORVALIS_PLOT_DIR set, copied
there to be looked at)."""

import os
import shutil

import numpy as np
import pytest

import orvalis
from orvalis._params import MPC_M, MSUN_M, MSUN_S
from orvalis._psd import aligo_design_asd, aligo_design_psd

MPC_S = MPC_M * MSUN_S / MSUN_M  # one megaparsec in light-seconds


def _snr(f, hf, psd):
    df = f[1] - f[0]
    return np.sqrt(4 * np.sum(np.abs(hf) ** 2 / psd) * df)


def test_design_curve_gives_the_known_neutron_star_horizon():
    # Optimally placed 1.4 + 1.4 M_sun binary at 1 Mpc: the Newtonian
    # stationary-phase amplitude sqrt(5/24) pi^(-2/3) Mc^(5/6) f^(-7/6) / D
    # up to the innermost stable circular orbit, and the model's own (2,2)
    # waveform face-on, which agrees with it at low frequency. Advanced LIGO
    # at design sensitivity sees such a binary at SNR 8 out to about 450 Mpc.
    f = np.arange(10.0, 1570.0, 0.05)
    mc = (1.4 * 1.4) ** 0.6 / 2.8 ** 0.2 * MSUN_S
    newton = np.sqrt(5 / 24) * np.pi ** (-2 / 3) * mc ** (5 / 6) * f ** (-7 / 6) / MPC_S
    horizon = _snr(f, newton, aligo_design_psd(f)) / 8
    assert 400 < horizon < 560
    h = orvalis.generate_fd(mass1=1.4, mass2=1.4, distance=1.0, f_lower=10.0, frequencies=f)
    low = f < 100.0
    assert np.allclose(np.abs(h.hp[low]), newton[low], rtol=0.1)
    assert _snr(f, h.hp, aligo_design_psd(f)) / 8 == pytest.approx(horizon, rel=0.1)
    # below the seismic wall the detector is blind; the ASD is the root
    assert aligo_design_psd(5.0) == np.inf and aligo_design_asd(100.0) ** 2 == aligo_design_psd(100.0)


@pytest.fixture(scope="module")
def oplot():
    pytest.importorskip("matplotlib")
    import orvalis.plot
    return orvalis.plot


@pytest.fixture(scope="module")
def bbh():
    return orvalis.generate_td(mass1=36.0, mass2=29.0, spin1z=0.3, distance=400.0, inclination=0.6,
                               f_lower=20.0, mode_array=[(2, 2), (2, 1), (3, 3), (4, 4)])


@pytest.mark.parametrize("name", ["polarisations", "amplitude_frequency", "spectrum", "multipoles",
                                  "summary"])
def test_each_plot_returns_the_figure_and_writes_a_png(name, oplot, bbh, tmp_path):
    from matplotlib.figure import Figure
    path = tmp_path / f"{name}.png"
    fig = getattr(oplot, name)(bbh, path)
    assert isinstance(fig, Figure)
    with open(path, "rb") as f:
        assert f.read(8) == b"\x89PNG\r\n\x1a\n"
    assert os.path.getsize(path) > 10_000
    assert sorted(os.listdir(tmp_path)) == [f"{name}.png"]  # no temporary left
    if name != "spectrum":  # every time axis marks the merger at t = 0
        ax = fig.axes[0]
        assert any(np.allclose(line.get_xdata(), 0.0) for line in ax.get_lines())
    assert isinstance(getattr(oplot, name)(bbh), Figure)  # no path: nothing written
    if os.environ.get("ORVALIS_PLOT_DIR"):
        shutil.copy(path, os.environ["ORVALIS_PLOT_DIR"])


def test_spectrum_of_frequency_domain_result_and_wrong_inputs(oplot, tmp_path):
    hf = orvalis.generate_fd(mass1=1.4, mass2=1.3, lambda1=400.0, lambda2=600.0, distance=100.0,
                             f_lower=30.0, delta_f=0.25, f_final=2048.0)
    oplot.spectrum(hf, tmp_path / "spectrum_fd.png")
    if os.environ.get("ORVALIS_PLOT_DIR"):
        shutil.copy(tmp_path / "spectrum_fd.png", os.environ["ORVALIS_PLOT_DIR"])
    with pytest.raises(TypeError, match="time-domain"):
        oplot.polarisations(hf)
    # an unwritable path raises and leaves nothing behind
    with pytest.raises(OSError):
        oplot.summary(orvalis.generate_td(mass1=30.0, mass2=25.0, f_lower=30.0),
                      tmp_path / "missing" / "x.png")
