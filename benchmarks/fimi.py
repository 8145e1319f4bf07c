"""Reading FIMI transaction files (one transaction per line, item ids
separated by spaces), gzip-compressed or plain, and checking that the public
data sets are the bytes the recorded figures were measured on."""

from __future__ import annotations

import functools
import gzip
import hashlib
from pathlib import Path

DATA_DIR = Path(__file__).resolve().parents[2] / "shared" / "data"
CHECKSUMS = Path(__file__).resolve().parent / "datasets.sha256"


def read_fimi(path: Path) -> list[list[int]]:
    """Rows with their items sorted and de-duplicated (some sets keep click
    order and repeat items)."""
    opener = gzip.open if path.suffix == ".gz" else open
    with opener(path, "rt") as lines:
        return [sorted(set(map(int, line.split()))) for line in lines]


@functools.cache
def _expected_digests() -> dict[str, str]:
    digests = {}
    for line in CHECKSUMS.read_text().splitlines():
        digest, name = line.split()
        digests[name] = digest
    return digests


def verify(path: Path) -> None:
    """Refuses a known data set whose bytes differ from the recorded ones."""
    expected = _expected_digests().get(path.name)
    if expected is None:
        return
    actual = hashlib.sha256(path.read_bytes()).hexdigest()
    if actual != expected:
        raise ValueError(f"{path} has SHA-256 {actual}, expected {expected} ({CHECKSUMS.name})")


def dataset_path(name: str) -> Path:
    for candidate in (DATA_DIR / f"{name}.dat.gz", DATA_DIR / f"{name}.dat", Path(name)):
        if candidate.exists():
            verify(candidate)
            return candidate
    raise FileNotFoundError(f"no data set {name!r} in {DATA_DIR}")
