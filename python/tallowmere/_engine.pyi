# Type information for the private native module tallowmere._engine.

from collections.abc import Callable, Sequence
from typing import Any, SupportsFloat, SupportsIndex

from typing_extensions import Buffer

class InternalError(BaseException): ...

def find_rules(
    indptr: Buffer,
    indices: Buffer,
    n_items: SupportsIndex,
    *,
    q: SupportsIndex,
    l_max: SupportsIndex,
    t_type: SupportsIndex,
    m_threshold: SupportsFloat,
    min_fr: SupportsIndex,
    min_cf: SupportsFloat,
    measure_type: SupportsIndex,
    required_consequents: Sequence[SupportsIndex] | None = None,
    excluded_consequents: Sequence[SupportsIndex] | None = None,
    excluded_attributes: Sequence[SupportsIndex] | None = None,
    constraints: Sequence[tuple[SupportsIndex, SupportsIndex]] | None = None,
    consequent_only: Sequence[SupportsIndex] | None = None,
    progress: Callable[[int, int, int, float, float], object] | None = None,
    exact: bool = False,
    threads: SupportsIndex | None = None,
) -> dict[str, Any]: ...
def tarone(indptr: Buffer, indices: Buffer, n_items: SupportsIndex, alpha: SupportsFloat | None = None) -> dict[str, Any]: ...
def effective_tests(
    spectrum_log_min_p: Buffer, spectrum_pair_count: Buffer, n_hypotheses: SupportsIndex, alpha: SupportsFloat
) -> int: ...
def rows_to_csr(rows: object) -> tuple[bytes, bytes, int, bool] | None: ...
