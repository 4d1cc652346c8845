"""Waveform banks: a table of binaries computed in parallel into one HDF5 file.

    orvalis.generate_bank("table.csv", "bank.h5", f_lower=20.0, sample_rate=4096.0)
    b = orvalis.open_bank("bank.h5")
    len(b), b.params, b.status, b[7]      # b[7] is a TimeDomainWaveform

How a bank is written, and why:

- Every finished row is appended to a journal beside the bank,
  "<bank>.journal": a header line naming the bank (a fingerprint of the
  table, the shared settings, the domain and the package version), then one
  self-checking record per row (magic, row index, sample count, payload
  length, CRC-32 of the payload). Rows arrive in whatever order the workers
  finish them. The worker frames and checksums its rows; the process that
  writes hands each batch of them to a thread of its own, which writes it
  in one call at once and brings the journal to the disk every second (a
  killed process loses at most the few batches not yet written, a lost node
  at most the last second; those rows are computed again). The collecting
  thread never waits for the disk: a sync holds up every write on the file
  system while it commits, tens of milliseconds on a virtual disk.
- Running the same bank again reads the journal, drops a torn last record
  (a kill in the middle of a write) and computes only the rows it does not
  hold. A row that failed is a stored row: its error is part of the bank.
- While the rows are computed, the HDF5 file is written in row order into
  "<bank>.tmp", in blocks of consecutive rows (a row that arrives early
  waits in memory for the ones before it; a row of an earlier run is read
  back from the journal), and renamed over "<bank>" once the last row is
  in: the bank either does not exist or is complete. The blocks depend only
  on the rows' sizes, so its bytes depend only on the rows' results, not on
  the executor, the number of workers, the completion order or the
  interruptions on the way (the file is begun anew on every run).
- Rows travel to other processes in batches (one message each way, the
  shared settings once) of up to _BATCH rows and about _BATCH_BYTES of
  waveforms, smaller towards the end; threads take one row at a time, and
  turns at the Python work around the model's run (time domain). At
  most max(4, 2 * batch) * workers rows are in flight, so memory does not
  grow with the size of the bank.

File layout (n rows, N = total samples of the rows that succeeded; a reader
without Orvalis needs only h5py or any HDF5 library):

    attrs        format = "orvalis-bank", format_version, orvalis_version,
                 domain ("td"/"fd"), n_rows, n_failed, columns, modes,
                 settings (JSON: the shared keywords), conventions (JSON),
                 fingerprint
    params       (n,) compound: the table's columns (float64, bool, or
                 UTF-8 strings for option names)
    status       (n,) int8: 0 ok, 1 failed
    error_type   (n,) str: exception class of a failed row, "" if ok
    error        (n,) str: its message, "" if ok
    metadata     (n,) str: JSON of the row's result metadata (without the
                 version and conventions, which are attributes)
    epoch        (n,) float64 [s]: time of the first sample (NaN if failed)
    step         (n,) float64: delta_t [s] (td) or delta_f [Hz] (fd; NaN
                 when the bank uses one frequency array, `frequencies`)
    offsets      (n + 1,) int64: row i holds samples offsets[i]:offsets[i+1]
    hp, hc       (N,) float64 (td) or complex128 (fd, strain/Hz), chunked
    modes/L_M    (N,) complex128 per multipole (l, m), m > 0 (td: h_lm(t);
                 fd: the transform of conj(h_lm)), unless stored without
    frequencies  (only with a shared frequency array) the frequencies [Hz]

Row i's time axis is epoch[i] + step[i] * arange(len); its frequency axis
step[i] * arange(len), or `frequencies`. Complex numbers are HDF5 compounds
with fields "r" and "i" (h5py and NumPy read them as complex128).
"""

import collections
import concurrent.futures as cf
import csv
import hashlib
import json
import math
import numbers
import os
import queue
import struct
import sys
import threading
import time
import warnings
import zlib
from collections.abc import Mapping

import numpy as np

import EOBRun_module

try:
    import fcntl
except ImportError:  # no advisory locks on this system
    fcntl = None

from . import _params
from ._errors import (OrvalisError, OrvalisParameterError, OrvalisRunError, OrvalisWarning,
                      UnknownParameterError)
from ._generate import _model_error, _python_turn, _td_steps, _turn_given_up, generate_fd, generate_td
from ._result import FrequencyDomainWaveform, TimeDomainWaveform, conventions
from ._version import __version__

FORMAT = "orvalis-bank"
FORMAT_VERSION = 1
EXECUTORS = ("threads", "processes", "dask", "mpi", "serial")

# Journal framing: magic, row, samples, payload bytes, CRC-32 of the payload.
_FRAME = struct.Struct("<4sqqqI")
_MAGIC = b"ORVR"
# The journal reaches the disk at least this often [s].
_SYNC_INTERVAL = 1.0
# Batches of rows handed to the journal's thread and not yet written, at most.
_IO_QUEUE = 16
# Rows in flight per worker: enough to hide the round trip of a remote
# worker (Dask, MPI), few enough to bound the memory; at least two batches.
_IN_FLIGHT = 4
# Rows per task to another process: at most _BATCH, and of at most about
# _BATCH_BYTES of waveforms (the largest row so far sets it), and about
# remaining / (_GUIDED * workers) towards the end.
_BATCH = 16
_BATCH_BYTES = 2 << 20
_GUIDED = 4
# Buffers per write system call (the system's least IOV_MAX).
_IOV_MAX = 1024
# Rows are written into the bank in blocks of about this many bytes.
_BLOCK_BYTES = 8 << 20
# Rows that arrive before the rows ahead of them wait in memory up to this
# many bytes, beyond it in the journal only (a slow row does not make the
# memory grow).
_HELD_BYTES = 64 << 20


# ---------------------------------------------------------------------------
# The table
# ---------------------------------------------------------------------------

def _domain_names(domain):
    return [k.name for k in _params.KEYWORDS if k.domain in ("both", domain)]


def _check_name(name, domain, where):
    names = _domain_names(domain)
    if name in names:
        return
    if name in _params.BY_NAME:
        raise UnknownParameterError(f"{where} {name!r} applies only to the "
                                    f"{'frequency' if domain == 'td' else 'time'} domain", name, None)
    hint = _params._closest(name, names)
    msg = f"{where}: unknown keyword {name!r}" + (f"; did you mean {hint!r}?" if hint else "")
    raise UnknownParameterError(msg, name, hint)


