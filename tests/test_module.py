"""The module's contents, docstrings, signatures and the two result classes."""

import importlib
import inspect
import subprocess
import sys

import pytest

import tallowmere_bnb_extension as ext
from conftest import SUBINTERPRETERS_PREAMBLE, WORKED_ROWS

FIND_SIGNATURE = (
    "(data, k, q=100, l_max=3, t_type=1, m_threshold=0.05, min_fr=1, min_cf=0.0, "
    "measure_type=1, required_consequents=None, excluded_consequents=None, "
    "excluded_attributes=None, constraints=None, consequent_only=None)"
)

TARONE_DOC = (
    "Compute Tarone's effective number of tests over the pairwise Fisher hypothesis\n"
    "space of a transactional dataset.\n"
    "\n"
    "`data` / `k` are the same as `find_rules_from_data` (sparse rows; k = max\n"
    "attribute index). If `alpha` is given, `m_eff` and `threshold` (= alpha/m_eff)\n"
    "are filled in; either way `spectrum` and `m_eff_at(alpha)` are available."
)

RULE_ATTRIBUTES = [
    "antecedent",
    "consequent",
    "is_negative",
    "measure_value",
    "frequency_x",
    "frequency_xa",
    "frequency_a",
]

TARONE_PROPERTY_DOCS = {
    "n_items": "Number of items (columns).",
    "n_transactions": "Number of transactions (rows).",
    "n_hypotheses": "Total hypotheses considered = C(n_items, 2).",
    "alpha": "The alpha passed in (None if not given).",
    "m_eff": "Tarone effective number of tests at `alpha` (None if alpha not given).",
    "threshold": "Corrected raw-p rejection cutoff = `alpha / m_eff` (None if alpha not given).",
    "spectrum": "The minimal-p histogram as (min_p, pair_count), ascending by min_p.",
}


@pytest.fixture
def rule():
    return ext.find_rules_from_data(WORKED_ROWS, 2, m_threshold=0.5)[0]


@pytest.fixture
def analysis():
    return ext.tarone(WORKED_ROWS, 2, 0.05)


def test_module_contents():
    assert ext.__all__ == ["find_rules_from_data", "tarone", "Rule", "TaroneResult"]
    assert ext.__doc__ == ""
    for name in ext.__all__:
        assert getattr(ext, name) is not None
    assert importlib.import_module("tallowmere_bnb_extension") is ext
    assert importlib.reload(ext).__all__ == ext.__all__


def test_function_signatures_and_docstrings():
    assert ext.find_rules_from_data.__name__ == "find_rules_from_data"
    assert ext.find_rules_from_data.__text_signature__ == FIND_SIGNATURE
    # The docstring holds the signature only, so there is no description.
    assert ext.find_rules_from_data.__doc__ is None
    assert str(inspect.signature(ext.find_rules_from_data)) == FIND_SIGNATURE

    assert ext.tarone.__name__ == "tarone"
    assert ext.tarone.__text_signature__ == "(data, k, alpha=None)"
    assert ext.tarone.__doc__ == TARONE_DOC
    assert str(inspect.signature(ext.tarone)) == "(data, k, alpha=None)"


def test_method_docstrings():
    m_eff_at = ext.TaroneResult.m_eff_at
    assert m_eff_at.__text_signature__ == "($self, alpha)"
    assert m_eff_at.__doc__ == (
        "Tarone effective number of tests for `alpha` \u2014 reuses the precomputed\n"
        "spectrum, so any alpha is free (no recomputation over the data)."
    )
    threshold_at = ext.TaroneResult.threshold_at
    assert threshold_at.__text_signature__ == "($self, alpha)"
    assert threshold_at.__doc__ == ("Corrected per-hypothesis rejection cutoff `alpha / m_eff` for `alpha`.")


@pytest.mark.parametrize("cls, name", [(ext.Rule, "Rule"), (ext.TaroneResult, "TaroneResult")])
def test_class_identity(cls, name):
    assert cls.__name__ == name
    assert cls.__qualname__ == name
    assert cls.__module__ == "builtins"
    assert cls.__bases__ == (object,)
    assert cls.__eq__ is object.__eq__
    assert cls.__hash__ is object.__hash__


