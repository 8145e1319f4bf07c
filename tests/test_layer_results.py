"""RuleTable: its rows, its other forms (DataFrames, records, CSV, JSON), its
printed form, and pickles through a process pool."""

import csv
import io
import json
import math
import pickle
from concurrent.futures import ProcessPoolExecutor

import pytest

import tallowmere as tm
from conftest import fisher_upper_tail
from layer_support import NAMES, planted_rows

ROWS = planted_rows()
DATA = tm.Transactions.from_baskets([[NAMES[j] for j in row] for row in ROWS])
N = len(ROWS)


@pytest.fixture(scope="module", params=["fisher", "chi2", "leverage"])
def table(request):
    return tm.find_rules(
        DATA, top=40, rules="both", measure=request.param, threshold=0.9 if request.param == "fisher" else 0.0
    )


def test_rows_hold_the_rule_and_its_figures(table):
    sets = [set(NAMES[j] for j in row) for row in ROWS]
    assert len(table) == 40
    for row in table:
        assert isinstance(row, tm.Rule) and row == table[table.index(row)]
        holds_x = [set(row.antecedent) <= s for s in sets]
        with_a = [(row.consequent in s) != row.negative for s in sets]
        assert row.antecedent_support == sum(holds_x)
        assert row.consequent_support == sum(with_a)
        assert row.support == sum(x and a for x, a in zip(holds_x, with_a))
        assert row.confidence == row.support / row.antecedent_support
        assert row.lift == pytest.approx(row.confidence * N / row.consequent_support, rel=1e-12)
        assert row.leverage == pytest.approx(
            row.support / N - row.antecedent_support * row.consequent_support / N**2, abs=1e-15
        )
        if table.measure == "fisher":
            exact = fisher_upper_tail(row.support, row.antecedent_support, row.consequent_support, N)
            assert row.p_value == pytest.approx(float(exact), rel=1e-9)
            assert row.log10_p == pytest.approx(math.log10(exact), rel=1e-9, abs=1e-12)
            assert row.statistic is None
        else:
            assert row.p_value is None and row.log10_p is None
            if table.measure == "leverage":
                assert row.statistic == row.leverage  # the same operations, to the bit


def test_slices_and_indexing(table):
    assert table[-1] == list(table)[-1]
    part = table[5:10]
    assert isinstance(part, tm.RuleTable) and list(part) == list(table)[5:10]
    assert list(table[::-3]) == list(table)[::-3]
    with pytest.raises(IndexError):
        table[len(table)]
    with pytest.raises(TypeError):
        tm.RuleTable()


PANDAS_DTYPES = {
    "negative": "bool",
    "p_value": "float64",
    "log10_p": "float64",
    "statistic": "float64",
    "support": "int64",
    "antecedent_support": "int64",
    "consequent_support": "int64",
    "confidence": "float64",
    "lift": "float64",
    "leverage": "float64",
}


def test_to_pandas_columns_dtypes_and_values(table):
    pd = pytest.importorskip("pandas")
    frame = table.to_pandas()
    assert tuple(frame.columns) == tm.Rule._fields
    assert {name: str(frame[name].dtype) for name in PANDAS_DTYPES} == PANDAS_DTYPES
    assert frame["antecedent"].dtype == object
    assert pd.api.types.is_string_dtype(frame["consequent"])  # str labels
    for position, row in enumerate(table):
        record = frame.iloc[position]
        for name in tm.Rule._fields:
            value = getattr(row, name)
            if value is None:
                assert math.isnan(record[name])
            else:
                assert record[name] == value  # to the bit, tuples included


def test_to_pandas_integer_labels():
    pytest.importorskip("pandas")
    frame = tm.find_rules(ROWS, top=10).to_pandas()
    assert str(frame["consequent"].dtype) == "int64"
    assert all(isinstance(label, int) for antecedent in frame["antecedent"] for label in antecedent)


def test_to_polars_columns_dtypes_and_values(table):
    pl = pytest.importorskip("polars")
    frame = table.to_polars()
    assert frame.columns == list(tm.Rule._fields)
    assert frame.schema["antecedent"] == pl.List(pl.String)
    assert frame.schema["consequent"] == pl.String
    assert frame.schema["negative"] == pl.Boolean
    for name in ("support", "antecedent_support", "consequent_support"):
        assert frame.schema[name] == pl.Int64
    for name in ("p_value", "log10_p", "statistic", "confidence", "lift", "leverage"):
        assert frame.schema[name] == pl.Float64
    assert [(tuple(got[0]), *got[1:]) for got in frame.rows()] == [tuple(row) for row in table]
    integer = tm.find_rules(ROWS, top=10).to_polars()
    assert integer.schema["antecedent"] == pl.List(pl.Int64) and integer.schema["consequent"] == pl.Int64


