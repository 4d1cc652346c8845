"""Files written all at once: to a temporary name in the target's directory,
flushed to disk, then renamed into place, so that a reader sees the old file
or the complete new one, never a torn one."""

import contextlib
import os
import tempfile


def _umask():
    # Read without changing it (os.umask would race with other threads).
    try:
        with open("/proc/self/status") as f:
            for line in f:
                if line.startswith("Umask:"):
                    return int(line.split()[1], 8)
    except OSError:
        pass
    return 0o022


@contextlib.contextmanager
def atomic_path(path, suffix=".tmp"):
    """Yields the path of a temporary file beside `path`, for writers that
    take a file name (h5py, savetxt). On a clean exit the temporary replaces
    `path`, with the mode a plain open() would have given it (0666 less the
    umask); on an exception it is removed and `path` is untouched."""
    path = os.fspath(path)
    directory = os.path.dirname(os.path.abspath(path))
    fd, tmp = tempfile.mkstemp(prefix=".orvalis-", suffix=suffix, dir=directory)
    os.close(fd)
    try:
        yield tmp
        with open(tmp, "rb") as f:
            os.fsync(f.fileno())
        os.chmod(tmp, 0o666 & ~_umask())
        os.replace(tmp, path)
    except BaseException:
        if os.path.exists(tmp):
            os.unlink(tmp)
        raise


@contextlib.contextmanager
def atomic_open(path, suffix=".tmp"):
    """As atomic_path, yielding the temporary opened for binary writing."""
    with atomic_path(path, suffix) as tmp:
        with open(tmp, "wb") as f:
            yield f
