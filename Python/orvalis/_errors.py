"""Exceptions and warnings of the orvalis package."""


class OrvalisError(Exception):
    """Base class of every error the package raises."""


class OrvalisParameterError(OrvalisError, ValueError):
    """A keyword argument has a value the model cannot take (wrong type,
    out of range, not finite, an unknown option name, or a combination that
    contradicts itself)."""


class UnknownParameterError(OrvalisParameterError, TypeError):
    """A keyword argument that the function does not know (a misspelling,
    usually). `name` is the keyword received, `suggestion` the closest valid
    one or None. It is a TypeError too, as for any unexpected keyword."""

    def __init__(self, message, name=None, suggestion=None):
        super().__init__(message)
        self.name = name
        self.suggestion = suggestion


class OrvalisRunError(OrvalisError, RuntimeError):
    """The model was configured but its run failed (a root search, the
    integrator, or a result that is not finite)."""


class OrvalisWarning(UserWarning):
    """The package had to depart from what was asked; the message says how."""