def _column_array(name, values):
    a = np.asarray(values)
    if a.ndim != 1:
        raise OrvalisParameterError(f"column {name!r}: expected one value per row, got shape {a.shape}")
    if a.dtype.kind == "b":
        return a.astype(bool)
    if a.dtype.kind in "iuf":
        return a.astype(np.float64)
    if a.dtype.kind == "O" and all(isinstance(v, numbers.Real) and not isinstance(v, (bool, np.bool_))
                                   for v in a.tolist()):
        return a.astype(np.float64)
    if a.dtype.kind in "SUO":
        try:
            return np.array([v.decode() if isinstance(v, bytes) else str(v) for v in a.tolist()],
                            dtype=str if len(a) else "U1")
        except UnicodeDecodeError:
            raise OrvalisParameterError(f"column {name!r}: not UTF-8 text") from None
    raise OrvalisParameterError(f"column {name!r}: unsupported type {a.dtype}")


def _read_csv(path):
    with open(path, newline="", encoding="utf-8") as f:
        lines = [ln for ln in f if ln.strip() and not ln.lstrip().startswith("#")]
    rows = list(csv.reader(lines, skipinitialspace=True))
    if not rows:
        raise OrvalisParameterError(f"{path}: no header line")
    header = [h.strip() for h in rows[0]]
    if len(set(header)) != len(header) or "" in header:
        raise OrvalisParameterError(f"{path}: the header names each column once: {header}")
    cols = {h: [] for h in header}
    for n, r in enumerate(rows[1:], start=1):
        if len(r) != len(header):
            raise OrvalisParameterError(f"{path}: row {n - 1} has {len(r)} cells, the header {len(header)}")
        for h, v in zip(header, r):
            v = v.strip()
            if v == "":
                raise OrvalisParameterError(f"{path}: row {n - 1}, column {h!r} is empty")
            cols[h].append(v)
    out = {}
    for h, vals in cols.items():
        try:
            out[h] = np.array([float(v) for v in vals], dtype=np.float64)
        except ValueError:
            low = {v.lower() for v in vals}
            if low <= {"true", "false"}:
                out[h] = np.array([v.lower() == "true" for v in vals], dtype=bool)
            else:
                out[h] = np.array(vals, dtype=str)
    return out


def _read_hdf5(source):
    import h5py
    path, _, name = str(source).partition(":")
    with h5py.File(path, "r") as f:
        if not name:
            if "params" in f:
                name = "params"
            else:
                sets = [k for k in f if isinstance(f[k], h5py.Dataset)]
                if len(sets) != 1:
                    raise OrvalisParameterError(f"{path}: name the table's dataset as {path}:NAME "
                                                f"(datasets: {sets})")
                name = sets[0]
        return _table_columns(f[name])


def _table_columns(table):
    """The table as {column: 1-d array}, in the table's column order."""
    try:
        import h5py
        h5 = (h5py.Dataset, h5py.Group)
    except ImportError:
        h5 = ()
    if isinstance(table, (str, os.PathLike)):
        path = os.fspath(table)
        if path.lower().partition(":")[0].endswith((".h5", ".hdf5", ".hdf")):
            return _read_hdf5(path)
        cols = _read_csv(path)
    elif h5 and isinstance(table, h5[1]):
        cols = {k: table[k][()] for k in table}
    elif h5 and isinstance(table, h5[0]):
        a = table[()]
        if a.dtype.names is None:
            raise OrvalisParameterError("an HDF5 table must be a compound dataset (one field per column)")
        cols = {k: a[k] for k in a.dtype.names}
    elif isinstance(table, np.ndarray) and table.dtype.names is not None:
        cols = {k: table[k] for k in table.dtype.names}
    elif isinstance(table, Mapping):
        cols = dict(table)
    elif hasattr(table, "columns") and hasattr(table, "__getitem__"):  # a pandas DataFrame
        cols = {k: np.asarray(table[k]) for k in table.columns}
    else:
        raise TypeError("table: expected a NumPy structured array, a mapping of columns, a CSV "
                        f"file or an HDF5 dataset, got {type(table).__name__}")
    cols = {str(k): _column_array(str(k), v) for k, v in cols.items()}
    lengths = {len(v) for v in cols.values()}
    if not cols:
        raise OrvalisParameterError("the table has no columns")
    if len(lengths) != 1:
        raise OrvalisParameterError(f"the table's columns differ in length: "
                                    f"{ {k: len(v) for k, v in cols.items()} }")
    return cols


def _row_kw(cols, i):
    kw = {}
    for k, a in cols.items():
        v = a[i]
        kw[k] = bool(v) if a.dtype.kind == "b" else float(v) if a.dtype.kind == "f" else str(v)
    return kw


def _check_shared(shared, cols, domain):
    """Checks the shared settings and the columns' names; returns the
    settings in one normal form (the same bank whether f_lower came as 40 or
    40.0), for the file's attributes and the bank's fingerprint."""
    normal = {}
    for name, value in sorted(shared.items()):
        _check_name(name, domain, "shared setting")
        if name in cols:
            raise OrvalisParameterError(f"{name!r} is both a column of the table and a shared setting")
        kind = _params.BY_NAME[name].kind
        v = _params._CONVERT[kind](name, value)
        if kind == "option":
            v = value
        elif kind == "modes":
            v = [list(lm) for lm in v]
        elif kind == "array":
            v = "dataset /frequencies"
        normal[name] = v
    for name, a in cols.items():
        _check_name(name, domain, "column")
        kind = _params.BY_NAME[name].kind
        if kind not in ("real", "bool", "option"):
            raise OrvalisParameterError(f"column {name!r}: {kind} values cannot be a column; give "
                                        "it as a shared setting")
    if shared.get("return_dynamics") or "return_dynamics" in cols:
        raise OrvalisParameterError("return_dynamics: a bank stores no dynamics")
    # What every row would lack: refused here rather than recorded n times.
    given = set(cols) | set(shared)
    for k in _params.KEYWORDS:
        if k.default is _params.REQUIRED and k.name not in given and not (
                k.name == "f_lower" and "hyperbolic_r0" in given):
            raise OrvalisParameterError(f"missing required keyword {k.name!r} ({k.doc}, {k.unit}): "
                                        "give it as a column or a shared setting")
    if domain == "fd" and not given & {"delta_f", "frequencies"}:
        raise OrvalisParameterError("a frequency-domain bank needs delta_f or frequencies")
    for pair in (("delta_t", "sample_rate"), ("delta_f", "frequencies")):
        if set(pair) <= given:
            raise OrvalisParameterError(f"give {pair[0]} or {pair[1]}, not both")
    return normal


