"""Waveform banks: the same file whatever computes it, resumable after a
kill, failed rows kept with their error, memory independent of the bank's
size, and every row the waveform generate_td / generate_fd returns."""

import concurrent.futures as cf
import hashlib
import os
import shutil
import signal
import subprocess
import sys
import threading
import time

import h5py
import numpy as np
import pytest

import orvalis
from orvalis import OrvalisParameterError, UnknownParameterError

SHARED = dict(f_lower=40.0, sample_rate=1024.0, mode_array=[(2, 2), (3, 3)])
ROOT_FLAGS = ["--allow-run-as-root"] if os.geteuid() == 0 else []


def _table(n=100, seed=7):
    """n varied binaries: black holes over masses, mass ratios up to ~8,
    spins, orientations, a few eccentric orbits and neutron stars, and rows
    outside the model's range: a spin above 1, a binary that merges below
    f_lower, an option name that does not exist."""
    rng = np.random.default_rng(seed)
    m1 = rng.uniform(12.0, 80.0, n)
    t = {"mass1": m1, "mass2": m1 / rng.uniform(1.0, 8.0, n),
         "spin1z": rng.uniform(-0.8, 0.8, n), "spin2z": rng.uniform(-0.8, 0.8, n),
         "distance": rng.uniform(100.0, 2000.0, n), "inclination": rng.uniform(0.0, np.pi, n),
         "coa_phase": rng.uniform(0.0, 2 * np.pi, n), "eccentricity": np.zeros(n),
         "f_ref": np.zeros(n), "lambda2": np.zeros(n), "nqc": np.array(["auto"] * n, dtype="U16")}
    t["eccentricity"][5:10] = 0.1
    t["mass1"][5:10] = [30.0, 40.0, 50.0, 35.0, 45.0]
    t["mass2"][5:10] = t["mass1"][5:10] / 1.5
    t["f_ref"][8:10] = 45.0          # unused for eccentric orbits: a recorded warning
    t["mass1"][10:12], t["mass2"][10:12], t["spin1z"][10:12] = [8.0, 6.0], 1.4, [0.0, 0.3]
    t["lambda2"][10:12] = 400.0       # black hole - neutron star
    t["spin1z"][20] = 1.3             # |spin| > 1
    t["mass1"][40], t["mass2"][40] = 400.0, 400.0   # merges below f_lower
    t["nqc"][60] = "sometimes"         # no such option
    return t


FAILED = {20: "spin1z", 40: "does not reach", 60: "sometimes"}


def _kw(table, i):
    kw = {}
    for k, a in table.items():
        kw[k] = str(a[i]) if a.dtype.kind == "U" else float(a[i])
    return kw


def _digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def _contents(path):
    """{name: (bytes, attributes)} of every dataset and group in the file."""
    out = {}
    with h5py.File(path, "r") as f:
        def visit(name, obj):
            data = obj[()].tobytes() if isinstance(obj, h5py.Dataset) and obj.dtype.kind != "O" else \
                (repr(obj[()].tolist()) if isinstance(obj, h5py.Dataset) else b"")
            out[name] = (data, {k: repr(v) for k, v in obj.attrs.items()})
        f.visititems(visit)
        out["/"] = (b"", {k: repr(v) for k, v in f.attrs.items()})
    return out


def assert_same_bank(path, reference):
    """Identical files: the same datasets, values and attributes bit for bit,
    and the same bytes."""
    a, b = _contents(path), _contents(reference)
    assert sorted(a) == sorted(b)
    for name in a:
        assert a[name] == b[name], f"{name} differs between {path} and {reference}"
    assert _digest(path) == _digest(reference)


def _env():
    env = dict(os.environ)
    paths = env.get("PYTHONPATH", os.pathsep.join(sys.path)).split(os.pathsep)
    env["PYTHONPATH"] = os.pathsep.join(os.path.abspath(p) for p in paths if p)
    env["OMPI_MCA_rmaps_base_oversubscribe"] = "1"
    return env


def _write_csv(table, path):
    names = list(table)
    with open(path, "w") as f:
        f.write(",".join(names) + "\n")
        for i in range(len(table[names[0]])):
            f.write(",".join(repr(float(table[k][i])) if table[k].dtype.kind == "f" else str(table[k][i])
                             for k in names) + "\n")


