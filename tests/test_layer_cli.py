"""The command line, run as a user runs it: in a subprocess, on files it
writes itself. Its outputs against the package's own, its exit codes and
messages, and Ctrl-C in the middle of a long search."""

import gzip
import json
import math
import os
import random
import re
import select
import shlex
import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path

import pytest

import tallowmere as tm

REPO = Path(__file__).resolve().parent.parent

# 36 baskets in which bread and butter go together, as FIMI ids and as
# labels (bread 0, butter 1, jam 2, milk 3, tea 4).
NAMES = ["bread", "butter", "jam", "milk", "tea"]
TWELVE = [
    [0, 1, 2],
    [0, 1, 3],
    [0, 1, 2],
    [0, 1, 2, 3],
    [0, 3, 4],
    [2, 3, 4],
    [3, 4],
    [4],
    [0, 1, 2],
    [3, 4],
    [0],
    [2, 3],
]
ROWS = TWELVE * 3


def run(*args, stdin=None, cwd=None, timeout=300):
    return subprocess.run(
        [sys.executable, "-m", "tallowmere", *map(str, args)],
        input=stdin,
        capture_output=True,
        cwd=cwd,
        timeout=timeout,
    )


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    root = tmp_path_factory.mktemp("cli")
    fimi = root / "baskets.dat"
    fimi.write_text("".join(" ".join(map(str, row)) + "\n" for row in ROWS))
    (root / "baskets.dat.gz").write_bytes(gzip.compress(fimi.read_bytes()))
    (root / "baskets.csv").write_text("".join(",".join(NAMES[i] for i in row) + "\n" for row in ROWS))
    (root / "names.txt").write_text("".join(f"{i} {name}\n" for i, name in enumerate(NAMES)))
    return root


# name: (command-line arguments, stdin file, the same data as the package reads it)
INPUTS = {
    "fimi": (["baskets.dat"], None, lambda root: tm.read_fimi(root / "baskets.dat")),
    "gzip fimi on stdin": (["-"], "baskets.dat.gz", lambda root: tm.read_fimi(root / "baskets.dat")),
    "baskets": (
        ["baskets.csv", "--input", "baskets", "--sep", ","],
        None,
        lambda root: tm.read_baskets(root / "baskets.csv"),
    ),
    "fimi with labels": (
        ["baskets.dat", "--labels", "names.txt"],
        None,
        lambda root: tm.Transactions.from_baskets([[NAMES[i] for i in row] for row in ROWS]),
    ),
}

# name: (command-line arguments, the same as find_rules arguments and a filter)
SEARCHES = {
    "defaults": ([], {}, None),
    "both polarities, chi2": (
        ["--rules", "both", "--measure", "chi2", "--threshold", "0", "--top", "5"],
        {"rules": "both", "measure": "chi2", "threshold": 0.0, "top": 5},
        None,
    ),
    "significant": (
        ["--threshold", "1", "--significant", "0.05", "--method", "bonferroni", "--max-items", "2"],
        {"threshold": 1.0, "max_items": 2},
        ("bonferroni", 0.05),
    ),
}


def expected_table(root, input_name, search_name):
    data = INPUTS[input_name][2](root)
    _, options, correction = SEARCHES[search_name]
    table = tm.find_rules(data, **options)
    return table if correction is None else table.significant(correction[1], correction[0])


def command(root, input_name, search_name, *more):
    args, stdin, _ = INPUTS[input_name]
    return run("rules", *args, *SEARCHES[search_name][0], *more, cwd=root, stdin=stdin and (root / stdin).read_bytes())


# Every input with the default search, and the other searches on one input each.
CASES = [(name, "defaults") for name in INPUTS] + [
    ("baskets", "both polarities, chi2"),
    ("fimi with labels", "significant"),
]


