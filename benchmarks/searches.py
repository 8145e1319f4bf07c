"""What the search benchmarks share: the public data sets, the low-level
search's option sets, and the native tools built from a source tree."""

from __future__ import annotations

import shutil
import subprocess
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent

# The public FIMI sets beside the repository (../shared/data), smallest
# searches first.
DATASETS = [
    "mushroom",
    "chess",
    "connect",
    "pumsb_head4334",
    "accidents_head15224",
    "T40I10D100K_head844",
    "foodmart",
    "retail",
    "T10I4D100K",
    "BMS-WebView-1",
    "BMS-WebView-2",
    "kosarak_head36682",
]

# Keyword arguments of find_rules_from_data.
CONFIGURATIONS = {
    "defaults": {},
    "l_max=4": {"l_max": 4},
    "t_type=3": {"t_type": 3},
    "measure=3 chi2": {"measure_type": 3},
    "measure=4 MI": {"measure_type": 4},
    "measure=5 leverage": {"measure_type": 5},
}


def build_native_tool(target: str, source: Path = REPO, build_dir: Path | None = None) -> Path:
    """Builds one of benchmarks/native's tools (Release, no extension) and
    returns its path; `source` may be another tree, such as a previous
    commit's."""
    build_dir = build_dir or REPO / "build" / "bench-tools"
    cmake = shutil.which("cmake") or "cmake"
    subprocess.run(
        [
            cmake,
            "-S",
            str(source),
            "-B",
            str(build_dir),
            "-DTALLOWMERE_BUILD_EXTENSION=OFF",
            "-DTALLOWMERE_BUILD_BENCH_TOOLS=ON",
            "-DCMAKE_BUILD_TYPE=Release",
        ],
        check=True,
        capture_output=True,
    )
    subprocess.run([cmake, "--build", str(build_dir), "--target", target, "-j", "2"], check=True, capture_output=True)
    return build_dir / target
