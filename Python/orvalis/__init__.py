"""orvalis: effective-one-body waveforms of coalescing compact binaries in
the conventions of gravitational-wave astronomy.

    import orvalis
    h = orvalis.generate_td(mass1=36.0, mass2=29.0, spin1z=0.3, distance=400.0,
                            inclination=0.4, f_lower=20.0, sample_rate=4096.0)
    h.times, h.hp, h.hc, h.modes[(2, 2)], h.epoch, h.metadata

    hf = orvalis.generate_fd(mass1=36.0, mass2=29.0, f_lower=20.0, delta_f=1 / 8)

Keyword arguments use the field's names (mass1, mass2, spin1z, spin2z,
distance, inclination, coa_phase, f_lower, f_ref, f_final, delta_t /
sample_rate, delta_f / frequencies, lambda1, lambda2, eccentricity,
mode_array) in solar masses, Mpc, radians, seconds and hertz; KEYWORDS lists
every keyword with its unit and default, CONVENTIONS the conventions.
Errors derive from OrvalisError, warnings from OrvalisWarning. The
dictionary interface of the model is EOBRun_module.EOBRunPy.
"""

from ._errors import (OrvalisError, OrvalisParameterError, OrvalisRunError, OrvalisWarning,
                      UnknownParameterError)
from ._generate import generate_fd, generate_td, swsh
from ._params import keyword_table
from ._result import FrequencyDomainWaveform, TimeDomainWaveform, conventions, load
from ._version import __version__
from .bank import generate_bank, open_bank

#: (name, EOBRunPy key, parameter-file key, unit, default, meaning) per keyword.
KEYWORDS = keyword_table()
#: The conventions of every result.
CONVENTIONS = conventions()

__all__ = ["generate_td", "generate_fd", "load", "swsh", "TimeDomainWaveform",
           "FrequencyDomainWaveform", "OrvalisError", "OrvalisParameterError",
           "UnknownParameterError", "OrvalisRunError", "OrvalisWarning", "KEYWORDS",
           "CONVENTIONS", "__version__", "generate_bank", "open_bank"]
