"""generate_fd timed per method: the transform of the whole time domain and
the stationary-phase inspiral joined to the transform of the late time
domain, on 8033 frequencies (20-1024 Hz, 30+30 M_sun) and on a 128 s
binary-neutron-star grid (delta_f = 1/128 Hz from 0 to 4096 Hz). Prints the
median wall time of a few repetitions."""

import os
import sys
import time
import warnings

import numpy as np

import orvalis
from orvalis import _generate

REPS = int(os.environ.get("BENCH_REPS", "5"))

CASES = [
    ("BBH 30+30, 8033 frequencies 20-1024 Hz",
     dict(mass1=30.0, mass2=30.0, spin1z=0.3, spin2z=-0.2, f_lower=20.0,
          frequencies=np.linspace(20.0, 1024.0, 8033))),
    ("BBH 30+30 HM, 8033 frequencies 20-1024 Hz",
     dict(mass1=30.0, mass2=30.0, spin1z=0.3, spin2z=-0.2, f_lower=20.0, inclination=1.0,
          mode_array=[(2, 2), (2, 1), (3, 3), (4, 4)], frequencies=np.linspace(20.0, 1024.0, 8033))),
    ("BNS 1.4+1.3 from 20 Hz, 128 s grid to 4096 Hz",
     dict(mass1=1.4, mass2=1.3, lambda1=400.0, lambda2=500.0, f_lower=20.0, delta_f=1 / 128,
          f_final=4096.0)),
]


def median_time(kw, method):
    times = []
    for _ in range(REPS):
        t0 = time.perf_counter()
        h = _generate._generate_fd(dict(kw), method)
        times.append(time.perf_counter() - t0)
    return float(np.median(times)), len(h.frequencies)


def main():
    warnings.simplefilter("ignore", orvalis.OrvalisWarning)
    print(f"{'case':48s} {'method':10s} {'N_f':>8s} {'median [s]':>11s}")
    for name, kw in CASES:
        auto = orvalis.generate_fd(**kw).metadata["fd_method"].split(" ")[0]
        for method in ("transform", "hybrid"):
            if method == "transform" and name.startswith("BNS") and "--all" not in sys.argv:
                continue  # minutes of time domain at 16 kHz: the reason for the join
            t, n = median_time(kw, method)
            tag = " (default)" if (auto == "transform") == (method == "transform") else ""
            print(f"{name:48s} {method:10s} {n:8d} {t:11.3f}{tag}")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
