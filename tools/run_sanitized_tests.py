"""The whole test suite against a build with AddressSanitizer and
UndefinedBehaviorSanitizer.

    python3 tools/run_sanitized_tests.py [extra pytest arguments]

Builds both extension modules (tallowmere_bnb_extension and the tallowmere
package's tallowmere._engine) with -DTALLOWMERE_SANITIZE=ON into
build/sanitized-site (the installed ones are left alone), builds the C++ test
binary the same way into build/native-sanitized, and runs pytest on both with the sanitizer
runtimes preloaded into the interpreter. Any sanitizer report aborts the
process that made it, so the run fails on the first one. Leak detection is
off: the interpreter itself keeps memory until exit by design.
Needs the test dependencies (pip install ".[test]") and gcc's libasan/libubsan.
"""

from __future__ import annotations

import os
import subprocess
import sys
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
SITE = REPO / "build" / "sanitized-site"


def runtime_library(name: str) -> str:
    compiler = os.environ.get("CXX", "g++")
    path = subprocess.run([compiler, f"-print-file-name={name}"], capture_output=True, text=True, check=True)
    found = path.stdout.strip()
    if not os.path.isabs(found):
        sys.exit(f"{compiler} has no {name}; install the compiler's sanitizer runtimes")
    return found


def build_sanitized_module() -> None:
    subprocess.run(
        [
            sys.executable,
            "-m",
            "pip",
            "install",
            "--quiet",
            "--no-deps",
            "--no-build-isolation",
            "--upgrade",
            "--target",
            str(SITE),
            "--config-settings=cmake.define.TALLOWMERE_SANITIZE=ON",
            "--config-settings=cmake.build-type=RelWithDebInfo",
            f"--config-settings=build-dir={REPO / 'build' / 'sanitized-build'}",
            str(REPO),
        ],
        check=True,
    )


def main() -> int:
    build_sanitized_module()
    env = dict(os.environ)
    env.update(
        {
            "PYTHONPATH": os.pathsep.join(filter(None, [str(SITE), env.get("PYTHONPATH")])),
            "LD_PRELOAD": " ".join([runtime_library("libasan.so"), runtime_library("libubsan.so")]),
            "ASAN_OPTIONS": "detect_leaks=0:abort_on_error=1:allocator_may_return_null=1",
            "UBSAN_OPTIONS": "halt_on_error=1:print_stacktrace=1",
            # Every Python allocation goes through malloc, where the sanitizer sees it.
            "PYTHONMALLOC": "malloc",
            "TALLOWMERE_NATIVE_BUILD_DIR": str(REPO / "build" / "native-sanitized"),
            "TALLOWMERE_NATIVE_CMAKE_ARGS": "-DTALLOWMERE_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo",
        }
    )
    check = subprocess.run(
        [
            sys.executable,
            "-c",
            "import tallowmere_bnb_extension as m, tallowmere._engine as e; print(m.__file__); print(e.__file__)",
        ],
        env=env,
        capture_output=True,
        text=True,
        check=True,
    )
    for module_file in check.stdout.split():
        if not module_file.startswith(str(SITE)):
            sys.exit(f"the sanitized build is not the module under test: {module_file}")
    return subprocess.run(
        [sys.executable, "-m", "pytest", "-p", "no:cacheprovider", *sys.argv[1:]], cwd=REPO, env=env
    ).returncode


if __name__ == "__main__":
    sys.exit(main())
