"""The tallowmere package as installed: its public names and docstrings, no
optional library imported unless asked for, ImportErrors that name the
extra, and type information that type checkers read."""

import inspect
import shutil
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

import tallowmere as tm

PUBLIC = [
    "Transactions",
    "read_fimi",
    "read_baskets",
    "find_rules",
    "Progress",
    "RuleTable",
    "Rule",
    "tarone",
    "TaroneAnalysis",
    "SpectrumEntry",
    "DataFormatError",
    "InternalError",
]


def run_python(code):
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    return done.stdout.strip()


def test_public_names_and_their_docstrings():
    assert tm.__all__ == PUBLIC
    assert tm.__doc__
    missing = []
    for name in PUBLIC:
        obj = getattr(tm, name)
        if not inspect.getdoc(obj):
            missing.append(name)
        if inspect.isclass(obj) and obj.__module__ == "tallowmere" and not issubclass(obj, tuple):
            for member, value in vars(obj).items():
                if not member.startswith("_") and not inspect.getdoc(value):
                    missing.append(f"{name}.{member}")
    assert missing == []
    assert str(inspect.signature(tm.find_rules)) == (
        "(data: 'Any', *, top: 'int' = 100, max_items: 'int' = 3, rules: 'str' = 'positive', "
        "measure: 'str' = 'fisher', threshold: 'float' = 0.05, min_support: 'int' = 1, "
        "min_confidence: 'float' = 0.0, consequents: 'Iterable[Hashable] | None' = None, "
        "exclude_consequents: 'Iterable[Hashable] | None' = None, exclude_items: 'Iterable[Hashable] | None' = None, "
        "forbidden: 'Iterable[tuple[Hashable, Hashable]] | None' = None, "
        "consequent_only: 'Iterable[Hashable] | None' = None, exact: 'bool' = True, "
        "progress: 'bool | Callable[[Progress], object] | None' = None, threads: 'int | None' = None) "
        "-> 'RuleTable'"
    )


def test_no_optional_library_is_imported_unless_asked_for():
    out = run_python("""
        import sys
        import tallowmere as tm
        import tallowmere.__main__
        table = tm.find_rules([["milk", "bread"], ["milk"], ["bread"]], threshold=1.0, progress=True)
        table.significant(); str(table); table.to_csv(); table.to_json(); tm.tarone(table.labels and [[0, 1]])
        optional = ("numpy", "pandas", "polars", "scipy", "matplotlib", "tqdm")
        print(sorted(name for name in optional if name in sys.modules))
    """)
    assert out == "[]"


@pytest.mark.parametrize(
    "blocked, call, message",
    [
        ("pandas", "table.to_pandas()", 'to_pandas() needs pandas: pip install "tallowmere_bnb_extension[pandas]"'),
        ("polars", "table.to_polars()", 'to_polars() needs polars: pip install "tallowmere_bnb_extension[polars]"'),
        # pandas cannot be imported without numpy.
        ("numpy", "table.to_pandas()", 'to_pandas() needs pandas: pip install "tallowmere_bnb_extension[pandas]"'),
        (
            "matplotlib",
            "table.plot()",
            'RuleTable.plot() needs matplotlib: pip install "tallowmere_bnb_extension[plot]"',
        ),
        (
            "matplotlib",
            "tm.tarone([[0, 1]]).plot()",
            'TaroneAnalysis.plot() needs matplotlib: pip install "tallowmere_bnb_extension[plot]"',
        ),
    ],
)
def test_a_missing_library_names_the_extra_to_install(blocked, call, message):
    out = run_python(f"""
        import sys
        sys.modules[{blocked!r}] = None  # as if it were not installed
        import tallowmere as tm
        table = tm.find_rules([["milk", "bread"], ["milk"]], threshold=1.0)
        try:
            {call}
        except ImportError as error:
            print(error)
    """)
    assert out == message


SAMPLE = textwrap.dedent("""
    import tallowmere as tm

    data = tm.Transactions.from_baskets([["milk", "bread"], ["milk"]])
    table = tm.find_rules(data, top=10, measure="chi2")
    confidences: list[float] = [row.confidence for row in table.significant()]
    analysis = tm.tarone(data)
    wrong: str = analysis.threshold_at(0.01)
""")


def test_engine_stub_matches_the_built_module(tmp_path):
    pytest.importorskip("mypy")
    done = subprocess.run(
        [sys.executable, "-m", "mypy.stubtest", "tallowmere._engine"],
        capture_output=True,
        text=True,
        cwd=tmp_path,
        timeout=600,
    )
    assert done.returncode == 0, done.stdout + done.stderr


def test_mypy_reads_the_package_types(tmp_path):
    pytest.importorskip("mypy")
    sample = tmp_path / "sample.py"
    sample.write_text(SAMPLE)
    done = subprocess.run(
        [sys.executable, "-m", "mypy", "--no-incremental", "--strict", str(sample)],
        capture_output=True,
        text=True,
        cwd=tmp_path,
        timeout=600,
    )
    # Exactly the one deliberate mistake is found, so the package's types were read.
    assert "sample.py:8: error: Incompatible types in assignment" in done.stdout, done.stdout
    assert "Found 1 error" in done.stdout, done.stdout


@pytest.mark.skipif(shutil.which("node") is None, reason="pyright runs on Node.js, which is not installed")
def test_pyright_reads_the_package_types(tmp_path):
    pytest.importorskip("pyright")
    sample = tmp_path / "sample.py"
    sample.write_text(SAMPLE)
    done = subprocess.run(
        [sys.executable, "-m", "pyright", "--pythonpath", sys.executable, str(sample)],
        capture_output=True,
        text=True,
        cwd=tmp_path,
        timeout=600,
    )
    assert "sample.py:8:" in done.stdout and "is not assignable" in done.stdout, done.stdout + done.stderr
    assert "1 error" in done.stdout, done.stdout


def test_the_readme_quick_start_prints_what_it_shows():
    pytest.importorskip("pandas")
    import contextlib
    import io
    import re

    readme = (Path(__file__).resolve().parent.parent / "README.md").read_text(encoding="utf-8")
    quick_start = re.findall(r"```python\n(.*?)```", readme, re.S)[0]
    printed = io.StringIO()
    with contextlib.redirect_stdout(printed):
        exec(quick_start, {})
    shown = [line[2:] for line in quick_start.splitlines() if line.startswith("# ")]
    assert printed.getvalue().splitlines() == shown


def test_the_tour_example_runs(tmp_path):
    pytest.importorskip("pandas")
    tour = Path(__file__).resolve().parent.parent / "examples" / "layer_tour.py"
    done = subprocess.run([sys.executable, str(tour)], capture_output=True, text=True, cwd=tmp_path, timeout=300)
    assert done.returncode == 0, done.stderr
    assert "tarone: " in done.stdout and "{coffee}" in done.stdout and "→ ¬tea" in done.stdout