def _cli(*args):
    return [sys.executable, "-m", "orvalis", "bank", *args, "--f_lower", "40", "--sample_rate", "1024",
            "--mode_array", "2,2", "3,3"]


@pytest.fixture(scope="module")
def table():
    return _table()


@pytest.fixture(scope="module")
def reference(table, tmp_path_factory):
    """The bank computed serially, row after row, in this process."""
    path = str(tmp_path_factory.mktemp("ref") / "serial.h5")
    orvalis.generate_bank(table, path, "serial", progress="quiet", **SHARED)
    return path


@pytest.fixture(scope="module")
def table_csv(table, tmp_path_factory):
    path = str(tmp_path_factory.mktemp("csv") / "table.csv")
    _write_csv(table, path)
    return path


def _run_threads(table, csv, path):
    orvalis.generate_bank(table, path, workers=3, progress="quiet", **SHARED)


def _run_processes(table, csv, path):
    orvalis.generate_bank(table, path, "processes", workers=2, progress="quiet", **SHARED)


def _run_own_executor(table, csv, path):
    with cf.ThreadPoolExecutor(5) as ex:
        orvalis.generate_bank(table, path, ex, progress="quiet", **SHARED)


def _run_dask(table, csv, path):
    from distributed import Client, LocalCluster
    with LocalCluster(n_workers=2, threads_per_worker=1, dashboard_address=None) as cluster, \
            Client(cluster) as client:
        orvalis.generate_bank(table, path, client, progress="quiet", **SHARED)


def _run_mpi(table, csv, path):
    mpirun = shutil.which("mpirun")
    assert mpirun, "mpirun not found (openmpi-bin)"
    cmd = [mpirun, "-n", "4", "--oversubscribe", *ROOT_FLAGS] + _cli(csv, "-o", path, "-q")
    r = subprocess.run(cmd, env=_env(), capture_output=True, text=True, timeout=300)
    assert r.returncode == 0, r.stdout + r.stderr


def _run_cli_csv(table, csv, path):
    r = subprocess.run(_cli(csv, "-o", path, "--workers", "2", "--log-every", "25"), env=_env(),
                       capture_output=True, text=True, timeout=300)
    assert r.returncode == 0, r.stderr
    lines = [ln for ln in r.stderr.splitlines() if ln.startswith("bank: ")]
    assert len(lines) == 4 and "100/100 rows (3 failed this run)" in lines[-1] and "rows/s" in lines[-1]
    assert f"100 rows, {len(FAILED)} failed" in r.stdout


@pytest.mark.parametrize("run", [_run_threads, _run_processes, _run_own_executor, _run_dask, _run_mpi,
                                 _run_cli_csv],
                         ids=["threads", "processes", "executor", "dask", "mpi-4-ranks", "cli-csv"])
def test_every_executor_writes_the_same_file(run, table, table_csv, reference, tmp_path):
    path = str(tmp_path / "bank.h5")
    run(table, table_csv, path)
    assert_same_bank(path, reference)
    assert sorted(os.listdir(tmp_path)) == ["bank.h5"]  # no journal or temporary left


def test_rows_are_the_package_results(table, reference):
    """bank[i] is what generate_td returns for the row; a failed row holds
    the message generate_td raises and raises it again; the rest complete."""
    with orvalis.open_bank(reference) as b:
        assert len(b) == len(table["mass1"])
        np.testing.assert_array_equal(b.params["mass1"], table["mass1"])
        assert list(b.params["nqc"][59:61]) == ["auto", "sometimes"]
        assert list(b.failed) == sorted(FAILED)
        for i in (0, 8, 10, 99):  # black holes, eccentric with a warning, a neutron star
            h = orvalis.generate_td(**_kw(table, i), **SHARED) if i != 8 else None
            if i == 8:
                with pytest.warns(orvalis.OrvalisWarning) as w:
                    h = orvalis.generate_td(**_kw(table, i), **SHARED)
                assert b[i].metadata["warnings"] == [str(x.message) for x in w]
            got = b[i]
            assert type(got) is type(h)
            for name in ("times", "hp", "hc"):
                np.testing.assert_array_equal(getattr(got, name), getattr(h, name))
            assert got.modes.keys() == h.modes.keys()
            for lm in h.modes:
                np.testing.assert_array_equal(got.modes[lm], h.modes[lm])
            assert (got.epoch, got.delta_t) == (h.epoch, h.delta_t)
            assert {k: v for k, v in got.metadata.items() if k != "warnings"} == h.metadata
        for i, word in FAILED.items():
            with pytest.raises(OrvalisParameterError) as exc:
                orvalis.generate_td(**_kw(table, i), **SHARED)
            assert word in b.status[i] and b.status[i] == str(exc.value)
            with pytest.raises(OrvalisParameterError, match=word):
                b[i]
        assert sum(s == "ok" for s in b.status) == len(b) - len(FAILED)
        assert [i for i, _ in b][:3] == [0, 1, 2]


