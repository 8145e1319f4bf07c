# Type information for the tallowmere_bnb_extension extension module.
# Installed as the stub-only package tallowmere_bnb_extension-stubs, which is
# where type checkers look for stubs of a distribution that ships a bare
# extension module rather than a package.

from collections.abc import Sequence
from typing import SupportsFloat, SupportsIndex, final

__all__ = ["find_rules_from_data", "tarone", "Rule", "TaroneResult"]

_Item = SupportsIndex
_Items = Sequence[_Item]
_Float = SupportsFloat | SupportsIndex

def find_rules_from_data(
    data: Sequence[_Items],
    k: _Item,
    q: _Item = 100,
    l_max: _Item = 3,
    t_type: _Item = 1,
    m_threshold: _Float = 0.05,
    min_fr: _Item = 1,
    min_cf: _Float = 0.0,
    measure_type: _Item = 1,
    required_consequents: _Items | None = None,
    excluded_consequents: _Items | None = None,
    excluded_attributes: _Items | None = None,
    constraints: Sequence[tuple[_Item, _Item]] | None = None,
    consequent_only: _Items | None = None,
) -> list[Rule]: ...
def tarone(data: Sequence[_Items], k: _Item, alpha: _Float | None = None) -> TaroneResult: ...
@final
class Rule:
    @property
    def antecedent(self) -> list[int]: ...
    @property
    def consequent(self) -> int: ...
    @property
    def is_negative(self) -> bool: ...
    @property
    def measure_value(self) -> float: ...
    @property
    def frequency_x(self) -> int: ...
    @property
    def frequency_xa(self) -> int: ...
    @property
    def frequency_a(self) -> int: ...

@final
class TaroneResult:
    """Result of a Tarone analysis over the pairwise Fisher hypothesis space."""

    @property
    def n_items(self) -> int:
        """Number of items (columns)."""
    @property
    def n_transactions(self) -> int:
        """Number of transactions (rows)."""
    @property
    def n_hypotheses(self) -> int:
        """Total hypotheses considered = C(n_items, 2)."""
    @property
    def alpha(self) -> float | None:
        """The alpha passed in (None if not given)."""
    @property
    def m_eff(self) -> int | None:
        """Tarone effective number of tests at `alpha` (None if alpha not given)."""
    @property
    def threshold(self) -> float | None:
        """Corrected raw-p rejection cutoff = `alpha / m_eff` (None if alpha not given)."""
    @property
    def spectrum(self) -> list[tuple[float, int]]:
        """The minimal-p histogram as (min_p, pair_count), ascending by min_p."""
    def m_eff_at(self, alpha: _Float) -> int:
        """Tarone effective number of tests for `alpha` — reuses the precomputed
        spectrum, so any alpha is free (no recomputation over the data)."""
    def threshold_at(self, alpha: _Float) -> float:
        """Corrected per-hypothesis rejection cutoff `alpha / m_eff` for `alpha`."""
