"""The package version: the project's version, set once in CMakeLists.txt
(the installed package carries a copy written by the build)."""

import os
import re

try:
    from ._build_version import version as __version__
except ImportError:  # running from the source tree
    _cmake = os.path.join(os.path.dirname(__file__), os.pardir, os.pardir, "CMakeLists.txt")
    with open(_cmake, encoding="utf-8") as _f:
        __version__ = re.search(r"project\(\s*Orvalis\s+VERSION\s+([0-9][0-9.]*)", _f.read()).group(1)
