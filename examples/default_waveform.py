"""Computes the default binary-black-hole waveform (equal masses, no spins,
geometric units) and the same binary as 30 + 30 solar masses at 100 Mpc from
20 Hz, and prints a one-line summary of each.

    PYTHONPATH=build/python /usr/bin/python3 examples/default_waveform.py
"""

import numpy as np

import EOBRun_module as m


def summary(label, t, hlm, unit):
    amp = np.abs(hlm["1"][0])
    i = int(np.argmax(amp))
    print(f"{label}: {len(t)} samples over {t[-1] - t[0]:.6g} {unit}; "
          f"(2,2) amplitude peaks at {amp[i]:.6g} at t = {t[i]:.6g} {unit}")


if __name__ == "__main__":
    base = {"M": 1.0, "q": 1.0, "chi1": 0.0, "chi2": 0.0, "output_hpc": 0, "arg_out": 1}
    t, hp, hc, hlm, dyn = m.EOBRunPy(base)
    summary("geometric units (M = 1)", t, hlm, "M")

    phys = dict(base, M=60.0, use_geometric_units=0, initial_frequency=20.0,
                srate_interp=4096.0, distance=100.0)
    t, hp, hc, hlm, dyn = m.EOBRunPy(phys)
    summary("30+30 Msun at 100 Mpc from 20 Hz", t, hlm, "s")
