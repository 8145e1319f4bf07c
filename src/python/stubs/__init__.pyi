# Type information for the tallowmere_bnb_extension extension module. The
# docstrings live in the module itself (help() and IDEs read them there).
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
    @property
    def n_items(self) -> int: ...
    @property
    def n_transactions(self) -> int: ...
    @property
    def n_hypotheses(self) -> int: ...
    @property
    def alpha(self) -> float | None: ...
    @property
    def m_eff(self) -> int | None: ...
    @property
    def threshold(self) -> float | None: ...
    @property
    def spectrum(self) -> list[tuple[float, int]]: ...
    def m_eff_at(self, alpha: _Float) -> int: ...
    def threshold_at(self, alpha: _Float) -> float: ...
