"""python -m orvalis generate / plot: every output format holds the same
waveform as the package call with those keywords, a bad invocation exits
with status 2, names the problem and leaves no file, and --help shows the
examples."""

import json
import os
import subprocess
import sys

import numpy as np
import pytest

import orvalis
from orvalis import cli_generate, cli_plot

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
ARGS = ["--mass1", "36", "--mass2", "29", "--spin1z", "0.3", "--f-lower", "20", "--sample_rate", "2048",
        "--mode-array", "2,2", "3,3", "--amplitude-resummation", "HM", "--ringdown", "yes"]
KW = dict(mass1=36.0, mass2=29.0, spin1z=0.3, f_lower=20.0, sample_rate=2048.0,
          mode_array=[(2, 2), (3, 3)], amplitude_resummation="HM", ringdown=True)


@pytest.fixture(scope="module")
def reference():
    return orvalis.generate_td(**KW)


def _read(path):
    ext = os.path.splitext(path)[1]
    if ext == ".npz":
        h = orvalis.load(path)
        return h.times, h.hp, h.modes[(3, 3)], h.metadata
    if ext == ".txt":
        with open(path) as f:
            names = f.readline()[2:].split()
            meta = json.loads(f.readline().split("metadata: ", 1)[1])
        data = np.loadtxt(path)
        col = {n: data[:, i] for i, n in enumerate(names)}
        return col["times"], col["hp"], col["re_h33"] + 1j * col["im_h33"], meta
    h5py = pytest.importorskip("h5py")
    with h5py.File(path, "r") as f:
        return f["times"][()], f["hp"][()], f["modes/3,3"][()], json.loads(f.attrs["metadata"])


@pytest.mark.parametrize("ext", [".npz", ".txt", ".h5"])
def test_generate_writes_the_packages_waveform(ext, reference, tmp_path, capsys):
    if ext == ".h5":
        pytest.importorskip("h5py")
    path = str(tmp_path / f"gw{ext}")
    assert cli_generate.main(ARGS + ["-o", path]) == 0
    out = capsys.readouterr().out.strip().splitlines()
    assert len(out) == 1 and path in out[0] and f"{len(reference)} samples" in out[0]
    assert sorted(os.listdir(tmp_path)) == [f"gw{ext}"]
    times, hp, h33, meta = _read(path)
    rtol = 1e-12 if ext != ".txt" else 1e-15 * 1e3  # the text keeps 18 digits
    assert np.allclose(times, reference.times, rtol=rtol, atol=0)
    assert np.allclose(hp, reference.hp, rtol=rtol, atol=1e-30)
    assert np.allclose(h33, reference.modes[(3, 3)], rtol=rtol, atol=1e-30)
    assert meta["parameters"]["mode_array"] == [[2, 2], [3, 3]]
    assert oct(os.stat(path).st_mode & 0o777) == "0o644"


def test_generate_frequency_domain(tmp_path, capsys):
    path = str(tmp_path / "fd.npz")
    args = ["--domain", "fd", "--mass1", "36", "--mass2", "29", "--f-lower", "20", "--delta-f", "0.5",
            "--f-final", "512"]
    assert cli_generate.main(args + ["-o", path]) == 0
    assert "1025 frequencies, non-zero 20 .. 512 Hz" in capsys.readouterr().out
    h = orvalis.load(path)
    ref = orvalis.generate_fd(mass1=36.0, mass2=29.0, f_lower=20.0, delta_f=0.5, f_final=512.0)
    assert np.array_equal(h.hp, ref.hp) and h.delta_f == 0.5


@pytest.mark.parametrize("argv,text", [
    (["--mass1", "36", "--f-lower", "20"], "mass2"),
    (ARGS + ["--delta-f", "1"], "generate_fd"),
    (ARGS + ["--tides", "VESTRA9"], "allowed"),
    (["--mass1", "36", "--mass2", "29", "--f-lower", "5000"], "before merger"),
    (["--mass1", "36", "--mass2", "29", "--f-lower", "20"], "format"),  # output gw.dat, below
])
def test_generate_errors_exit_2_and_write_nothing(argv, text, tmp_path, capsys):
    name = "gw.dat" if text == "format" else "gw.npz"
    assert cli_generate.main(argv + ["-o", str(tmp_path / name)]) == 2
    assert text in capsys.readouterr().err
    assert os.listdir(tmp_path) == []


def test_help_and_dispatch_through_python_m(tmp_path):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    for command in ("generate", "plot"):
        r = subprocess.run([sys.executable, "-m", "orvalis", command, "--help"], capture_output=True,
                           text=True, env=env)
        assert r.returncode == 0 and "examples:" in r.stdout and "--mass1" in r.stdout
    r = subprocess.run([sys.executable, "-m", "orvalis", "generate", "--mass1", "30", "--mass2", "25",
                        "--f-lower", "30", "-o", "w.npz"], capture_output=True, text=True, env=env,
                       cwd=tmp_path)
    assert r.returncode == 0 and r.stdout.startswith("orvalis ") and os.listdir(tmp_path) == ["w.npz"]


def test_plot_command(tmp_path, capsys):
    pytest.importorskip("matplotlib")
    png = tmp_path / "s.png"
    assert cli_plot.main(ARGS + ["-o", str(png)]) == 0
    assert png.read_bytes()[:4] == b"\x89PNG"
    # from a saved waveform, and the errors
    saved = tmp_path / "w.npz"
    orvalis.generate_fd(mass1=36.0, mass2=29.0, f_lower=20.0, delta_f=0.5).save(saved)
    assert cli_plot.main(["--input", str(saved), "--kind", "spectrum", "-o", str(tmp_path / "f.png")]) == 0
    for argv, text in [(["--input", str(saved), "--kind", "multipoles"], "time-domain"),
                       (["--input", str(saved), "--mass1", "3"], "not both"),
                       (["--mass1", "36", "--mass2", "29", "--f-lower", "5000"], "before merger")]:
        assert cli_plot.main(argv + ["-o", str(tmp_path / "x.png")]) == 2
        assert text in capsys.readouterr().err
    assert cli_plot.main(ARGS + ["-o", str(tmp_path / "x.jpg")]) == 2
    assert sorted(os.listdir(tmp_path)) == ["f.png", "s.png", "w.npz"]
