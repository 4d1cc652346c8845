"""Quick-look plots of a waveform (matplotlib, drawn off-screen with Agg).

    import orvalis, orvalis.plot
    h = orvalis.generate_td(mass1=36, mass2=29, f_lower=20, mode_array=[(2, 2), (3, 3)])
    orvalis.plot.summary(h, "summary.png")

Each function takes a result of orvalis.generate_td (spectrum also one of
generate_fd) and an optional path, returns the matplotlib Figure and, given
a path, writes a PNG there (atomically). No pyplot state is touched.
"""

import functools
import os

import numpy as np

from ._files import atomic_open

from ._psd import aligo_design_asd

__all__ = ["polarisations", "amplitude_frequency", "spectrum", "multipoles", "summary"]


def _own_style(fn):
    # Draw with matplotlib's default style whatever the session changed
    # (gwpy, for one, restyles matplotlib when it is imported), so that a
    # figure looks the same everywhere.
    @functools.wraps(fn)
    def wrapper(*args, **kwargs):
        import matplotlib
        defaults = {k: v for k, v in matplotlib.rcParamsDefault.items() if k != "backend"}
        with matplotlib.rc_context(defaults):
            return fn(*args, **kwargs)
    return wrapper


def _legend(ax, **kw):
    # Lines drawn as lines, whatever default handlers a session installed.
    from matplotlib.legend_handler import HandlerLine2D
    from matplotlib.lines import Line2D
    return ax.legend(handler_map={Line2D: HandlerLine2D()}, **kw)


def _figure(rows=1, cols=1, size=(8.0, 4.5)):
    from matplotlib.figure import Figure
    fig = Figure(figsize=size, layout="constrained")
    axes = fig.subplots(rows, cols, squeeze=False)
    return fig, axes


def _save(fig, path):
    if path is None:
        return fig
    with atomic_open(path, suffix=".png") as f:
        fig.savefig(f, format="png", dpi=110)
    return fig


def _td(result, what):
    if not hasattr(result, "times"):
        raise TypeError(f"{what} needs a time-domain result (orvalis.generate_td), got "
                        f"{type(result).__name__}")
    return result


def _title(result):
    p = result.metadata.get("parameters", {})
    parts = [f"{p.get('mass1', 0):g} + {p.get('mass2', 0):g} M$_\\odot$"]
    if p.get("spin1z") or p.get("spin2z"):
        parts.append(f"$\\chi$ = {p.get('spin1z', 0):g}, {p.get('spin2z', 0):g}")
    if p.get("lambda1") or p.get("lambda2"):
        parts.append(f"$\\Lambda$ = {p.get('lambda1', 0):g}, {p.get('lambda2', 0):g}")
    if p.get("distance") is not None:
        parts.append(f"{p['distance']:g} Mpc")
    return "Orvalis: " + ", ".join(parts)


def _merger(ax):
    ax.axvline(0.0, color="0.3", lw=0.8, ls="--")
    ax.annotate("merger", (0.0, 1.0), xycoords=("data", "axes fraction"), xytext=(3, -12),
                textcoords="offset points", fontsize=8, color="0.3")


