"""Reading FIMI transaction files (one transaction per line, item ids
separated by spaces), gzip-compressed or plain."""

from __future__ import annotations

import gzip
from pathlib import Path

DATA_DIR = Path(__file__).resolve().parents[2] / "shared" / "data"


def read_fimi(path: Path) -> list[list[int]]:
    """Rows with their items sorted and de-duplicated (some sets keep click
    order and repeat items)."""
    opener = gzip.open if path.suffix == ".gz" else open
    with opener(path, "rt") as lines:
        return [sorted(set(map(int, line.split()))) for line in lines]


def dataset_path(name: str) -> Path:
    for candidate in (DATA_DIR / f"{name}.dat.gz", DATA_DIR / f"{name}.dat", Path(name)):
        if candidate.exists():
            return candidate
    raise FileNotFoundError(f"no data set {name!r} in {DATA_DIR}")
