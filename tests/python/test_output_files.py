"""A failed write of the polarisation file raises instead of returning as if
nothing happened, and leaves the previous file in place. A file-size limit in
a child interpreter stands in for a full disk."""
import os
import subprocess
import sys
import textwrap

import EOBRun_module


def test_failed_write_raises_and_keeps_the_old_file(tmp_path):
    (tmp_path / "data").mkdir()
    (tmp_path / "data" / "waveform.txt").write_text("old\n")
    child = textwrap.dedent(
        """
        import resource, signal
        import EOBRun_module as m
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (65536, 65536))  # waveform: ~100 kB
        try:
            m.EOBRunPy({"M": 1.0, "q": 1.0, "chi1": 0.0, "chi2": 0.0})
        except RuntimeError as e:
            print("raised:", e)
        """
    )
    env = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.abspath(EOBRun_module.__file__)))
    r = subprocess.run([sys.executable, "-c", child], cwd=tmp_path, env=env, capture_output=True,
                       text=True, timeout=120)
    assert r.returncode == 0, r.stderr
    assert "raised:" in r.stdout and "error writing file ./data/waveform.txt" in r.stdout, r.stdout
    assert (tmp_path / "data" / "waveform.txt").read_text() == "old\n"
    assert sorted(p.name for p in (tmp_path / "data").iterdir()) == ["waveform.txt"]