def test_frames_of_an_empty_table():
    pd = pytest.importorskip("pandas")
    pytest.importorskip("polars")
    empty = tm.find_rules(DATA, top=0)
    assert len(empty) == 0 and str(empty).startswith("RuleTable: 0 rules in 160 transactions")
    assert isinstance(empty.to_pandas(), pd.DataFrame) and empty.to_pandas().shape == (0, 12)
    assert empty.to_polars().shape == (0, 12)
    assert empty.to_records() == [] and empty.to_json() == "[]"


def test_records_csv_and_json_hold_the_same_columns(table, tmp_path):
    records = table.to_records()
    assert records == [row._asdict() for row in table]

    table.to_csv(tmp_path / "rules.csv")
    with open(tmp_path / "rules.csv", newline="", encoding="utf-8") as file:
        read = list(csv.DictReader(file))
    assert list(read[0]) == list(tm.Rule._fields)
    for line, record in zip(read, records):
        assert tuple(json.loads(line["antecedent"])) == record["antecedent"]
        assert line["consequent"] == record["consequent"]
        for name in ("p_value", "log10_p", "statistic", "lift"):
            assert line[name] == ("" if record[name] is None else repr(record[name]))
        assert int(line["support"]) == record["support"]

    text = io.StringIO()
    table.to_json(text)
    assert json.loads(text.getvalue()) == json.loads(table.to_json())
    for item, record in zip(json.loads(text.getvalue()), records):
        assert {**item, "antecedent": tuple(item["antecedent"])} == record


def test_printed_table():
    table = tm.find_rules(DATA, top=25, threshold=1.0)
    lines = str(table).splitlines()
    assert lines[0] == "RuleTable: 25 rules in 160 transactions (measure='fisher', rules='positive', max_items=3)"
    assert lines[1].split() == ["antecedent", "consequent", "p_value", "support", "confidence", "lift"]
    assert len(lines) == 2 + 10 + 1 + 5 and lines[12].strip() == "…"
    first = table[0]
    assert lines[2].split()[:4] == ["0", "{" + first.antecedent[0] + "}", "→", first.consequent]
    assert len({line.index("→") for line in lines[2:] if "→" in line}) == 1  # aligned
    assert repr(table) == str(table)


def test_tiny_p_values_underflow_but_log10_p_stays_exact():
    # Two identical items in half of 4000 rows: p = 1 / C(4000, 2000), far below the smallest double.
    rows = [[0, 1] if t % 2 else [2] for t in range(4000)]
    table = tm.find_rules(rows, top=2)
    exact = -math.log10(math.comb(4000, 2000))
    assert table[0].p_value == 0.0
    assert table[0].log10_p == pytest.approx(exact, rel=1e-12)
    assert len(table.significant(alpha=0.05)) == 2
    assert f"e{math.floor(exact)}" in str(table)  # printed from the log, not as 0


def summarise(payload):
    # Runs in a worker process: unpickles what it got and pickles a result back.
    data, table, analysis = payload
    again = tm.find_rules(data, top=40, rules="both", threshold=0.9)
    return again, table.significant(), analysis.threshold_at(0.01), data


def test_pickle_round_trip_through_a_process_pool():
    table = tm.find_rules(DATA, top=40, rules="both", threshold=0.9)
    analysis = tm.tarone(DATA)
    with ProcessPoolExecutor(max_workers=1) as pool:
        again, significant, threshold, data = pool.submit(summarise, (DATA, table, analysis)).result(timeout=120)
    assert data == DATA and data.labels == DATA.labels
    assert again == table and list(again) == list(table)
    assert significant == table.significant() and list(significant) == list(table.significant())
    assert threshold == analysis.threshold_at(0.01)
    # A table that came through a pickle still answers every correction.
    pairs = pickle.loads(pickle.dumps(tm.find_rules(DATA, max_items=2)))
    assert pairs.significant(method="tarone") == tm.find_rules(DATA, max_items=2).significant(method="tarone")
    error = pickle.loads(pickle.dumps(tm.DataFormatError("f.dat", 3, "x", "'x' is not an item id")))
    assert (str(error), error.line) == ("f.dat:3: 'x' is not an item id", 3)


def test_transactions_other_than_baskets_pickle_too():
    np = pytest.importorskip("numpy")
    dense = tm.Transactions.from_onehot(np.array([[1, 0], [1, 1]]), labels=["x", "y"])
    assert pickle.loads(pickle.dumps(dense)) == dense
    assert tm.Transactions([0, 1, 3], [0, 0, 1], ["x", "y"]) == dense
