"""Peak resident memory of one call, for the benchmark scripts.

Linux only: the kernel's high-water mark (VmHWM) is reset through
/proc/self/clear_refs right before the call and read right after it, so the
figure is the call's own peak above what the process already held.
"""

from __future__ import annotations

import time
from collections.abc import Callable
from typing import Any


def _status_kib(field: str) -> int:
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise RuntimeError(f"{field} not in /proc/self/status")


def measure(call: Callable[[], Any]) -> tuple[Any, float, float]:
    """Runs `call` once; returns (result, seconds, peak MiB above the RSS before)."""
    with open("/proc/self/clear_refs", "w") as clear_refs:
        clear_refs.write("5")
    before = _status_kib("VmRSS")
    start = time.perf_counter()
    result = call()
    seconds = time.perf_counter() - start
    peak = _status_kib("VmHWM")
    return result, seconds, max(0, peak - before) / 1024.0