def _fingerprint(cols, settings_json, domain, store_modes, freqs):
    h = hashlib.sha256()
    h.update(f"{FORMAT} {FORMAT_VERSION} {__version__} {domain} {int(store_modes)}\n".encode())
    h.update(settings_json.encode())
    for k, a in cols.items():
        h.update(f"\n{k} {a.dtype.str} {len(a)}\n".encode())
        h.update(np.ascontiguousarray(a).tobytes())
    if freqs is not None:
        h.update(np.ascontiguousarray(freqs, dtype=np.float64).tobytes())
    return h.hexdigest()


# ---------------------------------------------------------------------------
# One row (runs on a worker)
# ---------------------------------------------------------------------------

_local = threading.local()
_hook_lock = threading.Lock()
_ALWAYS = ("always", None, OrvalisWarning, None, 0)


def _show_warning(message, category, filename, lineno, file=None, line=None):
    rows = getattr(_local, "warnings", None)
    if rows is not None and issubclass(category, OrvalisWarning):
        rows.append(str(message))
        return
    _show_warning.original(message, category, filename, lineno, file, line)


def _capture_warnings():
    # A row's warnings go into its metadata: the hook below sends them to
    # the list of the thread computing the row (warnings.catch_warnings is
    # process-wide, not per thread). "always" keeps a repeated message from
    # being swallowed after its first row. Re-installed whenever something
    # (a test harness) restored the previous hooks.
    with _hook_lock:
        if warnings.showwarning is not _show_warning:
            _show_warning.original = warnings.showwarning
            warnings.showwarning = _show_warning
        if not warnings.filters or warnings.filters[0] != _ALWAYS:
            warnings.filters.insert(0, _ALWAYS)
            warnings._filters_mutated()


def _run_row(row, kw, domain, store_modes):
    """Computes one row: (row, record, journal record). Every exception of
    the row becomes its recorded error, so that a failed row never stops the
    bank; an exception escaping from here is the executor's own (a lost
    worker). A time-domain row does all its Python work in the thread's turn
    (see _generate._python_turn)."""
    if domain == "td":
        with _python_turn():
            return _row(row, kw, domain, store_modes)
    return _row(row, kw, domain, store_modes)


def _row(row, kw, domain, store_modes):
    _capture_warnings()
    _local.warnings = caught = []
    try:
        h = generate_td(**kw) if domain == "td" else generate_fd(**kw)
    except Exception as e:  # noqa: BLE001 - recorded with its type
        return _failed_row(row, e)
    finally:
        _local.warnings = None
    return _finished_row(row, h, caught, store_modes)


def _failed_row(row, e):
    rec = {"status": 1, "error_type": type(e).__name__, "error": str(e) or repr(e),
           "metadata": "", "epoch": math.nan, "step": math.nan, "arrays": []}
    return row, rec, _frame(row, rec)


def _finished_row(row, h, caught, store_modes):
    meta = {k: v for k, v in h.metadata.items() if k not in ("version", "conventions")}
    if caught:
        meta["warnings"] = caught
    arrays = [("hp", h.hp), ("hc", h.hc)]
    if store_modes:
        arrays += [(f"{l}_{m}", h.modes[(l, m)]) for (l, m) in sorted(h.modes)]
    arrays = [(name, np.ascontiguousarray(a)) for name, a in arrays]
    step = h._step if h._step is not None else math.nan
    rec = {"status": 0, "error_type": "", "error": "", "metadata": json.dumps(meta),
           "epoch": h.epoch, "step": float(step), "arrays": arrays}
    return row, rec, _frame(row, rec)


class _RowSteps:
    """A time-domain row whose model runs go elsewhere: generate_td as a
    generator (_td_steps), stepped with the row's warnings caught, ending in
    the row's (row, record, journal record)."""

    def __init__(self, row, kw, store_modes):
        self.row, self.store_modes = row, store_modes
        self.caught = []
        self.steps = _td_steps(kw)

    def step(self, result=None, error=None):
        """The next dictionary to run, or None once the row is done (then
        self.done holds its records)."""
        _capture_warnings()
        _local.warnings = self.caught
        try:
            d = self.steps.throw(error) if error is not None else self.steps.send(result)
        except StopIteration as stop:
            self.done = _finished_row(self.row, stop.value, self.caught, self.store_modes)
            return None
        except Exception as e:  # noqa: BLE001 - recorded with its type
            self.done = _failed_row(self.row, e)
            return None
        finally:
            _local.warnings = None
        return d


def _run_rows(task):
    """Computes a batch of rows: one message back per batch, each row with
    its journal record already framed and checksummed, so that the process
    that writes only copies bytes."""
    rows, kws, shared, domain, store_modes = task
    return [_run_row(row, {**shared, **kw}, domain, store_modes) for row, kw in zip(rows, kws)]


def _frame(row, rec):
    """The row's journal record as a list of buffers: frame (magic, row,
    samples, payload bytes, CRC-32 of the payload), then the payload: the
    JSON head's length and the head, then the arrays' bytes."""
    arrays = rec["arrays"]
    head = json.dumps({k: rec[k] for k in ("status", "error_type", "error", "metadata", "epoch",
                                            "step")}
                      | {"arrays": [[name, a.dtype.str, len(a)] for name, a in arrays]}).encode()
    head = struct.pack("<I", len(head)) + head
    crc = zlib.crc32(head)
    length = len(head)
    for _, a in arrays:
        crc = zlib.crc32(a, crc)
        length += a.nbytes
    samples = len(arrays[0][1]) if arrays else 0
    return [_FRAME.pack(_MAGIC, row, samples, length, crc) + head] + [a for _, a in arrays]


# ---------------------------------------------------------------------------
# The journal
# ---------------------------------------------------------------------------

def _write_all(fd, bufs, offset=None):
    """Writes the buffers at fd's position, or at `offset`, with as few
    system calls as the system allows (a short write continues where it
    stopped)."""
    views = [memoryview(b).cast("B") for b in bufs]
    if offset is not None and not hasattr(os, "pwritev"):
        os.lseek(fd, offset, os.SEEK_SET)
        offset = None
    while views:
        if offset is not None:
            done = os.pwritev(fd, views[:_IOV_MAX], offset)
            offset += done
        else:
            done = os.writev(fd, views[:_IOV_MAX]) if hasattr(os, "writev") else os.write(fd, views[0])
        while views and done >= len(views[0]):
            done -= len(views[0])
            views.pop(0)
        if views and done:
            views[0] = views[0][done:]


def _read_at(fd, n, offset):
    if hasattr(os, "pread"):
        return os.pread(fd, n, offset)
    os.lseek(fd, offset, os.SEEK_SET)  # the next append seeks back to the end
    return os.read(fd, n)


