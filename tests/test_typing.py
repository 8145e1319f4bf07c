"""The installed type information matches the built module, and type checkers
use it."""

import shutil
import subprocess
import sys
import textwrap

import pytest

pytest.importorskip("mypy")


def run(*args, cwd=None):
    return subprocess.run([sys.executable, *args], capture_output=True, text=True, cwd=cwd, timeout=600)


def test_stubs_match_the_built_module(tmp_path):
    done = run("-m", "mypy.stubtest", "tallowmere_bnb_extension", cwd=tmp_path)
    assert done.returncode == 0, done.stdout + done.stderr


SAMPLE = textwrap.dedent("""
    import tallowmere_bnb_extension as tbe

    rules = tbe.find_rules_from_data([[0, 1], [1]], 1, m_threshold=0.5)
    consequents: list[int] = [rule.consequent for rule in rules]
    result = tbe.tarone([[0, 1]], 1, alpha=0.05)
    wrong: str = result.m_eff_at(0.01)
""")


def test_mypy_reads_the_stubs(tmp_path):
    sample = tmp_path / "sample.py"
    sample.write_text(SAMPLE)
    done = run("-m", "mypy", "--no-incremental", "--strict", str(sample), cwd=tmp_path)
    # Exactly the one deliberate mistake is found, so the stubs were read.
    assert "sample.py:7: error: Incompatible types in assignment" in done.stdout, done.stdout
    assert "Found 1 error" in done.stdout, done.stdout


@pytest.mark.skipif(shutil.which("node") is None, reason="pyright runs on Node.js, which is not installed")
def test_pyright_reads_the_stubs(tmp_path):
    pytest.importorskip("pyright")
    sample = tmp_path / "sample.py"
    sample.write_text(SAMPLE)
    done = run("-m", "pyright", "--pythonpath", sys.executable, str(sample), cwd=tmp_path)
    assert "sample.py:7:" in done.stdout and "is not assignable" in done.stdout, done.stdout + done.stderr
    assert "1 error" in done.stdout, done.stdout
