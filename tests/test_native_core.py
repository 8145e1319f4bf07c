"""The C++ test binary of the core, one pytest item per native test case.

The binary tests the item columns, the Fisher arithmetic, the measures, the
heaps, the best-first solver, the rule search and Tarone without Python. It is
built with CMake when the tests are collected, and each of its cases runs as
an item of its own, so `pytest -k fisher` selects native cases too and a
failure names its case.

Environment:
  TALLOWMERE_NATIVE_BUILD_DIR   build directory (default: build/native-tests)
  TALLOWMERE_NATIVE_CMAKE_ARGS  extra configure arguments, space separated,
                                e.g. "-DTALLOWMERE_SANITIZE=ON"
"""

import functools
import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parent.parent
pytestmark = pytest.mark.native


def _tool(name):
    """The executable from the Python environment first, then from PATH."""
    scripts = Path(sys.executable).parent
    for candidate in (scripts / name, scripts / f"{name}.exe"):
        if candidate.is_file() and os.access(candidate, os.X_OK):
            return str(candidate)
    return shutil.which(name)


def _run(command, timeout, preload=False):
    """Runs a command; a sanitizer runtime preloaded into this process is
    passed on only where asked (the compilers need none of it)."""
    env = dict(os.environ)
    if not preload:
        env.pop("LD_PRELOAD", None)
    result = subprocess.run(
        command, cwd=REPO, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=timeout
    )
    return result.returncode, result.stdout


class NativeBuildFailed(Exception):
    pass


@functools.cache
def _native_binary():
    cmake = _tool("cmake")
    ninja = _tool("ninja")
    if cmake is None or ninja is None:
        raise NativeBuildFailed("cmake and ninja are needed to build the native tests (pip install cmake ninja)")
    build_dir = Path(os.environ.get("TALLOWMERE_NATIVE_BUILD_DIR") or REPO / "build" / "native-tests")
    extra_args = os.environ.get("TALLOWMERE_NATIVE_CMAKE_ARGS", "").split()
    configure = [
        cmake,
        "-S",
        str(REPO),
        "-B",
        str(build_dir),
        "-G",
        "Ninja",
        f"-DCMAKE_MAKE_PROGRAM={ninja}",
        "-DTALLOWMERE_BUILD_EXTENSION=OFF",
        "-DTALLOWMERE_BUILD_NATIVE_TESTS=ON",
        "-DCMAKE_BUILD_TYPE=Release",
        *extra_args,
    ]
    code, output = _run(configure, timeout=600)
    if code != 0:
        raise NativeBuildFailed(f"configuring the native tests failed:\n{output}")
    code, output = _run([cmake, "--build", str(build_dir), "--target", "native_tests", "-j", "2"], timeout=1800)
    if code != 0:
        raise NativeBuildFailed(f"building the native tests failed:\n{output}")
    binary = build_dir / "native_tests"
    if not binary.is_file():
        raise NativeBuildFailed(f"no binary at {binary}")
    return binary


def _case_names():
    """The binary's cases; a build failure becomes one failing item."""
    try:
        code, output = _run([str(_native_binary()), "--list"], timeout=60, preload=True)
    except NativeBuildFailed as failure:
        return [pytest.param(str(failure), id="build")]
    if code != 0:
        return [pytest.param(f"listing the native cases failed:\n{output}", id="build")]
    return output.split()


def pytest_generate_tests(metafunc):
    if "native_case" in metafunc.fixturenames:
        metafunc.parametrize("native_case", _case_names())


def test_native(native_case):
    if "\n" in native_case:
        pytest.fail(native_case)
    code, output = _run([str(_native_binary()), native_case], timeout=1800, preload=True)
    assert code == 0, f"native case {native_case} failed (exit code {code}):\n{output}"
    assert "1 passed, 0 failed" in output, output