@pytest.mark.parametrize("input_name, search_name", CASES)
@pytest.mark.parametrize("form", ["csv", "json"])
def test_csv_and_json_equal_the_tables_own(files, input_name, search_name, form):
    expected = getattr(expected_table(files, input_name, search_name), f"to_{form}")()
    assert len(json.loads(expected) if form == "json" else expected.splitlines()) > 1
    done = command(files, input_name, search_name, "--format", form)
    assert (done.returncode, done.stderr) == (0, b"")
    # On stdout the text ends with a newline, as a line of output should.
    assert done.stdout.decode() == expected if expected.endswith("\n") else expected + "\n"
    out = files / f"out-{input_name}-{search_name}.{form}".replace(" ", "-")
    done = command(files, input_name, search_name, "--format", form, "--output", out)
    assert (done.returncode, done.stdout, done.stderr) == (0, b"", b"")
    assert out.read_text(encoding="utf-8") == expected


@pytest.mark.parametrize("input_name", ["fimi", "baskets", "fimi with labels"])
def test_the_table_shows_each_rule_in_a_line(files, input_name):
    expected = expected_table(files, input_name, "defaults")
    done = command(files, input_name, "defaults")
    assert (done.returncode, done.stderr) == (0, b"")
    head, columns, *lines = done.stdout.decode().splitlines()
    assert head == f"{len(expected)} rules in 36 transactions (fisher, positive rules of at most 3 items)"
    assert columns.split() == ["#", "antecedent", "consequent", "p-value", "support", "confidence", "lift"]
    assert len(lines) == len(expected) > 2
    for rank, (line, rule) in enumerate(zip(lines, expected), start=1):
        antecedent = "{" + ", ".join(map(str, rule.antecedent)) + "}"
        number, rest = line.split(None, 1)
        assert number == str(rank) and rest.startswith(antecedent)
        mantissa, exponent = re.search(r"→ \S+\s+(\d\.\d\d)e([+-]\d\d+)\s", line).groups()
        assert float(f"{mantissa}e{exponent}") == pytest.approx(rule.p_value, rel=5e-3)
        assert line.split()[-3:] == [str(rule.support), f"{rule.confidence:.3f}", f"{rule.lift:.2f}"]
    # Every column starts at the same place in every line.
    assert len({line.index("→") for line in lines}) == 1


def test_p_values_too_small_for_a_float_are_shown(tmp_path):
    path = tmp_path / "strong.dat"
    path.write_text("0 1\n" * 3000 + "2\n" * 3000)
    done = run("rules", path, "--max-items", "2")
    assert done.returncode == 0
    best = tm.find_rules(tm.read_fimi(path), max_items=2)[0]
    assert best.p_value == 0.0
    mantissa, exponent = re.search(r"→ 1\s+(\d\.\d\d)e-(\d+)\s", done.stdout.decode()).groups()
    assert math.log10(float(mantissa)) - int(exponent) == pytest.approx(best.log10_p, abs=0.005)


def test_tarone(files):
    analysis = tm.tarone(tm.read_baskets(files / "baskets.csv"), alpha=0.1)
    args = ["tarone", "baskets.csv", "--input", "baskets", "--alpha", "0.1"]
    table = run(*args, cwd=files)
    assert table.returncode == 0
    lines = table.stdout.decode().splitlines()
    assert lines[0] == "Tarone's effective number of tests at alpha = 0.1"
    assert f"effective tests m_eff {analysis.m_eff:>{len(lines[1]) - 22}}" in lines
    assert lines[5].split()[-1] == f"{analysis.threshold:.4g}"
    as_json = json.loads(run(*args, "--format", "json", cwd=files).stdout)
    assert as_json["m_eff"] == analysis.m_eff and as_json["threshold"] == analysis.threshold
    assert [tuple(entry.values()) for entry in as_json["spectrum"]] == list(analysis.spectrum)
    header, values = run(*args, "--format", "csv", cwd=files).stdout.decode().splitlines()
    summary = {key: str(value) for key, value in as_json.items() if key != "spectrum"}
    assert dict(zip(header.split(","), values.split(","))) == summary


