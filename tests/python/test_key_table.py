"""The key table that EOBRunPy and the parameter file share, as the module
exposes it: every dictionary key of the table is read by EOBRunPy, no key of
it is called unknown, the parameter-file spellings point at their dictionary
names, and the package's keywords map onto keys of a compatible type."""

import warnings

import pytest

import EOBRun_module as m
from orvalis import _params

BBH = {"M": 1.0, "q": 1.0, "chi1": 0.0, "chi2": 0.0, "output_hpc": 0}
TABLE = m.key_table()
BY_PY = {r["py"]: r for r in TABLE if r["py"]}
BY_FILE = {r["file"]: r for r in TABLE if r["file"]}


@pytest.fixture(autouse=True)
def in_tmp(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    return tmp_path


def test_rows_are_well_formed():
    assert len(BY_PY) == sum(1 for r in TABLE if r["py"])
    assert len(BY_FILE) == sum(1 for r in TABLE if r["file"])
    optional = sorted(r["py_order"] for r in TABLE if r["py_use"] == "optional")
    assert optional == list(range(len(optional)))
    for r in TABLE:
        assert (r["py"] is None) == (r["py_use"] is None), r
        assert (r["file"] is None) == (r["file_use"] is None), r
        if r["type"] == "option":
            assert r["options"] and r["nopt"] == len(r["options"]), r
        if r["type"] == "switch":
            assert r["nopt"] == 2, r
    # the dictionary keys EOBRunPy reads itself
    assert {"M", "q", "chi1", "chi2", "Lambda1", "Lambda2", "arg_out", "freqs"} <= {
        r["py"] for r in TABLE if r["py_use"] == "entry"}


@pytest.mark.parametrize("key", sorted(BY_PY))
def test_every_dictionary_key_is_read_and_checked(key):
    # An object of no usable type: the reader of the key must refuse it by
    # name before anything runs. A key that the table lists but EOBRunPy
    # skipped would run instead (or warn that it is unknown).
    pars = dict(BBH)
    pars[key] = object()
    with warnings.catch_warnings():
        warnings.simplefilter("error", m.UnknownKeyWarning)
        with pytest.raises(TypeError, match=f'key "{key}"'):
            m.EOBRunPy(pars)


@pytest.mark.parametrize("file_key", sorted(k for k, r in BY_FILE.items() if r["py"] and r["py"] != k))
def test_parameter_file_spellings_hint_at_the_dictionary_name(file_key):
    pars = dict(BBH, initial_frequency=0.02, use_mode_lm=[1])
    with pytest.warns(m.UnknownKeyWarning, match=f"did you mean '{BY_FILE[file_key]['py']}'"):
        m.EOBRunPy(dict(pars, **{file_key: 0.0}))


def test_option_names_of_the_package_are_those_of_the_parameter_file():
    by_name = {k.name: k for k in _params.KEYWORDS}
    for name, names in _params.OPTION_NAMES.items():
        row = BY_FILE[by_name[name].par_key]
        if row["type"] == "option":
            # the package may leave out a value (None) that no keyword can use
            assert len(names) <= len(row["options"]), name
            for mine, theirs in zip(names, row["options"]):
                assert mine in (None, theirs), name
        else:
            # an integer-coded choice: the package names its values
            assert row["type"] == "integer" and row["nopt"] == len(names), name


COMPATIBLE = {
    "real": {"real"},
    "bool": {"switch", "yesno"},
    "option": {"option", "integer"},
    "modes": {"index_list"},
    "array": {"real_array"},
}


@pytest.mark.parametrize("kw", [k for k in _params.KEYWORDS if k.eob_key or k.par_key], ids=lambda k: k.name)
def test_package_keywords_map_onto_keys_of_a_compatible_type(kw):
    eob = kw.eob_key.split(", ") if kw.eob_key else []
    par = kw.par_key.split(", ") if kw.par_key else []
    for key in eob:
        assert key in BY_PY, f"{kw.name}: {key!r} is no EOBRunPy key"
        assert BY_PY[key]["type"] in COMPATIBLE[kw.kind], (kw.name, BY_PY[key])
    for key in par:
        assert key in BY_FILE, f"{kw.name}: {key!r} is no parameter-file key"
        assert BY_FILE[key]["file_use"] == "input", (kw.name, BY_FILE[key])
    if eob and par and len(eob) == len(par):
        # the two names are one setting
        for e, p in zip(eob, par):
            assert BY_PY[e] is BY_FILE[p], (kw.name, e, p)
