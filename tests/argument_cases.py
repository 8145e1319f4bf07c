"""The case tables of test_arguments.py and test_hostile_protocols.py: the
calls they vary, where each integer argument is read, and what a case expects.

A case is a call and an expectation. Most calls are find_rules_from_data on
the worked rows with k = 2 and every rule of both polarities admitted
(t_type 3, m_threshold 1), with one argument changed. After a case the
module must still compute the worked example; a case that could corrupt
memory if a reference were mishandled runs in a child interpreter, so that a
crash shows as a failed test with its exit status instead of taking pytest
down.
"""

import os
import signal
import subprocess
import sys
from collections.abc import Callable
from dataclasses import dataclass

import pytest

import tallowmere_bnb_extension as ext
from conftest import WORKED_LN_P, WORKED_LN_P_NEGATIVE, fresh_worked_rows, rule_tuples

find = ext.find_rules_from_data
TESTS_DIR = os.path.dirname(os.path.abspath(__file__))

# The data of calls in which only the conversion of the other arguments matters.
TWO_ROWS = [[0, 1], [1]]


# ----------------------------------------------------------------- calls


def call_find(**kwargs):
    """A call of find_rules_from_data on the worked rows, k = 2, all rules of
    both polarities (m_threshold 1) unless overridden. A callable argument is
    a factory, called anew for every call."""

    def call():
        args = {"data": fresh_worked_rows(), "k": 2, "t_type": 3, "m_threshold": 1.0}
        args.update(
            {
                name: (value() if callable(value) and not isinstance(value, type) else value)
                for name, value in kwargs.items()
            }
        )
        return find(**args)

    return call


def summary(result):
    """What a call gave, comparable with ==: every attribute of every Rule or
    of the TaroneResult, or a tuple of those."""
    if isinstance(result, tuple):
        return tuple(summary(r) for r in result)
    if isinstance(result, list):
        assert all(type(r) is ext.Rule for r in result)
        return rule_tuples(result)
    assert type(result) is ext.TaroneResult
    return repr(
        (
            result.n_items,
            result.n_transactions,
            result.n_hypotheses,
            result.alpha,
            result.m_eff,
            result.threshold,
            result.spectrum,
        )
    )


# ---------------------------------------------------------- expectations


@dataclass
class Raises:
    exc_type: type
    message: object = None  # exact text, or a callable giving it, or None for any

    def check(self, call):
        try:
            call()
        except BaseException as exc:  # some cases raise BaseException subclasses on purpose
            assert type(exc) is self.exc_type, f"{type(exc).__name__}: {exc}"
            if self.message is not None:
                expected = self.message() if callable(self.message) else self.message
                assert str(exc) == expected
            return
        raise AssertionError(f"no exception; expected {self.exc_type.__name__}")


@dataclass
class Renamed:
    """A TypeError carrying the parameter's name before the interpreter's text."""

    parameter: str
    text: Callable

    def check(self, call):
        Raises(TypeError, lambda: f"argument '{self.parameter}': {self.text()}").check(call)


@dataclass
class SameAs:
    """The same result as a call with plain, well-behaved arguments."""

    plain: Callable

    def check(self, call):
        assert summary(call()) == summary(self.plain())


@dataclass
class Satisfies:
    """A function that asserts what the result must be (its return value is
    not looked at)."""

    predicate: Callable

    def check(self, call):
        self.predicate(call())


class ListOrException:
    """Where the outcome is not fixed: a list of Rule, or an Exception subclass."""

    def check(self, call):
        try:
            result = call()
        except Exception:
            return
        summary(result)


@dataclass
class Case:
    id: str
    call: Callable
    expect: object
    isolate: bool = False

    def check(self):
        self.expect.check(self.call)


def assert_no_rules(result):
    assert result == []


def only_rule_of(antecedent, consequent):
    """The rules are exactly antecedent -> consequent."""

    def check(rules):
        assert [(r.antecedent, r.consequent) for r in rules] == [(antecedent, consequent)]

    return Satisfies(check)


ALL = call_find()  # the four admitted rules of the worked rows
POSITIVE = call_find(t_type=1)
NOTHING = Satisfies(assert_no_rules)


def assert_alive():
    """The module still computes the worked example correctly."""
    rules = find(fresh_worked_rows(), 2, t_type=3, m_threshold=1.0)
    assert [(r.antecedent, r.consequent, r.is_negative) for r in rules] == [
        ([0], 1, False),
        ([1], 0, False),
        ([0], 1, True),
        ([1], 0, True),
    ]
    assert [r.measure_value for r in rules] == pytest.approx([WORKED_LN_P] * 2 + [WORKED_LN_P_NEGATIVE] * 2, rel=1e-12)
    assert ext.tarone([[0, 1]] * 3, 1, 0.05).n_transactions == 3


# ------------------------------------------- where an integer is read

# Where an unsigned 64-bit value is read: place -> call with make() there.
U64_PLACES = {
    "data": lambda make: call_find(data=lambda: [[0, 1], [1, 2], [0, make()]]),
    "k": lambda make: call_find(k=make),
    "q": lambda make: call_find(q=make),
    "l_max": lambda make: call_find(l_max=make),
    "min_fr": lambda make: call_find(min_fr=make),
    "required_consequents": lambda make: call_find(required_consequents=lambda: [0, make()]),
    "excluded_consequents": lambda make: call_find(excluded_consequents=lambda: [0, make()]),
    "excluded_attributes": lambda make: call_find(excluded_attributes=lambda: (0, make())),
    "consequent_only": lambda make: call_find(consequent_only=lambda: [make()]),
    "constraints[0]": lambda make: call_find(constraints=lambda: [(0, 1), (make(), 1)]),
    "constraints[1]": lambda make: call_find(constraints=lambda: [(0, 1), (1, make())]),
    "tarone data": lambda make: lambda: ext.tarone([[0], [1, make()]], 2),
    "tarone k": lambda make: lambda: ext.tarone([[0], [1]], make()),
}
# The 8-bit selectors.
U8_PLACES = {
    "t_type": lambda make: call_find(t_type=make),
    "measure_type": lambda make: call_find(measure_type=make),
}


def parameter_of(place):
    """The parameter named in the message of an error at `place`."""
    return place.replace("tarone ", "").split("[")[0]


# ----------------------------------------------------------- running


def case_table(cases):
    """Parametrize a test by cases, each named by its id."""
    ids = [case.id for case in cases]
    assert len(set(ids)) == len(ids), "case ids must be unique"
    return pytest.mark.parametrize("case", cases, ids=ids)


def run_in_child(module, case_id):
    code = (
        "import importlib, sys\n"
        f"sys.path.insert(0, {TESTS_DIR!r})\n"
        "import argument_cases\n"
        "[case] = [c for c in importlib.import_module(sys.argv[1]).CASES if c.id == sys.argv[2]]\n"
        "case.check()\n"
        "argument_cases.assert_alive()\n"
        "print('alive')\n"
    )
    # The timeout only keeps a hung child from hanging the suite.
    proc = subprocess.run([sys.executable, "-c", code, module, case_id], capture_output=True, text=True, timeout=600)
    if proc.returncode < 0:
        pytest.fail(f"child killed by {signal.Signals(-proc.returncode).name}\n{proc.stderr}")
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.strip().endswith("alive")


def check_case(case, module):
    """Check a case of `module` (whose CASES holds it), then that the module
    still works."""
    if case.isolate:
        run_in_child(module, case.id)
    else:
        case.check()
        assert_alive()
