"""Release checks: the sdist and the abi3 wheel build, the wheel keeps to the
stable ABI, and the sdist builds and passes the whole test suite in a fresh
virtual environment.

    python3 tools/check_packaging.py

Needs the test dependencies (pip install ".[test]"): build and abi3audit.
Everything is written under build/packaging.
"""

from __future__ import annotations

import shutil
import subprocess
import sys
import tarfile
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
WORK = REPO / "build" / "packaging"


def run(*command: str | Path, cwd: Path = REPO) -> None:
    print("+", " ".join(map(str, command)), flush=True)
    subprocess.run([str(part) for part in command], cwd=cwd, check=True)


def main() -> None:
    shutil.rmtree(WORK, ignore_errors=True)
    dist = WORK / "dist"
    run(sys.executable, "-m", "build", "--sdist", "--wheel", "--outdir", dist, REPO)

    wheels = sorted(dist.glob("*.whl"))
    sdists = sorted(dist.glob("*.tar.gz"))
    assert len(wheels) == 1 and len(sdists) == 1, f"expected one wheel and one sdist, got {wheels + sdists}"
    assert "-abi3-" in wheels[0].name, f"not an abi3 wheel: {wheels[0].name}"
    run(sys.executable, "-m", "abi3audit", "--strict", "--report", wheels[0])

    # The sdist on its own, in a virtual environment that has seen nothing.
    source = WORK / "sdist-source"
    with tarfile.open(sdists[0]) as archive:
        archive.extractall(source, filter="data")
    (root,) = list(source.iterdir())
    venv = WORK / "sdist-venv"
    run(sys.executable, "-m", "venv", venv)
    python = venv / "bin" / "python"
    run(python, "-m", "pip", "install", "--quiet", f"{root}[test]", cwd=root)
    run(python, "-m", "pytest", "-q", "-p", "no:cacheprovider", cwd=root)
    print("packaging checks passed")


if __name__ == "__main__":
    main()
