"""python -m orvalis bank TABLE -o BANK.h5 [options] [--KEYWORD VALUE ...]

Computes every binary of TABLE (a CSV file whose header names the package's
keywords, or an HDF5 compound dataset FILE.h5[:NAME]) into the HDF5 bank
BANK.h5. Keyword options set what every row shares; the table's columns
set what varies. Running the same command again after an interruption
computes only the rows not yet stored. Under mpirun the ranks share the
work and rank 0 writes the bank.
"""

import argparse
import sys

from . import _params
from ._errors import OrvalisError
from .bank import EXECUTORS, generate_bank, mpi_world_size

_SKIPPED = {"return_dynamics", "frequencies"}


def _bool(text):
    low = text.strip().lower()
    if low in ("1", "true", "yes", "on"):
        return True
    if low in ("0", "false", "no", "off"):
        return False
    raise argparse.ArgumentTypeError(f"expected true or false, got {text!r}")


def _mode(text):
    try:
        l, m = (int(x) for x in text.replace("(", "").replace(")", "").split(","))
    except ValueError:
        raise argparse.ArgumentTypeError(f"expected a multipole as l,m (for example 2,2), got {text!r}") \
            from None
    return (l, m)


def _parser():
    p = argparse.ArgumentParser(
        prog="python -m orvalis bank",
        description="Compute a table of binaries into one HDF5 bank (resumable: run the same "
                    "command again after an interruption).",
        epilog="The CSV header names the package's keywords (mass1, mass2, spin1z, ...); every "
               "other keyword may be given once for all rows as an option below. Under "
               "'mpirun -n N python -m orvalis bank ...' rank 0 writes and the others compute.")
    p.add_argument("table", help="CSV file, or FILE.h5[:DATASET] holding a compound table")
    p.add_argument("-o", "--output", required=True, metavar="BANK.h5", help="the bank to write")
    p.add_argument("--workers", type=int, default=None, metavar="N",
                   help="number of workers (default: the number of cores; MPI: the ranks)")
    p.add_argument("--executor", choices=EXECUTORS, default=None,
                   help="where rows are computed (default: threads; mpi under mpirun)")
    p.add_argument("--scheduler", metavar="ADDRESS", default=None,
                   help="with --executor dask: the address of a running Dask scheduler "
                        "(default: a local cluster of --workers processes)")
    p.add_argument("--domain", choices=("td", "fd"), default="td", help="time or frequency domain")
    p.add_argument("--no-modes", action="store_true", help="store h+ and hx only, not the multipoles")
    p.add_argument("--overwrite", action="store_true", help="replace a bank of another table at BANK.h5")
    out = p.add_mutually_exclusive_group()
    out.add_argument("-q", "--quiet", action="store_true", help="no progress output")
    out.add_argument("--log-every", type=int, default=None, metavar="N",
                     help="a progress line every N rows instead of a bar")
    g = p.add_argument_group("shared keywords (the same for every row)")
    for k in _params.KEYWORDS:
        if k.name in _SKIPPED:
            continue
        flags = [f"--{k.name}"] + ([f"--{k.name.replace('_', '-')}"] if "_" in k.name else [])
        unit = f" [{k.unit}]" if k.unit and k.unit not in ("1", "") else ""
        if k.kind == "real":
            g.add_argument(*flags, dest=k.name, type=float, metavar="X", help=k.doc + unit)
        elif k.kind == "bool":
            g.add_argument(*flags, dest=k.name, type=_bool, metavar="BOOL", help=k.doc)
        elif k.kind == "option":
            g.add_argument(*flags, dest=k.name, metavar="NAME",
                           choices=[n for n in _params.OPTION_NAMES[k.name] if n is not None],
                           help=k.doc)
        elif k.kind == "modes":
            g.add_argument(*flags, dest=k.name, type=_mode, nargs="+", metavar="L,M", help=k.doc)
    return p


def main(argv):
    args = _parser().parse_args(argv)
    shared = {k.name: getattr(args, k.name) for k in _params.KEYWORDS
              if k.name not in _SKIPPED and getattr(args, k.name, None) is not None}
    executor = args.executor
    client = None
    ranks = mpi_world_size()
    if ranks > 1 and executor not in (None, "mpi"):
        # Every rank runs this same command: only the MPI mode shares one bank.
        print(f"orvalis bank: error: started by mpirun on {ranks} ranks: use --executor mpi (or none)",
              file=sys.stderr)
        return 2
    try:
        if args.scheduler:
            if executor not in (None, "dask"):
                raise OrvalisError("--scheduler goes with --executor dask")
            from distributed import Client
            executor = client = Client(args.scheduler)
        progress = "quiet" if args.quiet else "log" if args.log_every else "auto"
        out = generate_bank(args.table, args.output, executor, workers=args.workers,
                            domain=args.domain, store_modes=not args.no_modes, progress=progress,
                            log_every=args.log_every, overwrite=args.overwrite, **shared)
    except KeyboardInterrupt:
        print("orvalis bank: interrupted; the rows computed so far are kept: run the same "
              "command again to resume", file=sys.stderr)
        return 130
    except (OrvalisError, OSError) as e:
        print(f"orvalis bank: error: {e}", file=sys.stderr)
        return 1
    finally:
        if client is not None:
            client.close()
    if out is not None and not args.quiet:
        from .bank import open_bank
        with open_bank(out) as b:
            print(f"{out}: {len(b)} rows, {len(b.failed)} failed")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