@pytest.mark.parametrize("cls, name", [(ext.Rule, "Rule"), (ext.TaroneResult, "TaroneResult")])
def test_classes_cannot_be_made_or_extended_from_python(cls, name):
    with pytest.raises(TypeError) as info:
        cls()
    assert str(info.value) == f"No constructor defined for {name}"
    with pytest.raises(TypeError):
        cls(1, 2)
    with pytest.raises(TypeError):
        type("Derived", (cls,), {})


def test_rule_class(rule):
    assert ext.Rule.__doc__ is None
    public = sorted(a for a in dir(ext.Rule) if not a.startswith("_"))
    assert public == sorted(RULE_ATTRIBUTES)
    for name in RULE_ATTRIBUTES:
        assert getattr(ext.Rule, name).__doc__ is None
    assert type(rule).__repr__ is object.__repr__
    assert type(rule) is ext.Rule


def test_tarone_result_class():
    cls = ext.TaroneResult
    assert cls.__doc__ == "Result of a Tarone analysis over the pairwise Fisher hypothesis space."
    for name, doc in TARONE_PROPERTY_DOCS.items():
        assert getattr(cls, name).__doc__ == doc
    public = sorted(a for a in dir(cls) if not a.startswith("_"))
    assert public == sorted([*TARONE_PROPERTY_DOCS, "m_eff_at", "threshold_at"])


@pytest.mark.parametrize("name", RULE_ATTRIBUTES)
def test_rule_attributes_are_read_only(rule, name):
    before = getattr(rule, name)
    with pytest.raises(AttributeError):
        setattr(rule, name, before)
    with pytest.raises(AttributeError):
        delattr(rule, name)
    assert getattr(rule, name) == before


@pytest.mark.parametrize("name", list(TARONE_PROPERTY_DOCS))
def test_tarone_result_attributes_are_read_only(analysis, name):
    with pytest.raises(AttributeError):
        setattr(analysis, name, 1)


@pytest.mark.parametrize(
    "make",
    [
        lambda: ext.find_rules_from_data(WORKED_ROWS, 2, m_threshold=0.5)[0],
        lambda: ext.tarone(WORKED_ROWS, 2),
    ],
)
def test_instances_have_no_dictionary(make):
    obj = make()
    assert not hasattr(obj, "__dict__")
    with pytest.raises(AttributeError):
        obj.extra = 1


def test_equality_is_identity():
    first = ext.find_rules_from_data(WORKED_ROWS, 2, m_threshold=0.5)[0]
    second = ext.find_rules_from_data(WORKED_ROWS, 2, m_threshold=0.5)[0]
    assert first != second and first == first
    assert ext.tarone([], 3) != ext.tarone([], 3)
    assert len({first, second}) == 2


SUBINTERPRETER_IMPORT = (
    "import tallowmere_bnb_extension\n"
    + SUBINTERPRETERS_PREAMBLE
    + """
interp = interpreters.create()
interpreters.run_string(interp, '''
try:
    import tallowmere_bnb_extension
    print("imported")
except ImportError as exc:
    print("ImportError:", exc)
''')
interpreters.destroy(interp)
"""
)


def test_second_interpreter_cannot_create_the_module():
    out = subprocess.run([sys.executable, "-c", SUBINTERPRETER_IMPORT], capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, out.stderr
    if out.stdout.strip() == "no sub-interpreters":
        pytest.skip("this interpreter offers no sub-interpreters")
    assert out.stdout.startswith("ImportError:"), out.stdout
    assert "once" in out.stdout


def test_reimport_in_the_same_interpreter_gives_the_same_module():
    import importlib

    import tallowmere_bnb_extension as first

    sys.modules.pop("tallowmere_bnb_extension")
    try:
        second = importlib.import_module("tallowmere_bnb_extension")
        assert second is first
    finally:
        sys.modules["tallowmere_bnb_extension"] = first