def _zoom(result):
    # The last ~20 cycles before the merger and the ringdown after it.
    t = result.times
    f22 = _frequency(result)
    pre = t < 0
    start = t[0]
    if np.any(pre) and f22[pre][-1] > 0:
        start = max(t[0], -20.0 / max(np.median(f22[pre][-len(f22[pre]) // 4:]), 1e-3))
    return start, t[-1]


def _draw_polarisations(ax, result, zoom=False):
    ax.plot(result.times, result.hp, lw=0.9, label="$h_+$")
    ax.plot(result.times, result.hc, lw=0.9, label="$h_\\times$", alpha=0.8)
    _merger(ax)
    if zoom:
        ax.set_xlim(*_zoom(result))
    ax.set_xlabel("time from merger [s]")
    ax.set_ylabel("strain")
    _legend(ax, loc="upper left", fontsize=8)


@_own_style
def polarisations(result, path=None):
    """h+ and hx against time (the whole waveform and a zoom on the merger),
    the merger (t = 0) marked."""
    result = _td(result, "polarisations")
    fig, axes = _figure(2, 1, (8.0, 6.0))
    _draw_polarisations(axes[0, 0], result)
    _draw_polarisations(axes[1, 0], result, zoom=True)
    fig.suptitle(_title(result), fontsize=10)
    return _save(fig, path)


def _frequency(result):
    # Instantaneous frequency of the (2,2) multipole [Hz].
    h22 = result.modes.get((2, 2))
    if h22 is None:
        h22 = result.hp - 1j * result.hc
    phase = np.unwrap(np.angle(h22))
    return np.abs(np.gradient(phase, result.times)) / (2 * np.pi)


def _draw_amplitude_frequency(ax, result):
    h22 = result.modes.get((2, 2))
    amp = np.abs(h22) if h22 is not None else np.hypot(result.hp, result.hc)
    ax.plot(result.times, amp, color="C0", lw=1.0)
    ax.set_xlabel("time from merger [s]")
    ax.set_ylabel("$|h_{22}|$" if h22 is not None else "$|h_+ - i h_\\times|$", color="C0")
    _merger(ax)
    twin = ax.twinx()
    f = _frequency(result)
    # the frequency is meaningless once the ringdown has decayed
    alive = amp > 1e-3 * amp.max()
    twin.plot(result.times[alive], f[alive], color="C3", lw=1.0)
    twin.set_ylabel("(2,2) frequency [Hz]", color="C3")
    twin.set_yscale("log")


@_own_style
def amplitude_frequency(result, path=None):
    """Amplitude |h_22| and frequency of the (2,2) multipole against time."""
    result = _td(result, "amplitude_frequency")
    fig, axes = _figure()
    _draw_amplitude_frequency(axes[0, 0], result)
    fig.suptitle(_title(result), fontsize=10)
    return _save(fig, path)


def _fourier(result):
    """(f, h~+) of a time-domain result by FFT (Tukey-tapered start), with
    the time origin at the merger."""
    n = len(result.hp)
    dt = result.delta_t
    w = np.ones(n)
    # a Hann taper over the first four cycles keeps the leakage of the
    # abrupt start out of the band
    m = min(n // 4, max(int(4.0 / (max(result.metadata.get("f_start", 10.0), 1.0) * dt)), 1))
    w[:m] = 0.5 * (1 - np.cos(np.pi * np.arange(m) / m))
    nfft = 1 << int(np.ceil(np.log2(2 * n)))
    f = np.fft.rfftfreq(nfft, dt)
    hf = np.fft.rfft(result.hp * w, nfft) * dt * np.exp(-2j * np.pi * f * result.epoch)
    return f, hf


def _draw_spectrum(ax, result):
    if hasattr(result, "frequencies"):
        f, hf = result.frequencies, result.hp
    else:
        f, hf = _fourier(result)
    keep = (f > 0) & (np.abs(hf) > 0)
    ax.loglog(f[keep], 2 * np.sqrt(f[keep]) * np.abs(hf[keep]), lw=1.0, label="$2\\sqrt{f}\\,|\\tilde h_+(f)|$")
    fa = np.geomspace(10.0, max(f[keep].max() if np.any(keep) else 2048.0, 20.0), 400)
    ax.loglog(fa, aligo_design_asd(fa), color="k", lw=1.0, ls="--",
              label="Advanced LIGO design $\\sqrt{S_n(f)}$")
    from matplotlib.ticker import FuncFormatter, LogLocator, NullFormatter
    ax.xaxis.set_major_locator(LogLocator(subs=(1.0, 2.0, 5.0)))
    ax.xaxis.set_major_formatter(FuncFormatter(lambda v, _: f"{v:g}"))
    ax.xaxis.set_minor_formatter(NullFormatter())
    ax.set_xlabel("frequency [Hz]")
    ax.set_ylabel("[1/$\\sqrt{\\mathrm{Hz}}$]")
    _legend(ax, loc="lower left", fontsize=8)
    f_start = result.metadata.get("f_start")
    lo = 0.9 * (f_start if f_start else f[keep].min())
    ax.set_xlim(max(lo, 5.0), f[keep].max() if np.any(keep) else 2048.0)


@_own_style
def spectrum(result, path=None):
    """|h~+(f)| against frequency, as 2 sqrt(f) |h~+|, beside the amplitude
    spectral density of Advanced LIGO at design sensitivity (the analytic
    fit of orvalis._psd), so that their ratio reads as the signal-to-noise
    per frequency octave. A time-domain result is Fourier transformed."""
    fig, axes = _figure()
    _draw_spectrum(axes[0, 0], result)
    fig.suptitle(_title(result), fontsize=10)
    return _save(fig, path)


def _draw_multipoles(ax, result):
    top = max(np.abs(h).max() for h in result.modes.values())
    for (l, m), h in sorted(result.modes.items()):
        ax.semilogy(result.times, np.abs(h), lw=1.0, label=f"({l},{m})")
    _merger(ax)
    ax.set_ylim(top * 1e-4, top * 2)
    ax.set_xlim(*_zoom(result))
    ax.set_xlabel("time from merger [s]")
    ax.set_ylabel("$|h_{\\ell m}|$")
    _legend(ax, loc="lower left", fontsize=8, ncol=2)


@_own_style
def multipoles(result, path=None):
    """The amplitudes |h_lm(t)| of every multipole the result holds (its
    mode_array), near the merger."""
    result = _td(result, "multipoles")
    fig, axes = _figure()
    _draw_multipoles(axes[0, 0], result)
    fig.suptitle(_title(result), fontsize=10)
    return _save(fig, path)


@_own_style
def summary(result, path=None):
    """Four panels: h+ and hx near the merger, amplitude and frequency,
    the multipole amplitudes, and the spectrum beside the detector noise."""
    result = _td(result, "summary")
    fig, axes = _figure(2, 2, (12.0, 8.0))
    _draw_polarisations(axes[0, 0], result, zoom=True)
    _draw_amplitude_frequency(axes[0, 1], result)
    _draw_multipoles(axes[1, 0], result)
    _draw_spectrum(axes[1, 1], result)
    fig.suptitle(_title(result), fontsize=11)
    return _save(fig, path)
