"""Shared data and comparisons for the tests of the tallowmere package.

Rules of the package are compared with those of tallowmere_bnb_extension
through public attributes only: labels are mapped back to the item ids the
low-level call used, and the Fisher log10 p-value is the low-level natural
log divided by ln 10, so the comparison is exact.
"""

import math
import random

import tallowmere_bnb_extension as tbe

LN10 = math.log(10.0)

# Item names in sorted order, so that item id j is NAMES[j] for every input
# form: baskets of these strings get ids in sorted order, and one-hot
# columns in this order get ids by position.
NAMES = ["bread", "butter", "cheese", "eggs", "jam", "milk", "tea"]


def planted_rows(n=160, seed=7):
    """Rows of item ids 0..6: independent items plus two planted rules,
    bread -> butter and {cheese, eggs} -> jam; no row is empty (long tables
    cannot hold empty transactions)."""
    rng = random.Random(seed)
    rows = []
    for _ in range(n):
        row = {j for j in range(len(NAMES)) if rng.random() < 0.3}
        if 0 in row and rng.random() < 0.8:
            row.add(1)
        if {2, 3} <= row and rng.random() < 0.9:
            row.add(4)
        rows.append(sorted(row) or [6])
    return rows


def onehot(rows, width=None):
    width = len(NAMES) if width is None else width
    return [[int(j in set(row)) for j in range(width)] for row in rows]


LOW_LEVEL_OPTIONS = {
    "top": "q",
    "max_items": "l_max",
    "threshold": "m_threshold",
    "min_support": "min_fr",
    "min_confidence": "min_cf",
    "consequents": "required_consequents",
    "exclude_consequents": "excluded_consequents",
    "exclude_items": "excluded_attributes",
    "forbidden": "constraints",
    "consequent_only": "consequent_only",
}
POLARITY = {"positive": 1, "negative": 2, "both": 3}
MEASURE = {"fisher": 1, "chi2": 3, "mutual_information": 4, "leverage": 5}


def low_level_rules(rows, labels, **options):
    """The rules of find_rules_from_data for the layer's options (given with
    labels), as (antecedent labels, consequent label, negative, value on
    the layer's scale, support, antecedent support, consequent support)."""
    ids = {label: j for j, label in enumerate(labels)}
    measure = options.pop("measure", "fisher")
    kwargs = {"t_type": POLARITY[options.pop("rules", "positive")], "measure_type": MEASURE[measure]}
    for name, value in options.items():
        if name == "forbidden":
            value = [(ids[a], ids[c]) for a, c in value]
        elif name in ("consequents", "exclude_consequents", "exclude_items", "consequent_only"):
            value = [ids[label] for label in value]
        kwargs[LOW_LEVEL_OPTIONS[name]] = value
    result = []
    for rule in tbe.find_rules_from_data(rows, len(labels) - 1, **kwargs):
        value = rule.measure_value / LN10 if measure == "fisher" else -rule.measure_value
        result.append(
            (
                tuple(labels[j] for j in rule.antecedent),
                labels[rule.consequent],
                rule.is_negative,
                value,
                rule.frequency_xa,
                rule.frequency_x,
                rule.frequency_a,
            )
        )
    return result


def layer_rules(table):
    """The same tuple for every row of a RuleTable."""
    return [
        (
            row.antecedent,
            row.consequent,
            row.negative,
            row.log10_p if table.measure == "fisher" else row.statistic,
            row.support,
            row.antecedent_support,
            row.consequent_support,
        )
        for row in table
    ]


def shuffled_columns(rows, n_items, rng):
    """The rows with every item's column permuted on its own: item supports
    stay, any dependence between items is gone."""
    columns = [[j in set(row) for row in rows] for j in range(n_items)]
    for column in columns:
        rng.shuffle(column)
    return [[j for j in range(n_items) if columns[j][t]] for t in range(len(rows))]
