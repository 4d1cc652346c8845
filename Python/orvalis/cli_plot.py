"""python -m orvalis plot: a quick-look PNG of one waveform.

    python -m orvalis plot --mass1 36 --mass2 29 --f-lower 20 -o gw.png
    python -m orvalis plot --input gw.npz --kind spectrum -o spectrum.png

The waveform is computed from the keyword options (as for generate) or read
from a file written by generate (.npz). --kind chooses the figure: summary
(four panels, the default), polarisations, amplitude (amplitude and
frequency), spectrum (against the Advanced-LIGO design noise) or multipoles.
Needs matplotlib.
"""

import argparse
import os
import sys

from .cli_generate import add_keyword_options, compute, keywords

KINDS = {"summary": "summary", "polarisations": "polarisations", "amplitude": "amplitude_frequency",
         "spectrum": "spectrum", "multipoles": "multipoles"}

EPILOG = """examples:
  python -m orvalis plot --mass1 36 --mass2 29 --spin1z 0.3 --f-lower 20 \\
      --mode-array 2,2 2,1 3,3 4,4 -o summary.png
  python -m orvalis plot --mass1 1.4 --mass2 1.3 --lambda1 400 --lambda2 600 --f-lower 300 \\
      --kind amplitude -o bns.png
  python -m orvalis generate --mass1 36 --mass2 29 --f-lower 20 -o gw.npz
  python -m orvalis plot --input gw.npz --kind spectrum -o spectrum.png
"""


def parser():
    ap = argparse.ArgumentParser(prog="python -m orvalis plot", description=__doc__.split("\n\n")[0],
                                 epilog=EPILOG, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("-o", "--output", required=True, metavar="FILE.png", help="the PNG to write")
    ap.add_argument("--kind", choices=list(KINDS), default="summary", help="which figure (default summary)")
    ap.add_argument("--input", metavar="FILE.npz",
                    help="plot a waveform saved by generate (.npz) instead of computing one")
    add_keyword_options(ap)
    return ap


def main(argv=None):
    import orvalis
    args = parser().parse_args(argv)
    if os.path.splitext(args.output)[1].lower() != ".png":
        print(f"orvalis plot: the output must be a .png file, got {args.output!r}", file=sys.stderr)
        return 2
    try:
        import matplotlib  # noqa: F401
    except ImportError:
        print("orvalis plot: needs matplotlib (pip install matplotlib)", file=sys.stderr)
        return 2
    if args.input and keywords(args):
        print("orvalis plot: give --input or waveform keywords, not both", file=sys.stderr)
        return 2
    from . import plot
    try:
        h = orvalis.load(args.input) if args.input else compute(args)
        if not hasattr(h, "times") and args.kind != "spectrum":
            print(f"orvalis plot: --kind {args.kind} needs a time-domain waveform; a frequency-domain "
                  "one has only --kind spectrum", file=sys.stderr)
            return 2
        getattr(plot, KINDS[args.kind])(h, args.output)
    except orvalis.OrvalisError as e:
        print(f"orvalis plot: {e}", file=sys.stderr)
        return 2
    except OSError as e:
        print(f"orvalis plot: {e}", file=sys.stderr)
        return 2
    print(f"orvalis plot: {args.kind} of {h.metadata['parameters']['mass1']:g} + "
          f"{h.metadata['parameters']['mass2']:g} M_sun -> {args.output}")
    return 0
