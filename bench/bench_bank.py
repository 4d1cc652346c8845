"""Throughput of waveform banks: 1000 binary black holes (about 30 + 30 M_sun,
from 20 Hz, 4096 Hz) on 1, 2, 4, ... workers up to the core count, per
executor; the speed-up against one worker of the same executor, and the
share of the wall time spent writing: the CPU time of the journal appends
and the wall time of the final HDF5 file.

    PYTHONPATH=build/python:Python /usr/bin/python3 bench/bench_bank.py
        [--rows 1000] [--executors threads,processes,dask,mpi] [--workers 1,2,4,...]

dask runs on a LocalCluster of `workers` processes started beforehand; mpi
runs `mpirun -n workers+1 python -m orvalis bank` (rank 0 writes), so its
wall time includes the launch and its writing is not measured.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

import numpy as np

import orvalis
import orvalis.bank as ob

SHARED = dict(f_lower=20.0, sample_rate=4096.0)


def table(n):
    rng = np.random.default_rng(2026)
    return {"mass1": rng.uniform(28.0, 34.0, n), "mass2": rng.uniform(26.0, 30.0, n),
            "spin1z": rng.uniform(-0.3, 0.3, n), "spin2z": rng.uniform(-0.3, 0.3, n)}


class Timers:
    """Time spent writing: the CPU time of the thread appending to the
    journal (its wall time would count the waits for the interpreter lock
    and for a core), and the wall time of the final HDF5 file."""

    def __init__(self):
        self.append = self.write = 0.0
        self._append, self._write = ob._Journal.append, ob._write_bank
        timers = self

        def append(self_, *a):
            t = time.thread_time()
            timers._append(self_, *a)
            timers.append += time.thread_time() - t

        def write(*a):
            t = time.perf_counter()
            timers._write(*a)
            timers.write += time.perf_counter() - t

        ob._Journal.append, ob._write_bank = append, write

    def restore(self):
        ob._Journal.append, ob._write_bank = self._append, self._write


def run_inprocess(executor, workers, tab, path):
    timers = Timers()
    try:
        t = time.perf_counter()
        orvalis.generate_bank(tab, path, executor, workers=workers, progress="quiet", **SHARED)
        wall = time.perf_counter() - t
    finally:
        timers.restore()
    return wall, timers.append / wall, timers.write / wall


def run_mpi(workers, tab, path, tmp):
    csv = os.path.join(tmp, "table.csv")
    if not os.path.exists(csv):
        with open(csv, "w") as f:
            f.write(",".join(tab) + "\n")
            for row in zip(*tab.values()):
                f.write(",".join(repr(float(v)) for v in row) + "\n")
    flags = ["--allow-run-as-root"] if os.geteuid() == 0 else []
    cmd = [shutil.which("mpirun"), "-n", str(workers + 1), "--oversubscribe", *flags, sys.executable,
           "-m", "orvalis", "bank", csv, "-o", path, "-q", "--f_lower", "20", "--sample_rate", "4096"]
    t = time.perf_counter()
    subprocess.run(cmd, check=True)
    return time.perf_counter() - t, None, None


def main():
    cores = os.cpu_count() or 1
    ladder = [1]
    while ladder[-1] * 2 < cores:
        ladder.append(ladder[-1] * 2)
    if ladder[-1] != cores:
        ladder.append(cores)
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--rows", type=int, default=int(os.environ.get("BENCH_BANK_ROWS", 1000)))
    ap.add_argument("--executors", default=os.environ.get("BENCH_BANK_EXECUTORS", "threads,processes,dask,mpi"))
    ap.add_argument("--workers", default=",".join(map(str, ladder)))
    args = ap.parse_args()
    tab = table(args.rows)
    workers = [int(w) for w in args.workers.split(",")]
    print(f"== waveform bank: {args.rows} BBH ~30+30 M_sun from 20 Hz at 4096 Hz, {cores} cores")
    print(f"{'executor':<10} {'workers':>7} {'wall [s]':>9} {'wf/s':>8} {'speed-up':>8} {'/workers':>8} "
          f"{'journal':>8} {'HDF5':>8}")
    with tempfile.TemporaryDirectory() as tmp:
        for ex in args.executors.split(","):
            base = None
            for w in workers:
                path = os.path.join(tmp, f"{ex}-{w}.h5")
                if ex == "mpi":
                    wall, journal, final = run_mpi(w, tab, path, tmp)
                elif ex == "dask":
                    # A cluster is started once and serves many banks: its
                    # start-up is not part of the bank's time.
                    from distributed import Client, LocalCluster
                    with LocalCluster(n_workers=w, threads_per_worker=1, dashboard_address=None) as c, \
                            Client(c) as client:
                        client.wait_for_workers(w)
                        wall, journal, final = run_inprocess(client, w, tab, path)
                else:
                    wall, journal, final = run_inprocess(ex, w, tab, path)
                base = base or wall
                speedup = base / wall
                shares = "".join(f" {'-' if x is None else f'{100 * x:.1f}%':>8}" for x in (journal, final))
                print(f"{ex:<10} {w:>7} {wall:>9.2f} {args.rows / wall:>8.1f} {speedup:>8.2f} "
                      f"{speedup / w:>8.2f}{shares}", flush=True)
                os.unlink(path)


if __name__ == "__main__":
    main()
