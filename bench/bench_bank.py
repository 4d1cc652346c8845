"""Throughput of waveform banks: 1000 binary black holes (about 30 + 30 M_sun,
from 20 Hz, 4096 Hz) on 1, 2, 4, ... workers up to the core count, per
executor; the speed-up against one worker of the same executor, the share
of the wall time spent writing (the CPU time of the journal appends, the
wall time of the HDF5 writes), the time to close the bank after its last
row, the parent's CPU time per row and the machine's load (other work on
the machine shows in the wall times, not in the CPU times). First, the
per-row work outside the model's run (see serial_part), which bounds the
speed-up whatever the load.

    PYTHONPATH=build/python:Python /usr/bin/python3 bench/bench_bank.py
        [--rows 1000] [--executors threads,processes,dask,mpi] [--workers 1,2,4,...]

dask runs on a LocalCluster of `workers` processes started beforehand; mpi
runs `mpirun -n workers+1 python -m orvalis bank` (rank 0 writes), its wall
time less that of the same command on the finished bank (the launch and the
imports), and its writing is not measured.

The machine's own ceiling comes first: the same rows as bare model runs
(EOBRunPy, nothing else) in `workers` independent processes that share
nothing. Its speed-up is what the cores deliver when all of them are busy
(on a virtual machine, or one whose clock drops under load, well below the
number of workers), and no executor can do better; the column "/machine"
gives each executor's speed-up as a fraction of it.
"""

