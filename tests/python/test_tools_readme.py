"""The README's tool examples run as written: each python block of the
tools section in a fresh directory, and each `python -m orvalis` line of
its shell blocks with this interpreter."""

import os
import re
import shlex
import subprocess
import sys

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def _blocks():
    with open(os.path.join(ROOT, "README.md")) as f:
        text = f.read()
    start = text.index("### Tools: bilby, PyCBC, gwpy, plots, command line")
    section = text[start:text.index("\n## ", start)]
    return re.findall(r"```(python|sh)\n(.*?)```", section, re.S)


BLOCKS = _blocks()


def _env():
    return dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p), MPLBACKEND="Agg")


@pytest.mark.parametrize("code", [c for lang, c in BLOCKS if lang == "python"],
                         ids=lambda c: c.split("\n")[1][:40] if "\n" in c else c[:40])
def test_python_example_runs(code, tmp_path):
    for module in re.findall(r"^import (\w+)", code, re.M):
        if module in ("bilby", "matplotlib", "gwpy"):
            pytest.importorskip(module)
    if "to_gwpy" in code:
        pytest.importorskip("gwpy")
    if "orvalis.plot" in code:
        pytest.importorskip("matplotlib")
    r = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, env=_env(), capture_output=True,
                       text=True, timeout=300)
    assert r.returncode == 0, r.stderr[-3000:]
    assert r.stdout or os.listdir(tmp_path)  # every example prints or writes something


def test_command_line_examples_run(tmp_path):
    pytest.importorskip("matplotlib")
    pytest.importorskip("h5py")
    lines = [ln for lang, c in BLOCKS if lang == "sh" for ln in c.splitlines()
             if ln.startswith("python -m orvalis")]
    assert any(" generate " in ln for ln in lines) and any(" plot " in ln for ln in lines)
    for line in lines:
        argv = shlex.split(line)
        r = subprocess.run([sys.executable] + argv[1:], cwd=tmp_path, env=_env(), capture_output=True,
                           text=True, timeout=300)
        assert r.returncode == 0, line + "\n" + r.stderr[-3000:]
        out = argv[argv.index("-o") + 1]
        assert os.path.getsize(tmp_path / out) > 0 and out in r.stdout
