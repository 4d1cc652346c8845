"""Result objects of generate_td / generate_fd, their conversion to gwpy and
their (atomic) storage in a NumPy .npz file."""

import json
import os

import numpy as np

from ._files import atomic_open


def conventions():
    """The conventions every result follows, as a dictionary of sentences."""
    return {
        "polarisations": "h+ - i hx = sum_lm h_lm -2Y_lm(inclination, pi/2 - coa_phase), "
                         "h_(l,-m) = (-1)^l conj(h_lm)",
        "time": "seconds; t = 0 at the merger (metadata['merger'] says which peak); "
                "uniform sampling delta_t; epoch = time of the first sample",
        "fourier": "h~(f) = int h(t) exp(-2 pi i f t) dt of the time-domain waveform with its merger at t = 0",
        "frequency_grid": "f_k = k delta_f from 0 to f_final, or the caller's array; zero below f_lower "
                          "and above the model's end",
        "fd_modes": "h~_lm(f) = transform of conj(h_lm(t)) (m > 0); h~+ = 1/2 sum h~_lm [conj(Y_lm) + "
                    "(-1)^l Y_l-m], h~x = i/2 sum h~_lm [(-1)^l Y_l-m - conj(Y_lm)]",
        "units": "masses in M_sun (detector frame), distance in Mpc, angles in rad, time in s, "
                 "frequency in Hz, strain dimensionless (frequency domain: strain/Hz)",
        "start": "the (2,2) multipole starts at f_lower: the run begins below it and is cut there "
                 "(metadata['f_start'] is the first sample's frequency, metadata['f_model_start'] "
                 "where the run began); coa_phase is the orbital phase where twice the orbital "
                 "frequency is f_ref (metadata['f_ref'])",
        "mass_order": "masses in either order; the heavier body is the model's body 1 and takes its "
                      "spin and deformability with it",
    }


class _Waveform:
    _axis = None

    def __init__(self, axis, hp, hc, modes, epoch, step, metadata, dynamics):
        setattr(self, self._axis, np.asarray(axis))
        self.hp = np.asarray(hp)
        self.hc = np.asarray(hc)
        self.modes = dict(modes)
        self.epoch = float(epoch)
        self.metadata = metadata
        self.dynamics = dynamics
        self._step = step

    def __len__(self):
        return len(self.hp)

    def __repr__(self):
        a = getattr(self, self._axis)
        return (f"<{type(self).__name__}: {len(a)} samples, {self._axis} {a[0]:.6g} .. {a[-1]:.6g}, "
                f"modes {sorted(self.modes)}>")

    def save(self, path):
        """Writes the waveform to `path` (a NumPy .npz archive, whatever the
        suffix) atomically: a temporary file in the same directory renamed
        over `path` once complete, so a reader never sees half a file.
        Nothing is written anywhere else. orvalis.load reads it back."""
        path = os.fspath(path)
        arrays = {self._axis: getattr(self, self._axis), "hp": self.hp, "hc": self.hc}
        for (l, m), h in self.modes.items():
            arrays[f"mode_{l}_{m}"] = h
        if self.dynamics is not None:
            for k, v in self.dynamics.items():
                arrays[f"dyn_{k}"] = v
        header = {"kind": type(self).__name__, "epoch": self.epoch, "step": self._step,
                  "metadata": self.metadata}
        arrays["header"] = np.array(json.dumps(header))
        with atomic_open(path) as f:
            np.savez(f, **arrays)


class TimeDomainWaveform(_Waveform):
    """h+(t), hx(t) uniformly sampled, t = 0 at the merger.

    times [s], hp, hc (strain), modes {(l, m): complex h_lm(t)} (strain, m >
    0), epoch = times[0] [s], delta_t [s], metadata (dict), dynamics (dict
    or None: "t" in s from the merger, the other columns in units of M)."""

    _axis = "times"

    @property
    def delta_t(self):
        return self._step

    @property
    def sample_rate(self):
        return 1.0 / self._step

    def to_gwpy(self):
        """(hp, hc) as gwpy TimeSeries (needs gwpy)."""
        from gwpy.timeseries import TimeSeries
        return (TimeSeries(self.hp, t0=self.epoch, dt=self.delta_t, name="hplus"),
                TimeSeries(self.hc, t0=self.epoch, dt=self.delta_t, name="hcross"))


class FrequencyDomainWaveform(_Waveform):
    """h~+(f), h~x(f) on the grid k delta_f (delta_f not None) or on the
    caller's frequencies.

    frequencies [Hz], hp, hc (strain/Hz, complex), modes {(l, m): h~_lm(f)},
    epoch [s] (start of the time-domain waveform), delta_f [Hz] or None,
    metadata (dict), dynamics (dict or None)."""

    _axis = "frequencies"

    @property
    def delta_f(self):
        return self._step

    def to_gwpy(self):
        """(hp, hc) as gwpy FrequencySeries (needs gwpy)."""
        from gwpy.frequencyseries import FrequencySeries
        if self.delta_f is not None:
            kw = dict(f0=self.frequencies[0], df=self.delta_f)
        else:
            kw = dict(frequencies=self.frequencies)
        return (FrequencySeries(self.hp, epoch=self.epoch, name="hplus", **kw),
                FrequencySeries(self.hc, epoch=self.epoch, name="hcross", **kw))


def load(path):
    """Reads a waveform written by save()."""
    with np.load(os.fspath(path), allow_pickle=False) as z:
        header = json.loads(str(z["header"]))
        cls = {"TimeDomainWaveform": TimeDomainWaveform,
               "FrequencyDomainWaveform": FrequencyDomainWaveform}[header["kind"]]
        modes = {}
        dynamics = {}
        for name in z.files:
            if name.startswith("mode_"):
                _, l, m = name.split("_")
                modes[(int(l), int(m))] = z[name]
            elif name.startswith("dyn_"):
                dynamics[name[4:]] = z[name]
        return cls(z[cls._axis], z["hp"], z["hc"], modes, header["epoch"], header["step"],
                   header["metadata"], dynamics or None)