def test_frequency_domain_and_table_kinds(tmp_path):
    """A frequency-domain bank from each kind of table (structured array,
    mapping, CSV, HDF5 dataset) is one file, and its rows are generate_fd's."""
    t = {k: v[:6] for k, v in _table().items() if k in ("mass1", "mass2", "spin1z", "distance")}
    shared = dict(f_lower=40.0, delta_f=0.25)
    structured = np.zeros(6, dtype=[(k, "f8") for k in t])
    for k in t:
        structured[k] = t[k]
    csv = str(tmp_path / "t.csv")
    _write_csv(t, csv)
    with h5py.File(tmp_path / "t.h5", "w") as f:
        f["binaries"] = structured
    paths = []
    for i, src in enumerate([t, structured, csv, str(tmp_path / "t.h5") + ":binaries"]):
        paths.append(str(tmp_path / f"fd{i}.h5"))
        orvalis.generate_bank(src, paths[-1], domain="fd", workers=2, progress="quiet", **shared)
    for p in paths[1:]:
        assert_same_bank(p, paths[0])
    with orvalis.open_bank(paths[0]) as b:
        h = orvalis.generate_fd(**_kw(t, 4), **shared)
        got = b[4]
        assert type(got) is orvalis.FrequencyDomainWaveform and got.delta_f == 0.25
        np.testing.assert_array_equal(got.frequencies, h.frequencies)
        np.testing.assert_array_equal(got.hp, h.hp)
        np.testing.assert_array_equal(got.modes[(2, 2)], h.modes[(2, 2)])