def test_help_shows_examples_and_the_console_script_runs():
    done = run("--help")
    assert done.returncode == 0 and b"examples:" in done.stdout and b"tallowmere rules" in done.stdout
    script = shutil.which("tallowmere", path=os.path.dirname(sys.executable))
    if script is None:
        pytest.skip("the console script is not installed beside this interpreter")
    done = subprocess.run([script, "rules", "--help"], capture_output=True, timeout=60)
    assert done.returncode == 0 and b"--significant ALPHA" in done.stdout


def test_plots_are_written(files):
    pytest.importorskip("matplotlib")
    for args in (["rules", "baskets.dat"], ["tarone", "baskets.dat"]):
        out = files / "picture.png"
        done = run(*args, "--plot", out, cwd=files)
        assert (done.returncode, done.stderr) == (0, b"")
        assert out.read_bytes().startswith(b"\x89PNG") and out.stat().st_size > 1000
        out.unlink()


# name: (arguments, exit code, what stderr says: a regex for data errors, a part of argparse's message for usage)
FAILURES = {
    "bad token on line 3": (
        ["bad.dat"],
        1,
        r"tallowmere: bad\.dat:3: 'x7' is not an item id \(a non-negative integer\)",
    ),
    "missing file": (["missing.dat"], 1, r"tallowmere: missing\.dat: No such file or directory"),
    "not gzip after all": (["broken.dat.gz"], 1, r"tallowmere: broken\.dat\.gz: not a readable gzip file \(.*\)"),
    "output into no directory": (
        ["baskets.dat", "--output", "no/such/dir.csv"],
        1,
        r"tallowmere: no/such/dir\.csv: .*",
    ),
    "unknown flag": (["baskets.dat", "--bogus"], 2, "unrecognized arguments: --bogus"),
    "negative top": (["baskets.dat", "--top", "-1"], 2, "argument --top: must be an integer >= 0, got -1"),
    "unknown measure": (["baskets.dat", "--measure", "lift"], 2, "argument --measure: invalid choice: 'lift'"),
    "p-value threshold above 1": (["baskets.dat", "--threshold", "2"], 2, "must be a p-value in (0, 1]"),
    "method without significant": (["baskets.dat", "--method", "bonferroni"], 2, "--method chooses the correction"),
    "tarone method on triples": (
        ["baskets.dat", "--significant", "0.05", "--method", "tarone"],
        2,
        "pairwise tests only",
    ),
    "sep for fimi": (["baskets.dat", "--sep", ";"], 2, "--sep applies to --input baskets"),
    "no command": ([], 2, "the following arguments are required: COMMAND"),
    "tarone alpha 0": (["tarone", "baskets.dat", "--alpha", "0"], 2, "argument --alpha: must be in (0, 1], got 0"),
}


@pytest.mark.parametrize("name", FAILURES)
def test_exit_codes_and_messages(files, name):
    (files / "bad.dat").write_text("1 2\n3 4\n5 x7 8\n")
    (files / "broken.dat.gz").write_bytes(b"\x1f\x8b not really gzip")
    args, code, message = FAILURES[name]
    if args and args[0] != "tarone":
        args = ["rules", *args]
    done = run(*args, cwd=files)
    stderr = done.stderr.decode()
    assert done.returncode == code, stderr
    assert done.stdout == b"" and "Traceback" not in stderr
    if code == 1:
        assert len(stderr.splitlines()) == 1 and re.fullmatch(message, stderr.strip()), stderr
    else:
        assert stderr.startswith("usage: tallowmere") and message in stderr, stderr


