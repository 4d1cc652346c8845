"""python -m orvalis generate: one waveform to a file.

    python -m orvalis generate --mass1 36 --mass2 29 --f-lower 20 -o gw.h5
    python -m orvalis generate --domain fd --mass1 1.4 --mass2 1.3 --lambda1 400 \\
        --lambda2 600 --f-lower 30 --delta-f 0.125 -o bns.npz

Every keyword of orvalis.generate_td / generate_fd is an option (--mass1,
--f-lower or --f_lower, ...). The output format follows the extension: .h5
(HDF5, needs h5py), .npz (orvalis.load reads it) or .txt (columns); the file
is written to a temporary name and renamed when complete. One summary line
goes to standard output; errors go to standard error with exit status 2.
"""

import argparse
import json
import os
import sys

import numpy as np

from ._files import atomic_path

FORMATS = (".h5", ".hdf5", ".npz", ".txt")

EPILOG = """examples:
  python -m orvalis generate --mass1 36 --mass2 29 --spin1z 0.3 --f-lower 20 -o gw.h5
  python -m orvalis generate --mass1 36 --mass2 29 --f-lower 20 --mode-array 2,2 3,3 -o gw.txt
  python -m orvalis generate --domain fd --mass1 1.4 --mass2 1.3 --lambda1 400 --lambda2 600 \\
      --f-lower 30 --delta-f 0.125 -o bns.npz
"""


def _modes(text):
    try:
        l, m = (int(x) for x in text.split(","))
    except ValueError:
        raise argparse.ArgumentTypeError(f"expected l,m (e.g. 2,2), got {text!r}") from None
    return (l, m)


def _bool(text):
    t = text.lower()
    if t in ("1", "true", "yes", "on"):
        return True
    if t in ("0", "false", "no", "off"):
        return False
    raise argparse.ArgumentTypeError(f"expected yes or no, got {text!r}")


def add_keyword_options(parser):
    """One option per package keyword (both spellings, --f-lower and
    --f_lower), defaulting to None: only what is given reaches the package."""
    from . import _params
    group = parser.add_argument_group("waveform keywords (orvalis.KEYWORDS; units in brackets)")
    for k in _params.KEYWORDS:
        if k.kind == "array" or k.name == "return_dynamics":
            continue
        flags = [f"--{k.name.replace('_', '-')}"]
        if "_" in k.name:
            flags.append(f"--{k.name}")
        unit = f" [{k.unit}]" if k.unit and k.unit not in ("1", "") else ""
        doc = k.doc.replace("%", "%%") + unit
        if k.kind == "real":
            group.add_argument(*flags, dest=k.name, type=float, metavar="X", help=doc)
        elif k.kind == "bool":
            group.add_argument(*flags, dest=k.name, type=_bool, metavar="yes|no", help=doc)
        elif k.kind == "option":
            names = [n for n in _params.OPTION_NAMES[k.name] if n is not None]
            group.add_argument(*flags, dest=k.name, metavar="NAME",
                               help=f"{doc}: {', '.join(names)}")
        elif k.kind == "modes":
            group.add_argument(*flags, dest=k.name, type=_modes, nargs="+", metavar="L,M", help=doc)
    parser.add_argument("--domain", choices=("td", "fd"), default="td",
                        help="time domain (default) or frequency domain")


def keywords(args):
    from . import _params
    return {k.name: getattr(args, k.name) for k in _params.KEYWORDS
            if getattr(args, k.name, None) is not None}


def compute(args):
    import orvalis
    kw = keywords(args)
    if args.domain == "fd":
        return orvalis.generate_fd(**kw)
    return orvalis.generate_td(**kw)


def _atomic(path, write):
    with atomic_path(path, suffix=os.path.splitext(path)[1]) as tmp:
        write(tmp)


