"""The arrays EOBRunPy returns hold the run's own buffers (no copy): they
are the values the run wrote to its file, each in memory of its own, and
they stay valid and unchanged after the module's records are gone, after
the tuple and dictionaries that carried them are dropped, and while later
runs reuse the freed memory around them."""

import gc

import numpy as np
import pytest

import EOBRun_module as m

TD = dict(M=60.0, q=2.0, chi1=0.3, chi2=-0.2, use_geometric_units=0, initial_frequency=20.0,
          interp_uniform_grid=1, srate_interp=4096.0, arg_out=1, use_mode_lm=[0, 1, 4])
FD = dict(M=2.7, q=1.0, chi1=0.0, chi2=0.0, Lambda1=400.0, Lambda2=400.0,
          use_geometric_units=0, initial_frequency=30.0, domain=2, df=0.25,
          use_mode_lm=[0, 1, 4], arg_out=1)


def arrays(result):
    """Every array of a result, in a fixed order."""
    out = []
    for item in result:
        if isinstance(item, np.ndarray):
            out.append(item)
        elif isinstance(item, dict):
            for key in sorted(item):
                value = item[key]
                out.extend(value if isinstance(value, tuple) else [value])
    return out


@pytest.mark.parametrize("pars,columns", [(TD, 3), (FD, 5)], ids=["TD", "FD"])
def test_arrays_are_the_values_the_run_wrote(tmp_path, pars, columns):
    result = m.EOBRunPy(dict(pars, output_hpc=1, output_dir=str(tmp_path)))
    data = np.loadtxt(tmp_path / "waveform.txt")
    n = len(result[0])
    assert data.shape == (n, 5)
    # the file has 10 significant digits for the grid, 13 for the values
    np.testing.assert_allclose(result[0], data[:, 0], rtol=1e-9, atol=0)
    for j in range(1, columns):
        col = data[:, j]
        np.testing.assert_allclose(result[j], col, rtol=1e-12, atol=1e-12 * np.abs(col).max())
    everything = arrays(result)
    for a in everything:
        assert a.dtype == np.float64 and a.ndim == 1 and a.flags.c_contiguous
        assert a.flags.writeable and a.flags.aligned
    # no two arrays share memory: writing into one changes no other
    for i, a in enumerate(everything):
        for b in everything[i + 1:]:
            assert not np.shares_memory(a, b)


@pytest.mark.parametrize("pars", [TD, FD], ids=["TD", "FD"])
def test_arrays_outlive_the_run_and_survive_later_runs(pars):
    first = m.EOBRunPy(pars)
    kept = arrays(first)
    frozen = [a.copy() for a in kept]
    # a view outlives the array it was cut from; the tuple and the
    # dictionaries go away
    tail = kept[1][len(kept[1]) // 2:]
    frozen_tail = tail.copy()
    del first
    kept[1] = None
    gc.collect()
    # later runs of other binaries allocate and free the same sizes
    for q in (1.0, 1.5, 3.0):
        for _ in range(3):
            other = m.EOBRunPy(dict(pars, q=q))
            for a in arrays(other):
                a[:] = -1.0  # scribble over the new buffers before they are freed
            del other
        gc.collect()
    for i, (a, f) in enumerate(zip(kept, frozen)):
        if a is not None:
            assert np.array_equal(a, f), i
    assert np.array_equal(tail, frozen_tail)
    # the same run again gives the same numbers
    again = arrays(m.EOBRunPy(pars))
    for i, (a, f) in enumerate(zip(again, frozen)):
        assert np.array_equal(a, f), i
