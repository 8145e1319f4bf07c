"""The test suite against sanitizer builds.

    python3 tools/run_sanitized_tests.py [--thread] [extra pytest arguments]

Without --thread: the whole suite against AddressSanitizer and
UndefinedBehaviorSanitizer. With --thread: the native tests and the Python
tests marked `threaded` (calls from several threads, parallel searches)
against ThreadSanitizer.

Builds both extension modules (tallowmere_bnb_extension and the tallowmere
package's tallowmere._engine) with the sanitizer into build/<kind>-site (the
installed ones are left alone), builds the C++ test binary the same way into
build/native-<kind>, and runs pytest on both with the sanitizer runtimes
preloaded into the interpreter. Any sanitizer report fails the run. Leak
detection is off: the interpreter itself keeps memory until exit by design.
Needs the test dependencies (pip install ".[test]") and gcc's sanitizer
runtimes (libasan, libubsan, libtsan).
"""

from __future__ import annotations

import os
import subprocess
import sys
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent


def runtime_library(name: str) -> str:
    compiler = os.environ.get("CXX", "g++")
    path = subprocess.run([compiler, f"-print-file-name={name}"], capture_output=True, text=True, check=True)
    found = path.stdout.strip()
    if not os.path.isabs(found):
        sys.exit(f"{compiler} has no {name}; install the compiler's sanitizer runtimes")
    return found


def build_sanitized_modules(site: Path, kind: str, option: str) -> None:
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
            str(site),
            f"--config-settings=cmake.define.{option}=ON",
            "--config-settings=cmake.build-type=RelWithDebInfo",
            f"--config-settings=build-dir={REPO / 'build' / f'{kind}-build'}",
            str(REPO),
        ],
        check=True,
    )


def main() -> int:
    arguments = sys.argv[1:]
    thread = "--thread" in arguments
    if thread:
        arguments.remove("--thread")
    kind, option = ("tsan", "TALLOWMERE_THREAD_SANITIZE") if thread else ("sanitized", "TALLOWMERE_SANITIZE")
    site = REPO / "build" / f"{kind}-site"
    build_sanitized_modules(site, kind, option)

    env = dict(os.environ)
    env.update(
        {
            "PYTHONPATH": os.pathsep.join(filter(None, [str(site), env.get("PYTHONPATH")])),
            # Every Python allocation goes through malloc, where the sanitizer sees it.
            "PYTHONMALLOC": "malloc",
            "TALLOWMERE_NATIVE_BUILD_DIR": str(REPO / "build" / f"native-{kind}"),
            "TALLOWMERE_NATIVE_CMAKE_ARGS": f"-D{option}=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo",
        }
    )
    if thread:
        env.update(
            {
                "LD_PRELOAD": runtime_library("libtsan.so"),
                "TSAN_OPTIONS": "halt_on_error=1:second_deadlock_stack=1",
                # Two threads at least, so that parallel searches run in parallel.
                "TALLOWMERE_NUM_THREADS": env.get("TALLOWMERE_NUM_THREADS", "3"),
            }
        )
        arguments = ["-m", "threaded or native", *arguments]
    else:
        env.update(
            {
                "LD_PRELOAD": " ".join([runtime_library("libasan.so"), runtime_library("libubsan.so")]),
                "ASAN_OPTIONS": "detect_leaks=0:abort_on_error=1:allocator_may_return_null=1",
                "UBSAN_OPTIONS": "halt_on_error=1:print_stacktrace=1",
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
        if not module_file.startswith(str(site)):
            sys.exit(f"the sanitized build is not the module under test: {module_file}")
    return subprocess.run(
        [sys.executable, "-m", "pytest", "-p", "no:cacheprovider", *arguments], cwd=REPO, env=env
    ).returncode


if __name__ == "__main__":
    sys.exit(main())