def _columns(h):
    """(names, 2-D array) of the result's columns: axis, h+, hx and each
    multipole (real and imaginary parts where complex)."""
    axis = "times" if hasattr(h, "times") else "frequencies"
    cols = [(axis, getattr(h, axis))]
    series = [("hp", h.hp), ("hc", h.hc)] + [(f"h{l}{m}", x) for (l, m), x in sorted(h.modes.items())]
    for name, x in series:
        if np.iscomplexobj(x):
            cols += [(f"re_{name}", x.real), (f"im_{name}", x.imag)]
        else:
            cols.append((name, x))
    return [c[0] for c in cols], np.column_stack([c[1] for c in cols])


def write_h5(h, path):
    try:
        import h5py
    except ImportError:
        raise SystemExit("orvalis generate: .h5 output needs h5py (pip install h5py); "
                         "use .npz or .txt instead") from None

    def write(tmp):
        axis = "times" if hasattr(h, "times") else "frequencies"
        with h5py.File(tmp, "w") as f:
            f.create_dataset(axis, data=getattr(h, axis))
            f.create_dataset("hp", data=h.hp)
            f.create_dataset("hc", data=h.hc)
            g = f.create_group("modes")
            for (l, m), x in sorted(h.modes.items()):
                g.create_dataset(f"{l},{m}", data=x)
            f.attrs["kind"] = type(h).__name__
            f.attrs["epoch"] = h.epoch
            step = h.delta_t if hasattr(h, "times") else h.delta_f
            f.attrs["step"] = np.nan if step is None else step
            f.attrs["metadata"] = json.dumps(h.metadata)
            f.attrs["version"] = h.metadata["version"]
            for key, text in h.metadata["conventions"].items():
                f.attrs[f"convention_{key}"] = text
    _atomic(path, write)


def write_txt(h, path):
    names, data = _columns(h)
    meta = json.dumps(h.metadata)

    def write(tmp):
        np.savetxt(tmp, data, header=" ".join(names) + "\nmetadata: " + meta)
    _atomic(path, write)


def write(h, path):
    ext = os.path.splitext(path)[1].lower()
    if ext in (".h5", ".hdf5"):
        write_h5(h, path)
    elif ext == ".npz":
        h.save(path)
    elif ext == ".txt":
        write_txt(h, path)
    else:
        raise SystemExit(f"orvalis generate: unknown output format {ext or path!r}; "
                         f"use one of {', '.join(FORMATS)}")


def summary(h, path):
    p = h.metadata["parameters"]
    if hasattr(h, "times"):
        what = (f"{len(h)} samples at {1 / h.delta_t:g} Hz, t = {h.times[0]:.4g} .. {h.times[-1]:.4g} s, "
                f"peak |h| = {np.max(np.hypot(h.hp, h.hc)):.3e}")
    else:
        band = np.nonzero(np.abs(h.hp) + np.abs(h.hc))[0]
        lo, hi = (h.frequencies[band[0]], h.frequencies[band[-1]]) if len(band) else (0.0, 0.0)
        what = f"{len(h)} frequencies, non-zero {lo:.4g} .. {hi:.4g} Hz"
    return (f"orvalis {h.metadata['version']}: {p['mass1']:g} + {p['mass2']:g} M_sun, "
            f"{what} -> {path}")


def parser():
    ap = argparse.ArgumentParser(prog="python -m orvalis generate", description=__doc__.split("\n\n")[0],
                                 epilog=EPILOG, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("-o", "--output", required=True, metavar="FILE",
                    help=f"output file; the format follows the extension ({', '.join(FORMATS)})")
    add_keyword_options(ap)
    return ap


def main(argv=None):
    import orvalis
    args = parser().parse_args(argv)
    ext = os.path.splitext(args.output)[1].lower()
    if ext not in FORMATS:
        print(f"orvalis generate: unknown output format {ext or args.output!r}; use one of "
              f"{', '.join(FORMATS)}", file=sys.stderr)
        return 2
    try:
        h = compute(args)
    except orvalis.OrvalisError as e:
        print(f"orvalis generate: {e}", file=sys.stderr)
        return 2
    try:
        write(h, args.output)
    except SystemExit as e:
        print(e, file=sys.stderr)
        return 2
    except OSError as e:
        print(f"orvalis generate: cannot write {args.output}: {e}", file=sys.stderr)
        return 2
    print(summary(h, args.output))
    return 0
