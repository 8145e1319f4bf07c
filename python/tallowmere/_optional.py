"""Optional libraries: imported only when a caller passes their objects or
asks for them, never at import time of the package."""

from __future__ import annotations

import importlib
import sys
from types import ModuleType

# The extra of tallowmere_bnb_extension that installs each library.
_EXTRAS = {
    "numpy": "numpy",
    "pandas": "pandas",
    "polars": "polars",
    "scipy": "scipy",
    "scipy.sparse": "scipy",
    "matplotlib": "plot",
    "matplotlib.pyplot": "plot",
}


def require(name: str, feature: str) -> ModuleType:
    """Imports `name` for `feature`, or raises an ImportError that says which
    extra to install."""
    try:
        return importlib.import_module(name)
    except ImportError as error:
        extra = _EXTRAS.get(name, name)
        raise ImportError(
            f'{feature} needs {name.split(".")[0]}: pip install "tallowmere_bnb_extension[{extra}]"'
        ) from error


def loaded(name: str) -> ModuleType | None:
    """The module if some code has imported it already, else None. An object
    of a library that was never imported cannot exist, so type checks against
    optional libraries go through here and import nothing."""
    return sys.modules.get(name)


def is_instance(value: object, module: str, class_name: str) -> bool:
    """isinstance(value, module.class_name), without importing `module`."""
    found = loaded(module)
    cls = getattr(found, class_name, None) if found is not None else None
    return isinstance(cls, type) and isinstance(value, cls)
