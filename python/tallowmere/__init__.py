"""tallowmere: statistically sound dependency rules for data scientists.

Find the best rules X -> A in transactional data (baskets, one-hot
DataFrames, sparse matrices, long order tables or FIMI files), exactly, by
Fisher's exact test or another measure, and keep those that survive a
multiple-testing correction::

    import tallowmere as tm

    rules = tm.find_rules(onehot_dataframe, top=1000)
    print(rules.significant(alpha=0.05))
    frame = rules.to_pandas()

Public names: :class:`Transactions`, :func:`read_fimi`, :func:`read_baskets`,
:func:`find_rules` (its live figures are :class:`Progress`),
:class:`RuleTable` (rows are :class:`Rule`), :func:`tarone` (returns
:class:`TaroneAnalysis`), :class:`DataFormatError` and :class:`InternalError`.
The command line ``tallowmere`` (or ``python -m tallowmere``) runs the
search and Tarone's analysis on files; ``tallowmere --help`` shows how.

The package needs nothing beyond the standard library; numpy, pandas,
polars, scipy, matplotlib (plots) and tqdm (progress bars) are used only
when you pass their objects or ask for them, and come with the extras of
``tallowmere_bnb_extension`` (e.g. ``pip install
"tallowmere_bnb_extension[pandas]"``, ``[plot]``, ``[progress]`` or
``[all]``). The low-level module
``tallowmere_bnb_extension`` runs the same search on lists of integer ids.
"""

from ._errors import DataFormatError, InternalError
from ._files import read_baskets, read_fimi
from ._progress import Progress
from ._search import find_rules
from ._table import Rule, RuleTable
from ._tarone import SpectrumEntry, TaroneAnalysis, tarone
from ._transactions import Transactions

__all__ = [
    "Transactions",
    "read_fimi",
    "read_baskets",
    "find_rules",
    "Progress",
    "RuleTable",
    "Rule",
    "tarone",
    "TaroneAnalysis",
    "SpectrumEntry",
    "DataFormatError",
    "InternalError",
]


def _show_as_package_members() -> None:
    # Shown as tallowmere.X in reprs, tracebacks and documentation; pickles
    # find them there too, and the defining modules stay importable.
    for name in __all__:
        member = globals()[name]
        if getattr(member, "__module__", "").startswith("tallowmere._") and name != "InternalError":
            member.__module__ = __name__


_show_as_package_members()
del _show_as_package_members