@pytest.mark.parametrize(
    "text, line, message",
    [
        ("0 bread\n1\n", 2, "item 1 has no label (expected 'id label')"),
        ("0 bread\n\n1 milk\nx tea\n", 4, "'x' is not an item id (a non-negative integer)"),
        ("0 bread\n0 milk\n", 2, "item 0 is already named on line 1"),
        ("0 bread\n1 bread\n", 2, "label 'bread' already names item 0"),
    ],
)
def test_a_bad_labels_file_is_named_with_its_line(files, tmp_path, text, line, message):
    labels = tmp_path / "labels.txt"
    labels.write_text(text)
    done = run("rules", files / "baskets.dat", "--labels", labels)
    assert done.returncode == 1
    assert done.stderr.decode() == f"tallowmere: {labels}:{line}: {message}\n"


@pytest.mark.skipif(sys.platform == "win32", reason="needs a pseudo-terminal and POSIX signals")
def test_ctrl_c_during_a_long_search_exits_130_and_writes_nothing(tmp_path):
    import fcntl
    import pty
    import struct
    import termios

    rng = random.Random(3)
    data = tmp_path / "dense.dat"
    data.write_text("".join(" ".join(str(i) for i in range(40) if rng.random() < 0.5) + "\n" for _ in range(2000)))
    out = tmp_path / "rules.csv"
    # stderr on a terminal, so that the progress line says when the search runs.
    terminal, child_end = pty.openpty()
    fcntl.ioctl(child_end, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 100, 0, 0))
    child = subprocess.Popen(
        [sys.executable, "-m", "tallowmere", "rules", data, "--max-items", "5", "--threshold", "1", "--output", out],
        stdout=subprocess.PIPE,
        stderr=child_end,
        # A test runner started in the background may ignore SIGINT, and its
        # children would inherit that.
        preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL),
    )
    os.close(child_end)
    shown = b""
    deadline = time.monotonic() + 120
    try:
        # Read what the child shows until its terminal closes: Linux drops
        # what is left unread in a terminal whose last user is gone.
        while time.monotonic() < deadline:
            if select.select([terminal], [], [], 0.5)[0]:
                try:
                    chunk = os.read(terminal, 65536)
                except OSError:  # the child has exited and closed its end
                    break
                if not chunk:
                    break
                shown += chunk
            elif child.poll() is not None:
                break
            if b"searching" in shown and child.returncode is None and not hasattr(child, "interrupted"):
                child.send_signal(signal.SIGINT)
                child.interrupted = True
        assert hasattr(child, "interrupted"), "no progress line within two minutes"
        assert child.wait(timeout=60) == 130
    finally:
        child.kill()
        child.wait()
        child.stdout.close()
        os.close(terminal)
    assert b"Traceback" not in shown and b"KeyboardInterrupt" not in shown
    # The progress line was cleared; nothing at all was written.
    assert shown.endswith(b"\r") and shown.split(b"\r")[-2].strip() == b""
    assert sorted(p.name for p in tmp_path.iterdir()) == ["dense.dat"]


def test_the_readme_transcript_is_what_the_command_line_prints(tmp_path):
    readme = (REPO / "README.md").read_text(encoding="utf-8")
    transcript = re.search(r"```console\n(.*?)```", readme, re.S).group(1)
    commands = re.findall(r"^\$ (.*)\n((?:(?!\$ ).*\n)*)", transcript, re.M)
    assert len(commands) > 4
    for line, shown in commands:
        program, *args = shlex.split(line)
        if program == "python":
            argv = [sys.executable, str(REPO / args[0]), *args[1:]]
        else:
            argv = [sys.executable, "-m", "tallowmere", *args]
        done = subprocess.run(argv, cwd=tmp_path, capture_output=True, text=True, timeout=300)
        assert same_but_last_digits(done.stdout + done.stderr) == same_but_last_digits(shown), line


def same_but_last_digits(text):
    """The text with every float cut to 10 digits: the last bits of a
    p-value follow the C library's exp and log."""
    return re.sub(r"-?\d+\.\d+(e[-+]?\d+)?", lambda number: f"{float(number.group()):.10g}", text)
