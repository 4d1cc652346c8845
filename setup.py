"""Builds the Python module EOBRun_module from the C++ sources, offline:

    python3 -m pip install --user --no-build-isolation .

(uses the installed setuptools and NumPy; nothing is downloaded)."""

import glob
import os

import numpy
from setuptools import Extension, setup

here = os.path.dirname(os.path.abspath(__file__))
sources = sorted(
    os.path.relpath(p, here)
    for p in glob.glob(os.path.join(here, "src", "*.cpp"))
    if os.path.basename(p) != "orvalis.cpp"  # the standalone program's main()
) + ["Python/Wrap.cpp"]

module = Extension(
    "EOBRun_module",
    sources=sources,
    include_dirs=["src", numpy.get_include()],
    libraries=["gsl", "gslcblas", "config", "m"],
    extra_compile_args=["-std=c++20", "-O2"],
    language="c++",
)

setup(
    name="orvalis",
    version="0.1.0",
    description="Effective-one-body waveforms of coalescing compact binaries",
    ext_modules=[module],
)