import argparse
import math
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
    and for a core), the wall time of the HDF5 writes (streamed while the
    rows are computed) and of closing the file once the last row is in; and
    the CPU time of the whole parent process per row (for processes and
    dask: the serial part of every row, which bounds the speed-up)."""

    def __init__(self):
        self.append = self.write = self.finish = 0.0
        self._append, self._add, self._finish = ob._Journal.append, ob._BankWriter.add, ob._BankWriter.finish
        timers = self

        def append(self_, *a):
            t = time.thread_time()
            timers._append(self_, *a)
            timers.append += time.thread_time() - t

        def add(self_, *a):
            t = time.perf_counter()
            timers._add(self_, *a)
            timers.write += time.perf_counter() - t

        def finish(self_, *a):
            t = time.perf_counter()
            timers._finish(self_, *a)
            timers.finish += time.perf_counter() - t

        ob._Journal.append, ob._BankWriter.add, ob._BankWriter.finish = append, add, finish

    def restore(self):
        ob._Journal.append, ob._BankWriter.add, ob._BankWriter.finish = self._append, self._add, self._finish


def run_inprocess(executor, workers, tab, path):
    timers = Timers()
    try:
        t = time.perf_counter()
        cpu = time.process_time()
        orvalis.generate_bank(tab, path, executor, workers=workers, progress="quiet", **SHARED)
        cpu = time.process_time() - cpu
        wall = time.perf_counter() - t
    finally:
        timers.restore()
    parent = None if executor == "threads" else 1e6 * cpu / len(tab["mass1"])
    return wall, timers.append / wall, (timers.write + timers.finish) / wall, timers.finish, parent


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
    wall = time.perf_counter() - t
    # The same command on the finished bank does nothing but start: the
    # launch and the imports, taken off like a Dask cluster's start-up.
    t = time.perf_counter()
    subprocess.run(cmd, check=True)
    return wall - (time.perf_counter() - t), None, None, None, None


def _bare_runs(dicts):
    """One process of the machine's ceiling: waits for the others (the
    barrier is inherited through the fork), then runs its share of the
    table through the bare model."""
    import EOBRun_module
    EOBRun_module.EOBRunPy(dicts[0])  # warm: first-call tables
    _BARRIER.wait()
    t = time.perf_counter()
    for d in dicts:
        EOBRun_module.EOBRunPy(d)
    return time.perf_counter() - t


_BARRIER = None


def machine_ceiling(tab, ladder, repeats=3):
    """Speed-up of `w` independent processes running the bare model on the
    table's rows (a share each, started together), for every w of the
    ladder: {w: speed-up}, from the shortest of `repeats` walls (a moment of
    other work on the host lowers a measurement, never raises it)."""
    import multiprocessing
    global _BARRIER
    from orvalis import _params
    n = len(tab["mass1"])
    dicts = [_params.eobrun_dict(_params.parse({k: float(v[i]) for k, v in tab.items()} | SHARED, "td"),
                                 "td") for i in range(n)]
    ctx = multiprocessing.get_context("fork")
    walls = {w: math.inf for w in ladder}
    for _ in range(repeats):
        for w in ladder:
            _BARRIER = ctx.Barrier(w)
            with ctx.Pool(w) as pool:
                times = pool.map(_bare_runs, [dicts[j::w] for j in range(w)], chunksize=1)
            walls[w] = min(walls[w], max(times))
    return {w: walls[1] / walls[w] for w in ladder}


def serial_part(tab, ladder):
    """The per-row work outside the model's run, timed on one row with the
    run replaced by a copy of its result (CPU time, minimum of repeats:
    other work on the machine hardly changes it). For threads it runs under
    the interpreter lock, so with the run's own time it bounds the speed-up
    (Amdahl) whatever the machine's load; the parent's share comes on top."""
    from orvalis import _generate as g, _params
    kw = {k: float(v[0]) for k, v in tab.items()} | SHARED
    d = _params.eobrun_dict(_params.parse(kw, "td"), "td")
    real = g._run_model
    result = real(d)

    def copy(_d):
        t, hp, hc, hlm, dyn = result
        return (t.copy(), hp.copy(), hc.copy(), {k: (a.copy(), b.copy()) for k, (a, b) in hlm.items()},
                {k: v.copy() for k, v in dyn.items()})

    def cpu(fn, n):
        best = math.inf
        for _ in range(5):
            t = time.thread_time()
            for _ in range(n):
                fn()
            best = min(best, (time.thread_time() - t) / n)
        return best

    model = cpu(lambda: real(d), 3)
    base = cpu(lambda: copy(d), 200)
    g._run_model = copy
    try:
        td = cpu(lambda: orvalis.generate_td(**kw), 200) - base
        row = cpu(lambda: ob._run_row(0, dict(kw), "td", True), 200) - base
    finally:
        g._run_model = real
    s = row / (model + row)
    print(f"== per row: the model's run {1e3 * model:.1f} ms; outside it generate_td {1e6 * td:.0f} us, "
          f"the bank's worker {1e6 * row:.0f} us ({100 * s:.1f}%)")
    print("== threads bound by the worker's serial part alone (Amdahl): "
          + ", ".join(f"{w}: {1 / (s + (1 - s) / w):.1f}x" for w in ladder))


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
    print(f"== load average at the start: {os.getloadavg()[0]:.1f}")
    serial_part(tab, workers)
    ceiling = machine_ceiling(tab, workers)
    print("== the machine's ceiling (bare model runs in independent processes): "
          + ", ".join(f"{w}: {c:.1f}x ({c / w:.2f} per worker)" for w, c in ceiling.items()))
    print(f"{'executor':<10} {'workers':>7} {'wall [s]':>9} {'wf/s':>8} {'speed-up':>8} {'/workers':>8} "
          f"{'/machine':>8} {'journal':>8} {'HDF5':>8} {'close [s]':>9} {'parent us/row':>13} {'load':>5}")
    with tempfile.TemporaryDirectory() as tmp:
        for ex in args.executors.split(","):
            base = None
            for w in workers:
                path = os.path.join(tmp, f"{ex}-{w}.h5")
                if ex == "mpi":
                    wall, journal, final, close, parent = run_mpi(w, tab, path, tmp)
                elif ex == "dask":
                    # A cluster is started once and serves many banks: its
                    # start-up is not part of the bank's time.
                    from distributed import Client, LocalCluster
                    with LocalCluster(n_workers=w, threads_per_worker=1, dashboard_address=None) as c, \
                            Client(c) as client:
                        client.wait_for_workers(w)
                        wall, journal, final, close, parent = run_inprocess(client, w, tab, path)
                else:
                    wall, journal, final, close, parent = run_inprocess(ex, w, tab, path)
                base = base or wall
                speedup = base / wall
                shares = "".join(f" {'-' if x is None else f'{100 * x:.1f}%':>8}" for x in (journal, final))
                close = "-" if close is None else f"{close:.2f}"
                parent = "-" if parent is None else f"{parent:.0f}"
                print(f"{ex:<10} {w:>7} {wall:>9.2f} {args.rows / wall:>8.1f} {speedup:>8.2f} "
                      f"{speedup / w:>8.2f} {speedup / ceiling[w]:>8.2f}{shares} {close:>9} {parent:>13} "
                      f"{os.getloadavg()[0]:>5.1f}", flush=True)
                os.unlink(path)


if __name__ == "__main__":
    main()