class _JournalIO:
    """The journal's writes and syncs, in a thread of their own: the thread
    collecting results hands each batch over and goes on (a sync, and every
    write on the file system while it commits, can take tens of
    milliseconds). Writes go in the order handed over; the file reaches the
    disk at least every _SYNC_INTERVAL while there is something new. At
    most _IO_QUEUE batches wait: a disk slower than the rows holds the
    collecting thread back instead of the memory growing."""

    def __init__(self, fd, written):
        self.fd = fd
        self.written = written  # everything before this offset is written
        self.error = None
        self.queue = queue.Queue(_IO_QUEUE)
        self.cond = threading.Condition()
        self.thread = threading.Thread(target=self._run, name="orvalis-bank-journal", daemon=True)
        self.thread.start()

    def _run(self):
        synced = True
        deadline = time.monotonic() + _SYNC_INTERVAL
        while True:
            try:
                item = self.queue.get(timeout=max(0.0, deadline - time.monotonic()))
            except queue.Empty:
                item = ()
            try:
                if item is None:  # closing: everything handed over is written
                    os.fsync(self.fd)
                    return
                if item:
                    offset, bufs = item
                    _write_all(self.fd, bufs, offset)
                    synced = False
                    with self.cond:
                        self.written = offset + sum(memoryview(b).nbytes for b in bufs)
                        self.cond.notify_all()
                if time.monotonic() >= deadline:
                    if not synced:
                        os.fsync(self.fd)
                        synced = True
                    deadline = time.monotonic() + _SYNC_INTERVAL
            except OSError as e:  # the disk failed: reported to the collecting thread
                with self.cond:
                    self.error = e
                    self.cond.notify_all()
                self._drain()
                return

    def _drain(self):
        # After a failure: takes what is handed over, writes nothing, until
        # the closing sentinel.
        while self.queue.get() is not None:
            pass

    def check(self):
        if self.error is not None:
            raise self.error

    def put(self, offset, bufs):
        self.check()
        self.queue.put((offset, bufs))

    def wait_written(self, end):
        """Returns once everything before `end` is written."""
        with self.cond:
            while self.written < end and self.error is None:
                self.cond.wait()
        self.check()

    def close(self):
        self.queue.put(None)
        self.thread.join()
        self.check()


