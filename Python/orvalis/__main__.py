"""Command line: ``python -m orvalis COMMAND [options]``.

Each command lives in its own module ``orvalis.cli_<command>`` with a
``main(argv) -> int``; this file only dispatches, so that commands can be
added without touching each other.
"""

import importlib
import sys

#: command -> one-line description (the module is orvalis.cli_<command>).
COMMANDS = {
    "generate": "compute one waveform and write it to .h5, .npz or .txt",
    "plot": "compute one waveform and draw a quick-look PNG",
    "bank": "compute a table of binaries into one HDF5 bank",
}


def _usage():
    lines = ["usage: python -m orvalis COMMAND [options]", "", "commands:"]
    lines += [f"  {name:<10} {text}" for name, text in COMMANDS.items()]
    lines += ["", "python -m orvalis COMMAND --help shows the options of a command."]
    return "\n".join(lines)


def main(argv=None):
    argv = sys.argv[1:] if argv is None else list(argv)
    if not argv or argv[0] in ("-h", "--help"):
        print(_usage())
        return 0 if argv else 2
    if argv[0] == "--version":
        from . import __version__
        print(f"orvalis {__version__}")
        return 0
    command = argv[0]
    if command not in COMMANDS:
        print(f"orvalis: unknown command '{command}'\n\n{_usage()}", file=sys.stderr)
        return 2
    try:
        module = importlib.import_module(f"orvalis.cli_{command}")
    except ModuleNotFoundError as exc:
        if exc.name != f"orvalis.cli_{command}":
            raise
        print(f"orvalis: the command '{command}' is not available in this installation",
              file=sys.stderr)
        return 2
    return module.main(argv[1:])


if __name__ == "__main__":
    sys.exit(main())
