"""The private native module tallowmere._engine: flat buffers in and out,
every buffer released on every path, bad buffers refused by position."""

import array
import struct

import pytest

import tallowmere as tm
import tallowmere_bnb_extension as tbe
from conftest import WORKED_ROWS
from tallowmere import _engine

OPTIONS = {"q": 100, "l_max": 3, "t_type": 3, "m_threshold": 0.9, "min_fr": 1, "min_cf": 0.0, "measure_type": 1}


def csr(rows, code="q"):
    indptr, indices = array.array(code, [0]), array.array(code)
    for row in rows:
        indices.extend(row)
        indptr.append(len(indices))
    return indptr, indices


@pytest.mark.parametrize("code", ["i", "I", "l", "L", "q", "Q"])
def test_flat_columns_equal_the_low_level_rules(code):
    indptr, indices = csr(WORKED_ROWS, code)
    out = _engine.find_rules(indptr, indices, 3, **OPTIONS)
    reference = tbe.find_rules_from_data(WORKED_ROWS, 2, q=100, t_type=3, m_threshold=0.9)
    n = len(reference)
    assert out["n_transactions"] == len(WORKED_ROWS)
    assert struct.unpack(f"{n + 1}Q", out["antecedent_indptr"])[-1] == len(out["antecedent_items"]) // 8
    assert list(struct.unpack(f"{n}Q", out["consequent"])) == [r.consequent for r in reference]
    assert list(out["is_negative"]) == [r.is_negative for r in reference]
    assert list(struct.unpack(f"{n}d", out["measure_value"])) == [r.measure_value for r in reference]
    for name in ("frequency_x", "frequency_xa", "frequency_a"):
        assert list(struct.unpack(f"{n}Q", out[name])) == [getattr(r, name) for r in reference]


@pytest.mark.parametrize(
    "indptr, indices, n_items, error, message",
    [
        ([0, 1], [3], 3, ValueError, "indices[0] = 3 is not below n_items = 3"),
        ([0, 2], [0, -1], 3, ValueError, "indices[1] is negative (-1)"),
        ([1, 1], [0], 3, ValueError, "indptr[0] must be 0, got 1"),
        ([0, 2, 1], [0, 1], 3, ValueError, "indptr must not decrease: indptr[2] = 1 is below indptr[1] = 2"),
        ([0, 1], [0, 1], 3, ValueError, "indptr[-1] = 1 does not equal len(indices) = 2"),
        ([], [], 3, ValueError, "indptr must hold at least one offset (0 for no rows)"),
    ],
)
def test_bad_rows_are_refused(indptr, indices, n_items, error, message):
    for call in (lambda p, i: _engine.find_rules(p, i, n_items, **OPTIONS), lambda p, i: _engine.tarone(p, i, n_items)):
        with pytest.raises(error) as info:
            call(array.array("q", indptr), array.array("q", indices))
        assert str(info.value) == message


@pytest.mark.parametrize(
    "indices, message",
    [
        ([0, 1], "argument 'indices': a bytes-like object is required, not 'list'"),
        (
            array.array("d", [0.0]),
            "argument 'indices': expected a buffer of 4- or 8-byte integers (format i, I, l, L, q or Q), "
            "got format 'd' with items of 8 bytes",
        ),
        (
            array.array("h", [0]),
            "argument 'indices': expected a buffer of 4- or 8-byte integers (format i, I, l, L, q or Q), "
            "got format 'h' with items of 2 bytes",
        ),
        (
            memoryview(bytes(16)).cast("q", (2, 1)),
            "argument 'indices': expected a one-dimensional buffer, got 2 dimensions",
        ),
    ],
)
def test_buffers_that_are_not_flat_integers_are_refused(indices, message):
    with pytest.raises(TypeError) as info:
        _engine.find_rules(array.array("q", [0, 1]), indices, 3, **OPTIONS)
    assert str(info.value).startswith(message)


def test_a_strided_buffer_is_refused():
    strided = memoryview(array.array("q", [0, 9, 1, 9]))[::2]
    with pytest.raises(BufferError, match="not C-contiguous"):
        _engine.find_rules(array.array("q", [0, 2]), strided, 3, **OPTIONS)


def test_every_buffer_is_released_on_every_path():
    # A memoryview cannot be released while a buffer taken from it is held.
    def views(indptr, indices):
        return memoryview(array.array("q", indptr)), memoryview(array.array("q", indices))

    cases = [
        lambda p, i: _engine.find_rules(p, i, 3, **OPTIONS),
        lambda p, i: _engine.tarone(p, i, 3, alpha=0.05),
        lambda p, i: _engine.find_rules(p, i, 1, **OPTIONS),  # bad item: raises after taking both
        lambda p, i: _engine.find_rules(p, i, 3, **{**OPTIONS, "q": -1}),  # fails before the buffers
        lambda p, i: _engine.find_rules(p, array.array("d", [0.0]), 3, **OPTIONS),  # second buffer refused
    ]
    for call in cases:
        indptr, indices = views([0, 2, 3], [0, 1, 2])
        try:
            call(indptr, indices)
        except (ValueError, TypeError, OverflowError):
            pass
        indptr.release()
        indices.release()
    log_min_p, counts = memoryview(array.array("d", [-1.0])), memoryview(array.array("Q", [1]))
    assert _engine.effective_tests(log_min_p, counts, 1, 0.05) == 1
    log_min_p.release()
    counts.release()


def test_keyword_only_options_and_effective_tests():
    indptr, indices = csr(WORKED_ROWS)
    with pytest.raises(TypeError, match=r"find_rules\(\) takes 3 positional arguments but 4 were given"):
        _engine.find_rules(indptr, indices, 3, 100)
    with pytest.raises(TypeError, match="missing"):
        _engine.find_rules(indptr, indices, 3)
    with pytest.raises(ValueError, match="differ in length"):
        _engine.effective_tests(array.array("d", [-1.0]), array.array("Q"), 1, 0.05)
    spectrum = _engine.tarone(indptr, indices, 3)
    log_min_p = memoryview(spectrum["spectrum_log_min_p"]).cast("d")
    counts = memoryview(spectrum["spectrum_pair_count"]).cast("Q")
    reference = tbe.tarone(WORKED_ROWS, 2)
    for alpha in (0.5, 0.05, 1e-6):
        assert _engine.effective_tests(log_min_p, counts, spectrum["n_hypotheses"], alpha) == reference.m_eff_at(alpha)


def test_internal_error_is_the_packages_own_base_exception():
    assert tm.InternalError is _engine.InternalError
    assert tm.InternalError.__module__ == "tallowmere" and tm.InternalError.__name__ == "InternalError"
    assert tm.InternalError.__bases__ == (BaseException,)