class _Journal:
    """Append-only record of finished rows (see the module's docstring)."""

    def __init__(self, path, fingerprint, n, overwrite):
        self.path = path
        self.n = n
        self.where = np.full(n, -1, np.int64)  # offset of each row's frame
        self.samples = np.zeros(n, np.int64)
        self.failed = np.zeros(n, bool)
        self.fd = os.open(path, os.O_RDWR | os.O_CREAT | getattr(os, "O_BINARY", 0), 0o644)
        try:
            if fcntl is not None:
                fcntl.flock(self.fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            os.close(self.fd)
            raise OrvalisError(f"{path}: another process is writing this bank") from None
        header = (json.dumps({"format": FORMAT + "-journal", "fingerprint": fingerprint,
                              "n_rows": n}) + "\n").encode()
        first = _read_at(self.fd, len(header) + 1, 0)
        first = first[:first.find(b"\n") + 1] if b"\n" in first else b""
        if first and first != header:
            if not overwrite:
                os.close(self.fd)
                raise OrvalisError(f"{path} belongs to another bank (a different table, settings or "
                                   "package version); remove it, or overwrite, to start again")
            first = b""
        if not first:  # empty, killed while writing the header, or overwritten
            os.ftruncate(self.fd, 0)
            os.lseek(self.fd, 0, os.SEEK_SET)
            _write_all(self.fd, [header])
            os.fsync(self.fd)
            self.end = len(header)
        else:
            self.end = self._scan(len(header))
        self.ends = np.zeros(n, np.int64)  # end of each row's record
        self.io = _JournalIO(self.fd, self.end)

    def _scan(self, good):
        with open(self.path, "rb", buffering=1 << 20) as f:
            f.seek(good)
            while True:
                frame = f.read(_FRAME.size)
                if len(frame) < _FRAME.size:
                    break
                magic, row, samples, length, crc = _FRAME.unpack(frame)
                if magic != _MAGIC or not 0 <= row < self.n or length < 0:
                    break
                payload = f.read(length)
                if len(payload) < length or zlib.crc32(payload) != crc:
                    break
                self.where[row] = good
                self.samples[row] = samples
                hl = struct.unpack("<I", payload[:4])[0]
                self.failed[row] = json.loads(payload[4:4 + hl])["status"] != 0
                good = f.tell()
        # A torn record at the end (killed while writing) is dropped.
        os.ftruncate(self.fd, good)
        os.lseek(self.fd, good, os.SEEK_SET)
        return good

    def append(self, results):
        """Appends the framed rows [(row, record, buffers)]: handed to the
        journal's thread, which writes them in one call at once and brings
        them to the disk within _SYNC_INTERVAL."""
        bufs = []
        where = self.end
        for row, rec, parts in results:
            self.where[row] = where
            self.samples[row] = len(rec["arrays"][0][1]) if rec["arrays"] else 0
            self.failed[row] = rec["status"] != 0
            bufs += parts
            where += sum(memoryview(p).nbytes for p in parts)
            self.ends[row] = where
        if bufs:
            self.io.put(self.end, bufs)
        self.end = where

    def read(self, row):
        self.io.wait_written(int(self.ends[row]))
        frame = _read_at(self.fd, _FRAME.size, int(self.where[row]))
        _, r, _, length, crc = _FRAME.unpack(frame)
        payload = _read_at(self.fd, length, int(self.where[row]) + _FRAME.size)
        if r != row or len(payload) != length or zlib.crc32(payload) != crc:
            raise OrvalisError(f"{self.path}: the record of row {row} is damaged; remove the journal "
                               "to compute the bank again")
        hl = struct.unpack("<I", payload[:4])[0]
        head = json.loads(payload[4:4 + hl])
        pos = 4 + hl
        arrays = []
        for name, dtype, count in head["arrays"]:
            dt = np.dtype(dtype)
            arrays.append((name, np.frombuffer(payload, dt, count, pos)))
            pos += dt.itemsize * count
        head["arrays"] = arrays
        return head

    def close(self, remove=False):
        """Writes what was handed over and brings it to the disk (raising
        the disk's error, if any), then closes (and removes) the journal."""
        if self.fd < 0:
            return
        try:
            self.io.close()
        except BaseException:
            os.close(self.fd)
            self.fd = -1
            raise
        if remove:
            os.unlink(self.path)
        os.close(self.fd)
        self.fd = -1


# ---------------------------------------------------------------------------
# The HDF5 file
# ---------------------------------------------------------------------------

def _params_dataset(cols):
    fields = []
    for k, a in cols.items():
        if a.dtype.kind == "U":
            width = max([len(v.encode()) for v in a.tolist()] + [1])
            fields.append((k, f"S{width}"))
        else:
            fields.append((k, a.dtype))
    out = np.zeros(len(next(iter(cols.values()))), dtype=fields)
    for k, a in cols.items():
        out[k] = np.char.encode(a, "utf-8") if a.dtype.kind == "U" else a
    return out


class _BankWriter:
    """Writes the HDF5 bank into path + ".tmp" while the rows are computed,
    in row order (`add` takes row after row) and in blocks of consecutive
    rows of about _BLOCK_BYTES, and renames it over path once complete
    (`finish`). The blocks depend only on the rows' sizes, so the sequence
    of writes, and with it every byte of the file, depends only on the rows'
    results."""

    def __init__(self, path, cols, attrs, domain, mode_names, freqs, n):
        import h5py
        self.path, self.tmp, self.n = path, path + ".tmp", n
        if os.path.exists(self.tmp):
            os.unlink(self.tmp)
        self.f = h5py.File(self.tmp, "w", libver="earliest")
        try:
            f = self.f
            for k, v in attrs.items():
                f.attrs[k] = v
            f.create_dataset("params", data=_params_dataset(cols))
            text = h5py.string_dtype("utf-8")
            self.ds = {"status": f.create_dataset("status", (n,), np.int8),
                       "error_type": f.create_dataset("error_type", (n,), text),
                       "error": f.create_dataset("error", (n,), text),
                       "metadata": f.create_dataset("metadata", (n,), text),
                       "epoch": f.create_dataset("epoch", (n,), np.float64),
                       "step": f.create_dataset("step", (n,), np.float64)}
            if freqs is not None:
                f.create_dataset("frequencies", data=freqs)
            wave = np.dtype(np.float64 if domain == "td" else np.complex128)
            self.wave_kinds = [("hp", wave), ("hc", wave)] + \
                [(f"modes/{name}", np.dtype(np.complex128)) for name in (mode_names or [])]
            self.store_modes = mode_names is not None
            self.per_sample = sum(dt.itemsize for _, dt in self.wave_kinds)
            self.waves = None  # created with the first block, which sets their chunks
            self.offsets = np.zeros(n + 1, np.int64)
            self.failed = 0
            self.next = 0
            self.block, self.block_samples = [], 0
        except BaseException:
            self.abort()
            raise

    def add(self, rec):
        """Takes the record of row self.next."""
        samples = len(rec["arrays"][0][1]) if rec["arrays"] else 0
        if self.block and ((self.block_samples + samples) * self.per_sample >= _BLOCK_BYTES
                           or len(self.block) >= 4096):
            self._flush()
        self.offsets[self.next + 1] = self.offsets[self.next] + samples
        self.failed += rec["status"] != 0
        self.block.append(rec)
        self.block_samples += samples
        self.next += 1

    def _flush(self):
        j = self.next
        i = j - len(self.block)
        recs = self.block
        if recs:
            for key, d in self.ds.items():
                d[i:j] = np.array([rec[key] for rec in recs],
                                  dtype=object if d.dtype.kind == "O" else d.dtype)
        a, b = int(self.offsets[i]), int(self.offsets[j])
        if self.waves is None:
            # Chunks of at most 64 Ki samples, fewer when the first block
            # (for a small bank: all of it) holds fewer.
            chunk = 1 << max(10, min(16, (b - a - 1).bit_length()))
            if self.store_modes:
                self.f.create_group("modes")
            self.waves = {name: self.f.create_dataset(name, (0,), dt, maxshape=(None,), chunks=(chunk,))
                          for name, dt in self.wave_kinds}
        if b > a:
            for name, d in self.waves.items():
                key = name.rpartition("/")[2]
                d.resize((b,))
                d[a:b] = np.concatenate([dict(rec["arrays"])[key] for rec in recs if rec["status"] == 0])
        self.block, self.block_samples = [], 0

    def finish(self):
        """Writes the last block and the offsets, brings the file to the
        disk and renames it over path: the bank appears complete or not at
        all."""
        assert self.next == self.n
        try:
            self._flush()
            self.f.create_dataset("offsets", data=self.offsets)
            self.f.attrs["n_failed"] = int(self.failed)
            self.f.flush()
            self.f.close()
            with open(self.tmp, "rb+") as fh:
                os.fsync(fh.fileno())
            os.replace(self.tmp, self.path)
            dfd = os.open(os.path.dirname(os.path.abspath(self.path)), os.O_RDONLY)
            try:
                os.fsync(dfd)
            finally:
                os.close(dfd)
        except BaseException:
            self.abort()
            raise

    def abort(self):
        if self.f.id.valid:
            self.f.close()
        if os.path.exists(self.tmp):
            os.unlink(self.tmp)


def _existing_fingerprint(path):
    import h5py
    try:
        with h5py.File(path, "r") as f:
            return str(f.attrs.get("fingerprint", ""))
    except OSError:
        return None


# ---------------------------------------------------------------------------
# Progress
# ---------------------------------------------------------------------------

class _Progress:
    """A tqdm bar on a terminal; elsewhere a line every `log_every` rows with
    the rate and the time left; nothing when quiet."""

    def __init__(self, total, initial, mode, log_every, stream=None):
        self.stream = stream or sys.stderr
        self.total, self.done, self.start_done = total, initial, initial
        self.failed = 0
        self.t0 = time.monotonic()
        self.bar = None
        if mode == "auto":
            mode = "bar" if getattr(self.stream, "isatty", lambda: False)() else "log"
        self.mode = mode
        self.log_every = log_every or max(1, min(1000, total // 20))
        if mode == "bar":
            try:
                from tqdm import tqdm
                self.bar = tqdm(total=total, initial=initial, unit="wf", file=self.stream,
                                dynamic_ncols=True, desc="bank")
            except ImportError:
                self.mode = "log"

    def update(self, failed):
        self.done += 1
        self.failed += failed
        if self.bar is not None:
            self.bar.update(1)
            if failed:
                self.bar.set_postfix(failed=self.failed, refresh=False)
        elif self.mode == "log" and ((self.done - self.start_done) % self.log_every == 0
                                     or self.done == self.total):
            self.stream.write(self.line() + "\n")
            self.stream.flush()

    def line(self):
        dt = time.monotonic() - self.t0
        rate = (self.done - self.start_done) / dt if dt > 0 else 0.0
        left = (self.total - self.done) / rate if rate > 0 else math.inf
        eta = "?" if not math.isfinite(left) else \
            f"{int(left // 3600)}:{int(left % 3600 // 60):02d}:{int(left % 60):02d}"
        return (f"bank: {self.done}/{self.total} rows ({self.failed} failed this run), "
                f"{rate:.1f} rows/s, {eta} left")

    def close(self):
        if self.bar is not None:
            self.bar.close()


# ---------------------------------------------------------------------------
# Executors
# ---------------------------------------------------------------------------

class _Serial(cf.Executor):
    """Computes each row at submission, in the calling thread."""

    def submit(self, fn, *args, **kwargs):
        fut = cf.Future()
        try:
            fut.set_result(fn(*args, **kwargs))
        except BaseException as e:  # noqa: BLE001
            fut.set_exception(e)
        return fut


def mpi_world_size():
    """Number of ranks this process was started among by mpirun/mpiexec
    (1 when it was not), read from the launcher's environment without
    initialising MPI."""
    for var in ("OMPI_COMM_WORLD_SIZE", "PMI_SIZE"):  # OpenMPI; MPICH, Intel MPI, Slurm
        v = os.environ.get(var)
        if v and v.isdigit():
            return int(v)
    return 1


def _is_dask_client(obj):
    return type(obj).__module__.startswith("distributed") and hasattr(obj, "get_executor")


class _Pool:
    """The executor of a bank as a context: (executor, workers), or
    (None, 0) on the MPI ranks that only compute."""

    def __init__(self, executor, workers, domain="td"):
        self.choice, self.workers, self.domain = executor, workers, domain
        self.owned = []

    def __enter__(self):
        choice, workers = self.choice, self.workers
        if choice is None:
            choice = "mpi" if mpi_world_size() > 1 else "threads"
        if isinstance(choice, str):
            if choice not in EXECUTORS:
                raise OrvalisParameterError(f"executor: unknown value {choice!r}; allowed: "
                                            f"{', '.join(EXECUTORS)}, or an executor object")
            n = workers or os.cpu_count() or 1
            if choice == "serial":
                return _Serial(), 1
            if choice == "threads" and self.domain == "td":
                return _NativeThreads(n), n
            if choice == "threads":
                ex = cf.ThreadPoolExecutor(n, thread_name_prefix="orvalis-bank")
                self.owned.append(ex)
                return ex, n
            if choice == "processes":
                import multiprocessing
                ctx = multiprocessing.get_context("forkserver")
                # The workers fork from a server that has imported the
                # package (and NumPy) once, instead of each importing it
                # before its first row (no effect once the server runs).
                ctx.set_forkserver_preload(["orvalis.bank"])
                ex = cf.ProcessPoolExecutor(n, mp_context=ctx)
                self.owned.append(ex)
                return ex, n
            if choice == "dask":
                from distributed import Client, LocalCluster
                cluster = LocalCluster(n_workers=n, threads_per_worker=1, dashboard_address=None)
                client = Client(cluster)
                self.owned += [cluster, client]
                return client.get_executor(pure=False), n
            from mpi4py import MPI
            from mpi4py.futures import MPICommExecutor, MPIPoolExecutor
            comm = MPI.COMM_WORLD
            if comm.Get_size() > 1:
                # Rank 0 hands out rows and writes; the other ranks compute
                # until it shuts the pool down.
                self.comm_ctx = MPICommExecutor(comm, root=0)
                ex = self.comm_ctx.__enter__()
                return (ex, comm.Get_size() - 1) if ex is not None else (None, 0)
            ex = MPIPoolExecutor(max_workers=n)
            self.owned.append(ex)
            return ex, n
        if _is_dask_client(choice):
            n = workers or max(1, sum(choice.nthreads().values()))
            return choice.get_executor(pure=False), n
        if isinstance(choice, cf.Executor) or hasattr(choice, "submit"):
            n = workers or getattr(choice, "_max_workers", None) or os.cpu_count() or 1
            return choice, n
        raise TypeError(f"executor: expected one of {EXECUTORS}, a concurrent.futures executor or a "
                        f"dask distributed.Client, got {type(choice).__name__}")

    def __exit__(self, *exc):
        for obj in reversed(self.owned):
            if isinstance(obj, cf.Executor):
                obj.shutdown(wait=exc[0] is None, cancel_futures=True)
            else:
                obj.close()
        if hasattr(self, "comm_ctx"):
            self.comm_ctx.__exit__(*exc)
        return False


def _batch_size(executor, workers, remaining, row_bytes):
    """Rows per task. Threads share the memory: a row per task. Elsewhere
    each task is a message to another process (or machine) and back, whose
    cost is paid once per batch: as many rows as _BATCH_BYTES holds (one
    row until the first has come back), fewer towards the end of the bank
    (guided scheduling), so that the workers finish together."""
    if isinstance(executor, (cf.ThreadPoolExecutor, _Serial)) or row_bytes is None:
        return 1
    return max(1, min(_BATCH, _BATCH_BYTES // max(row_bytes, 1), -(-remaining // (_GUIDED * workers))))


def _wait(finished):
    """The futures that are done: waits for the first outside the turn (the
    collecting thread holds it otherwise, see _compute), then takes every
    other that has finished meanwhile. `finished` is the queue the futures'
    done-callbacks feed: the wait costs the same however many are in
    flight."""
    with _turn_given_up():
        done = [finished.get()]
    while True:
        try:
            done.append(finished.get_nowait())
        except queue.Empty:
            return done


def _compute(executor, workers, todo, make_task, journal, writer, progress):
    """Runs the rows `todo` with a bounded number of rows in flight,
    appending each batch of results to the journal as it completes and
    handing the rows, in row order, to the HDF5 writer. The collecting
    thread works in the turn of the threads computing rows, so that it does
    not take the interpreter lock from the one whose turn it is."""
    with _python_turn():
        _collect(executor, workers, todo, make_task, journal, writer, progress)


class _Store:
    """Where finished rows go: the journal at once (one write per call),
    the HDF5 writer in row order (a row that arrives early waits in memory,
    up to _HELD_BYTES, else in the journal), and the progress."""

    def __init__(self, journal, writer, progress):
        self.journal, self.writer, self.progress = journal, writer, progress
        self.held = {}  # rows of this run not yet written: (record, bytes)
        self.held_bytes = 0
        self.row_bytes = None  # the largest row so far
        # Rows are reported once the journal holds them (a killed process
        # loses no row it reported): (end of their write, failed flags).
        self.unreported = collections.deque()
        self.feed()

    def report(self, everything=False):
        if everything and self.unreported:
            self.journal.io.wait_written(self.unreported[-1][0])
        written = self.journal.io.written
        while self.unreported and self.unreported[0][0] <= written:
            for failed in self.unreported.popleft()[1]:
                self.progress.update(failed)

    def finish(self):
        self.report(everything=True)
        self.feed()

    def feed(self):
        writer, journal = self.writer, self.journal
        while writer.next < journal.n:
            r = writer.next
            rec, size = self.held.pop(r, (None, 0))
            self.held_bytes -= size
            if rec is None:
                if journal.where[r] < 0:
                    return
                rec = journal.read(r)
            writer.add(rec)

    def add(self, results):
        self.journal.append(results)
        if results:
            self.unreported.append((self.journal.end, [rec["status"] != 0 for _, rec, _ in results]))
        for row, rec, _ in results:
            size = sum(a.nbytes for _, a in rec["arrays"])
            self.row_bytes = size if self.row_bytes is None else max(self.row_bytes, size)
            if row >= self.writer.next and self.held_bytes + size <= _HELD_BYTES:
                self.held[row] = rec, size
                self.held_bytes += size
        self.report()
        self.feed()

    def executor_failed(self, e):
        # Not a row's failure (those come back as records): the executor
        # lost a worker, a process or its connection.
        stored = int((self.journal.where >= 0).sum())
        return OrvalisError(f"the executor failed ({type(e).__name__}: {e}); {stored} of "
                            f"{self.journal.n} rows are stored: run the same bank again to resume")


def _collect(executor, workers, todo, make_task, journal, writer, progress):
    store = _Store(journal, writer, progress)
    pos, in_flight = 0, 0
    pending = {}
    finished = queue.SimpleQueue()
    try:
        while True:
            while pos < len(todo):
                k = _batch_size(executor, workers, len(todo) - pos, store.row_bytes)
                if in_flight + k > max(_IN_FLIGHT, 2 * k) * workers:
                    break
                rows = todo[pos:pos + k]
                pos += k
                in_flight += k
                fut = executor.submit(_run_rows, make_task(rows))
                pending[fut] = k
                fut.add_done_callback(finished.put)
            if not pending:
                break
            results, failure = [], None
            for fut in _wait(finished):
                in_flight -= pending.pop(fut)
                try:
                    results += fut.result()
                except Exception as e:
                    failure = e
            # Every row that came back is stored, in one write, before an
            # executor's failure ends the bank.
            store.add(results)
            if failure is not None:
                raise store.executor_failed(failure) from failure
    finally:
        for fut in pending:
            fut.cancel()
    store.finish()


class _NativeThreads:
    """The threads of a time-domain bank: the model runs on the native
    threads of an EOBRun_module.RunPool, which never take the interpreter
    lock, and every row's Python work (generate_td around its runs, the
    journal, the HDF5 file) is done by the calling thread, with nothing to
    contend for the lock with."""

    def __init__(self, threads):
        self.threads = threads


def _compute_native(threads, todo, row_kw, store_modes, journal, writer, progress):
    """Computes the rows `todo` on a RunPool of `threads`, with at most
    _IN_FLIGHT runs per thread queued or running."""
    store = _Store(journal, writer, progress)
    with EOBRun_module.RunPool(threads) as pool:
        rows = {}  # ticket -> _RowSteps

        def advance(r, result=None, error=None):
            # Steps the row until it asks for a run the pool takes, or ends.
            while True:
                d = r.step(result, error)
                if d is None:
                    return r.done
                try:
                    rows[pool.submit(d)] = r
                    return None
                except Exception as e:  # noqa: BLE001 - the row's error, as EOBRunPy's
                    result, error = None, _model_error(e)

        pos = 0
        while pos < len(todo) or rows:
            results = []
            while pos < len(todo) and len(rows) < _IN_FLIGHT * threads:
                row = todo[pos]
                pos += 1
                r = _RowSteps(row, row_kw(row), store_modes)
                done = advance(r)
                if done is not None:
                    results.append(done)
            if rows:
                for ticket, value, error in pool.collect():
                    done = advance(rows.pop(ticket), value,
                                   None if error is None else _model_error(error))
                    if done is not None:
                        results.append(done)
            store.add(results)
    store.finish()


# ---------------------------------------------------------------------------
# The public calls
# ---------------------------------------------------------------------------

def generate_bank(table, path, executor=None, *, workers=None, domain="td", store_modes=True,
                  progress="auto", log_every=None, overwrite=False, **shared):
    """Computes every binary of `table` into the HDF5 bank `path`.

    table: a NumPy structured array, a mapping {keyword: values} (or a
      pandas DataFrame), a CSV file (header: the package's keywords) or an HDF5 compound dataset
      (or "file.h5:NAME"); each column is a keyword of generate_td /
      generate_fd (real, boolean or option-name values).
    shared: the keywords common to every row (f_lower, sample_rate or
      delta_f, mode_array, ...).
    executor: None (threads; under mpirun, the MPI ranks), "threads",
      "processes", "dask" (a local cluster), "mpi", "serial", a
      concurrent.futures executor (e.g. mpi4py's MPIPoolExecutor) or a dask
      distributed.Client. workers: their number (default: the cores).
    domain: "td" or "fd". store_modes: also store the multipoles.
    progress: "auto" (a bar on a terminal, else log lines), "bar", "log" or
      "quiet"; log_every: rows between log lines.
    overwrite: replace an existing bank (or journal) of another table.

    A row whose computation fails is stored with its error and does not
    stop the bank. Running the same call again after an interruption
    computes only the rows not yet stored; with every row stored it does
    nothing. Returns `path` (None on the MPI ranks that only compute).
    Raises OrvalisParameterError or UnknownParameterError for a bad table
    or shared setting, OrvalisError when `path` holds another bank.
    """
    if domain not in ("td", "fd"):
        raise OrvalisParameterError(f"domain: expected 'td' or 'fd', got {domain!r}")
    if progress not in ("auto", "bar", "log", "quiet"):
        raise OrvalisParameterError(f"progress: expected 'auto', 'bar', 'log' or 'quiet', got {progress!r}")
    if workers is not None and not (isinstance(workers, int) and workers > 0):
        raise OrvalisParameterError(f"workers: expected a positive integer, got {workers!r}")
    path = os.fspath(path)
    with _Pool(executor, workers, domain) as (ex, n_workers):
        if ex is None:
            return None
        return _bank(table, path, ex, n_workers, domain, store_modes, progress, log_every,
                     overwrite, shared)


def _bank(table, path, ex, n_workers, domain, store_modes, progress, log_every, overwrite, shared):
    cols = _table_columns(table)
    shared = {k: v for k, v in shared.items() if v is not None}
    settings = _check_shared(shared, cols, domain)
    n = len(next(iter(cols.values())))
    freqs = None
    if "frequencies" in shared:
        freqs = _params._array("frequencies", shared["frequencies"])
    settings_json = json.dumps(settings, sort_keys=True)
    fingerprint = _fingerprint(cols, settings_json, domain, store_modes, freqs)
    modes = _params._modes("mode_array", shared.get("mode_array", ((2, 2),)))
    mode_names = [f"{l}_{m}" for l, m in modes] if store_modes else None

    if os.path.exists(path) and not overwrite:
        if _existing_fingerprint(path) == fingerprint:
            return path  # already complete
        raise OrvalisError(f"{path} exists and is not this bank (another table, settings or package "
                           "version, or not a bank); remove it, choose another path, or overwrite")
    journal = _Journal(path + ".journal", fingerprint, n, overwrite)
    try:
        todo = np.flatnonzero(journal.where < 0).tolist()

        attrs = {"format": FORMAT, "format_version": FORMAT_VERSION, "orvalis_version": __version__,
                 "domain": domain, "n_rows": n, "columns": json.dumps(list(cols)),
                 "modes": json.dumps([list(lm) for lm in modes]), "store_modes": bool(store_modes),
                 "settings": settings_json, "conventions": json.dumps(conventions(), sort_keys=True),
                 "fingerprint": fingerprint}
        writer = _BankWriter(path, cols, attrs, domain, mode_names, freqs, n)
        try:
            def make_task(rows):
                # The shared settings travel once per batch, not per row.
                return rows, [_row_kw(cols, row) for row in rows], shared_kw, domain, store_modes

            shared_kw = dict(shared)
            prog = _Progress(n, n - len(todo), progress, log_every) if todo else None
            try:
                if isinstance(ex, _NativeThreads):
                    _compute_native(ex.threads, todo, lambda row: {**shared_kw, **_row_kw(cols, row)},
                                    store_modes, journal, writer, prog)
                else:
                    _compute(ex, n_workers, todo, make_task, journal, writer, prog)
            finally:
                if prog is not None:
                    prog.close()
            writer.finish()
        except BaseException:
            writer.abort()
            raise
    except BaseException:
        journal.close()
        raise
    journal.close(remove=True)
    return path


_ERRORS = {c.__name__: c for c in (OrvalisError, OrvalisParameterError, UnknownParameterError,
                                    OrvalisRunError)}


class Bank:
    """A bank written by generate_bank, open for reading.

    len(bank); bank.params (the table, a structured array); bank.status (per
    row "ok" or the error message); bank.failed (indices of failed rows);
    bank.attrs (the file's attributes); bank[i] (the row's
    TimeDomainWaveform / FrequencyDomainWaveform, or the row's error raised
    as the package's exception); iteration yields the rows that succeeded
    as (i, waveform). Use as a context manager or call close()."""

    def __init__(self, path):
        import h5py
        self.path = os.fspath(path)
        if not os.path.exists(self.path) and os.path.exists(self.path + ".journal"):
            raise OrvalisError(f"{self.path} is not complete yet (its rows are in {self.path}.journal); "
                               "the bank is written once every row is computed: run generate_bank again "
                               "to finish it")
        self._f = h5py.File(self.path, "r")
        a = self._f.attrs
        if a.get("format") != FORMAT:
            self._f.close()
            raise OrvalisError(f"{self.path}: not an Orvalis bank")
        if int(a["format_version"]) > FORMAT_VERSION:
            self._f.close()
            raise OrvalisError(f"{self.path}: bank format {a['format_version']} is newer than this "
                               f"package reads ({FORMAT_VERSION})")
        self.attrs = {k: (v.item() if isinstance(v, np.generic) else v) for k, v in a.items()}
        self.domain = self.attrs["domain"]
        self.settings = json.loads(self.attrs["settings"])
        self._conv = json.loads(self.attrs["conventions"])
        self._offsets = self._f["offsets"][()]
        self._status = self._f["status"][()]
        self._epoch = self._f["epoch"][()]
        self._step = self._f["step"][()]
        self._freqs = self._f["frequencies"][()] if "frequencies" in self._f else None
        self._modes = ([tuple(int(x) for x in name.split("_")) for name in self._f["modes"]]
                       if "modes" in self._f else [])

    def __len__(self):
        return len(self._status)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        self._f.close()

    @property
    def params(self):
        p = self._f["params"][()]
        fields = [(k, f"U{p.dtype[k].itemsize}" if p.dtype[k].kind == "S" else p.dtype[k])
                  for k in p.dtype.names]
        out = np.zeros(len(p), dtype=fields)
        for k in p.dtype.names:
            out[k] = np.char.decode(p[k], "utf-8") if p.dtype[k].kind == "S" else p[k]
        return out

    @property
    def status(self):
        err = self._f["error"].asstr()[()]
        return np.array(["ok" if s == 0 else e for s, e in zip(self._status, err)], dtype=object)

    @property
    def failed(self):
        return np.flatnonzero(self._status != 0)

    def __iter__(self):
        for i in range(len(self)):
            if self._status[i] == 0:
                yield i, self[i]

    def __getitem__(self, i):
        n = len(self)
        if not isinstance(i, (int, np.integer)):
            raise TypeError("bank index must be an integer")
        i = int(i) + n if i < 0 else int(i)
        if not 0 <= i < n:
            raise IndexError(f"row {i} of a bank of {n}")
        if self._status[i] != 0:
            kind = self._f["error_type"].asstr()[i]
            msg = self._f["error"].asstr()[i]
            cls = _ERRORS.get(kind)
            if cls is None:
                raise OrvalisRunError(f"row {i} failed: {kind}: {msg}")
            raise cls(msg)
        a, b = int(self._offsets[i]), int(self._offsets[i + 1])
        meta = json.loads(self._f["metadata"].asstr()[i])
        meta["version"] = self.attrs["orvalis_version"]
        meta["conventions"] = dict(self._conv)
        modes = {lm: self._f["modes"][f"{lm[0]}_{lm[1]}"][a:b] for lm in self._modes}
        hp, hc = self._f["hp"][a:b], self._f["hc"][a:b]
        epoch, step = float(self._epoch[i]), float(self._step[i])
        if self.domain == "td":
            times = epoch + step * np.arange(b - a)
            return TimeDomainWaveform(times, hp, hc, modes, epoch, step, meta, None)
        if self._freqs is not None:
            return FrequencyDomainWaveform(self._freqs, hp, hc, modes, epoch, None, meta, None)
        return FrequencyDomainWaveform(step * np.arange(b - a), hp, hc, modes, epoch, step, meta, None)


def open_bank(path):
    """Opens the bank `path` (written by generate_bank) for reading: a Bank."""
    return Bank(path)