def test_interrupted_bank_resumes_to_the_same_file(table, table_csv, reference, tmp_path):
    """kill -9 midway leaves no bank and a journal; a torn last record is
    dropped; the same command computes the missing rows only and ends with
    the file of an uninterrupted run."""
    path = str(tmp_path / "bank.h5")
    journal = path + ".journal"
    cmd = _cli(table_csv, "-o", path, "--workers", "1", "--executor", "serial", "--log-every", "1")
    p = subprocess.Popen(cmd, env=_env(), stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    try:
        stored = 0
        deadline = time.monotonic() + 120
        while stored < 30 and time.monotonic() < deadline and p.poll() is None:
            line = p.stderr.readline()
            if line.startswith("bank: "):
                stored = int(line.split()[1].split("/")[0])
        assert p.poll() is None, "the bank finished before it could be interrupted"
        os.kill(p.pid, signal.SIGKILL)
        p.wait()
    finally:
        if p.poll() is None:
            p.kill()
        p.stderr.close()
    assert not os.path.exists(path) and os.path.exists(journal)
    with pytest.raises(orvalis.OrvalisError, match="not complete yet"):
        orvalis.open_bank(path)
    with open(journal, "r+b") as f:  # a write cut short by the kill
        f.truncate(os.path.getsize(journal) - 100)
    r = subprocess.run(cmd, env=_env(), capture_output=True, text=True, timeout=300)
    assert r.returncode == 0, r.stderr
    computed = [ln for ln in r.stderr.splitlines() if ln.startswith("bank: ")]
    assert 0 < len(computed) <= 100 - stored + 1  # + the torn record
    assert_same_bank(path, reference)
    assert not os.path.exists(journal)
    # Once complete, the same command leaves the bank as it is.
    r = subprocess.run(cmd, env=_env(), capture_output=True, text=True, timeout=300)
    assert r.returncode == 0 and "bank: " not in r.stderr
    assert_same_bank(path, reference)


class _LosesItsWorkers(cf.ThreadPoolExecutor):
    """A pool whose workers are gone after `alive` rows (a lost node)."""

    def __init__(self, alive):
        super().__init__(2)
        self.alive = alive

    def submit(self, fn, *args):
        self.alive -= 1
        if self.alive >= 0:
            return super().submit(fn, *args)
        f = cf.Future()
        f.set_exception(cf.process.BrokenProcessPool("a worker died"))
        return f


def test_lost_workers_stop_the_bank_without_failing_rows(table, reference, tmp_path):
    """An executor that loses its workers stops the bank with a clear error;
    no row is marked failed for it, and the next run completes the bank."""
    path = str(tmp_path / "bank.h5")
    with _LosesItsWorkers(40) as ex, pytest.raises(orvalis.OrvalisError, match="run the same bank again"):
        orvalis.generate_bank(table, path, ex, progress="quiet", **SHARED)
    assert not os.path.exists(path)
    orvalis.generate_bank(table, path, progress="quiet", **SHARED)
    assert_same_bank(path, reference)


class _Jittery(cf.ThreadPoolExecutor):
    """A pool whose rows finish in a scrambled order (each waits a random
    moment first), and whose workers are gone after `alive` rows."""

    def __init__(self, alive=None):
        super().__init__(4)
        self.alive = alive
        self.rng = np.random.default_rng(3)

    def submit(self, fn, *args):
        if self.alive is not None:
            self.alive -= 1
            if self.alive < 0:
                f = cf.Future()
                f.set_exception(cf.BrokenExecutor("a worker died"))
                return f
        pause = float(self.rng.uniform(0.0, 0.03))
        return super().submit(lambda: (time.sleep(pause), fn(*args))[1])


def test_scrambled_rows_and_a_resume_write_the_file_in_row_order(table, tmp_path, monkeypatch):
    """The file is written while the rows arrive, in blocks of consecutive
    rows: rows that finish out of order (held in memory until the rows
    before them are in, or read back from the journal when too many wait),
    rows of an interrupted run read back from the journal and rows computed
    after the resume give the file of rows computed one after the other."""
    monkeypatch.setattr(orvalis.bank, "_BLOCK_BYTES", 96 << 10)  # a block every few rows
    monkeypatch.setattr(orvalis.bank, "_HELD_BYTES", 100 << 10)  # early rows wait in the journal
    t = {k: v[:40] for k, v in table.items()}  # rows 20 (fails) and 5-12 (eccentric, BHNS)
    reference = str(tmp_path / "serial.h5")
    orvalis.generate_bank(t, reference, "serial", progress="quiet", **SHARED)
    path = str(tmp_path / "bank.h5")
    with _Jittery(alive=23) as ex, pytest.raises(orvalis.OrvalisError, match="run the same bank again"):
        orvalis.generate_bank(t, path, ex, progress="quiet", **SHARED)
    assert not os.path.exists(path) and not os.path.exists(path + ".tmp")
    with _Jittery() as ex:
        orvalis.generate_bank(t, path, ex, progress="quiet", **SHARED)
    assert_same_bank(path, reference)
    with h5py.File(reference, "r") as f:  # several blocks were written
        assert f["offsets"][-1] * 32 > 4 * (96 << 10)


def _turns_table(n=12):
    return {"mass1": np.linspace(30.0, 34.0, n), "mass2": np.linspace(25.0, 28.0, n),
            "spin1z": np.r_[[0.1, 0.2, 1.3], np.full(n - 3, 0.3)]}


def test_native_threads_run_the_model_side_by_side_and_the_python_work_in_one(tmp_path, monkeypatch):
    """A time-domain bank on threads runs the model on the native threads
    of a RunPool, several runs at once, and every row's Python work in the
    calling thread; a row that fails is recorded, and the pool is closed."""
    import EOBRun_module
    from orvalis import _generate as g
    pools, most, python_threads = [], [], set()
    real_pool, real_modes = EOBRun_module.RunPool, g._td_modes

    class Pool:  # the real pool, noting how many runs it had under way at once
        def __init__(self, threads):
            self.pool = real_pool(threads)
            pools.append(self.pool)
            self.submit, self.collect = self.pool.submit, self.pool.collect

        def __enter__(self):
            return self

        def __exit__(self, *exc):
            most.append(self.pool.most_running())
            return self.pool.__exit__(*exc)

    pool = Pool

    def modes(*a):
        python_threads.add(threading.get_ident())
        time.sleep(0.002)  # the runs queued meanwhile start side by side
        return real_modes(*a)

    monkeypatch.setattr(EOBRun_module, "RunPool", pool)
    monkeypatch.setattr(g, "_td_modes", modes)
    path = str(tmp_path / "bank.h5")
    orvalis.generate_bank(_turns_table(), path, workers=4, progress="quiet", f_lower=20.0,
                          sample_rate=1024.0)
    with orvalis.open_bank(path) as b:
        assert list(b.failed) == [2] and "spin1z" in b.status[2]
    assert python_threads == {threading.get_ident()}
    assert len(pools) == 1 and most[0] >= 2
    with pytest.raises(RuntimeError, match="closed"):
        pools[0].most_running()


def test_threads_run_the_model_side_by_side_and_take_turns_around_it(tmp_path, monkeypatch):
    """On Python threads (an executor of the caller's, or a frequency-domain
    bank) the rows' Python work goes one thread at a time, while the
    model's runs go side by side: runs of different rows overlap in time,
    no two rows are ever in the Python work around them at once, and a row
    that fails leaves the turn free."""
    import EOBRun_module
    from orvalis import _generate as g
    real_model, real_modes = g._run_model, g._td_modes
    busy, most, calls = [0], [0], []
    count = threading.Lock()

    def model(d):
        t0 = time.perf_counter()
        try:
            return real_model(d)
        finally:
            with count:
                calls.append((t0, time.perf_counter()))

    def modes(*a):
        with count:
            busy[0] += 1
            most[0] = max(most[0], busy[0])
        time.sleep(0.02)  # long enough for a second thread to come in
        with count:
            busy[0] -= 1
        return real_modes(*a)

    monkeypatch.setattr(g, "_run_model", model)
    monkeypatch.setattr(g, "_td_modes", modes)
    path = str(tmp_path / "bank.h5")
    with cf.ThreadPoolExecutor(4) as ex:
        orvalis.generate_bank(_turns_table(), path, ex, progress="quiet", f_lower=20.0,
                              sample_rate=1024.0)
    with orvalis.open_bank(path) as b:
        assert list(b.failed) == [2] and "spin1z" in b.status[2]
    assert most[0] == 1
    # While one row's run goes on, the others' go on too (each takes longer
    # than the Python work of a row, which holds the turn).
    overlapping = max(sum(s < e0 and s0 < e for s, e in calls) for s0, e0 in calls)
    assert overlapping >= 2
    assert not EOBRun_module._turn_held()
    got = []

    def take():
        EOBRun_module._turn_acquire()
        EOBRun_module._turn_release()
        got.append(True)

    th = threading.Thread(target=take, daemon=True)
    th.start()
    th.join(10)
    assert got == [True]  # free again


def test_the_turn_counts_nested_holds_and_survives_a_fork():
    """The turn: nested holds of one thread count, a release without a hold
    is an error, and a child forked while another thread holds the turn
    gets one it can take (the holder does not exist in the child)."""
    import EOBRun_module as E
    E._turn_acquire()
    E._turn_acquire()
    E._turn_release()
    assert E._turn_held()
    E._turn_release()
    assert not E._turn_held()
    with pytest.raises(RuntimeError, match="does not hold the turn"):
        E._turn_release()
    held, done = threading.Event(), threading.Event()

    def holder():
        E._turn_acquire()
        held.set()
        done.wait(30)
        E._turn_release()

    th = threading.Thread(target=holder)
    th.start()
    try:
        assert held.wait(10)
        pid = os.fork()
        if pid == 0:  # the child: takes the turn, or hangs until killed
            E._turn_acquire()
            E._turn_release()
            os._exit(0)
        deadline = time.monotonic() + 20
        while True:
            wpid, status = os.waitpid(pid, os.WNOHANG)
            if wpid:
                break
            if time.monotonic() > deadline:
                os.kill(pid, signal.SIGKILL)
                os.waitpid(pid, 0)
                pytest.fail("the forked child could not take the turn")
            time.sleep(0.01)
        assert os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0
    finally:
        done.set()
        th.join()


def test_bad_banks_are_refused_before_any_work(table, reference, tmp_path):
    """Mistakes that concern every row stop the bank at once, with a clear
    message, and write nothing; an existing bank of another table is kept."""
    cases = [
        (dict(table={"mass1": [30.0], "mas2": [20.0]}), UnknownParameterError, "mass2"),
        (dict(table={"mass1": [30.0, 31.0], "mass2": [20.0]}), OrvalisParameterError, "differ in length"),
        (dict(spin1z=0.1, table={"mass1": [30.0], "mass2": [20.0], "spin1z": [0.2]}),
         OrvalisParameterError, "both a column"),
        (dict(sample_rat=1024.0), UnknownParameterError, "sample_rate"),
        (dict(delta_f=0.25), UnknownParameterError, "frequency domain"),
        (dict(return_dynamics=True), OrvalisParameterError, "no dynamics"),
        (dict(f_lower=None), OrvalisParameterError, "missing required keyword 'f_lower'"),
        (dict(domain="fd"), OrvalisParameterError, "delta_f"),
        (dict(delta_t=1 / 1024, sample_rate=1024.0), OrvalisParameterError, "not both"),
        (dict(executor="gpu"), OrvalisParameterError, "threads"),
    ]
    for over, exc, match in cases:
        kw = dict(table={"mass1": [30.0], "mass2": [20.0]}, path=str(tmp_path / "x.h5"), f_lower=40.0,
                  progress="quiet")
        kw.update(over)
        with pytest.raises(exc, match=match):
            orvalis.generate_bank(**kw)
        assert os.listdir(tmp_path) == []
    other = str(tmp_path / "other.h5")
    shutil.copy(reference, other)
    with pytest.raises(orvalis.OrvalisError, match="not this bank"):
        orvalis.generate_bank({"mass1": [30.0], "mass2": [20.0]}, other, f_lower=40.0, progress="quiet")
    assert _digest(other) == _digest(reference)


_MEMORY_SCRIPT = r"""
import resource, sys, numpy as np, orvalis
def peak():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
def bank(n, path):
    m = np.linspace(25.0, 35.0, n)
    orvalis.generate_bank({"mass1": m, "mass2": m}, path, workers=4, progress="quiet", f_lower=20.0,
                          sample_rate=8192.0, mode_array=[(2, 2), (3, 3), (4, 4)])
bank(40, sys.argv[1] + "/short.h5")
before = peak()
bank(400, sys.argv[1] + "/long.h5")
print(before, peak())
"""


@pytest.mark.skipif(bool(os.environ.get("ORVALIS_SANITIZED")),
                    reason="under AddressSanitizer the resident memory is its quarantine's")
def test_memory_does_not_grow_with_the_bank(tmp_path):
    """Ten times the rows (about 160 MB of waveforms) raise the peak
    resident memory by far less than the bank's size."""
    r = subprocess.run([sys.executable, "-c", _MEMORY_SCRIPT, str(tmp_path)], env=_env(),
                       capture_output=True, text=True, timeout=300)
    assert r.returncode == 0, r.stderr
    before, after = (int(x) for x in r.stdout.split())
    size = os.path.getsize(tmp_path / "long.h5")
    assert size > 100e6
    assert after - before < 0.25 * size, (before, after, size)


def test_readme_example_and_layout(tmp_path, monkeypatch):
    """The README's command runs as written, and its h5py-only reader gets
    row 3 exactly as open_bank does."""
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir)
    with open(os.path.join(root, "README.md"), encoding="utf-8") as f:
        readme = f.read()
    command = "python -m orvalis bank examples/bank_example.csv -o bank.h5 --f_lower 30 --sample_rate 2048"
    assert command in readme
    reader = readme.split("Without Orvalis:\n\n```python\n")[1].split("```")[0]
    os.symlink(os.path.join(root, "examples"), tmp_path / "examples")
    r = subprocess.run([sys.executable] + command.split()[1:], cwd=tmp_path, env=_env(),
                       capture_output=True, text=True, timeout=300)
    assert r.returncode == 0, r.stderr
    monkeypatch.chdir(tmp_path)
    scope = {}
    exec(reader, scope)
    with orvalis.open_bank(tmp_path / "bank.h5") as b:
        h = b[3]
        np.testing.assert_array_equal(scope["t"], h.times)
        np.testing.assert_array_equal(scope["hp"], h.hp)
        np.testing.assert_array_equal(scope["hc"], h.hc)
