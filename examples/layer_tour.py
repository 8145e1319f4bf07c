"""A tour of the tallowmere package, cell by cell (each "# %%" is a notebook cell).

    python examples/layer_tour.py                 # on a small FIMI file it writes itself
    python examples/layer_tour.py retail.dat.gz   # on any FIMI file, plain or gzip

Reads transactions from a FIMI file (one basket of integer item ids per line),
finds the best dependency rules, keeps those that survive a multiple-testing
correction, and shows the same on labelled baskets and a one-hot DataFrame.
pandas is optional: the DataFrame cells are skipped without it.
"""

# %% Imports and data
from __future__ import annotations

import random
import sys
import tempfile
from pathlib import Path

import tallowmere as tm

ITEMS = [
    "bread",
    "butter",
    "milk",
    "cereal",
    "coffee",
    "sugar",
    "tea",
    "lemon",
    "eggs",
    "bacon",
    "pasta",
    "tomatoes",
    "cheese",
    "wine",
    "beer",
    "chips",
    "saffron",
    "caviar",
    "truffle",
    "vanilla",
]
RARE = {"saffron", "caviar", "truffle", "vanilla"}


def write_demo_files(directory: Path, n: int = 3000, seed: int = 11) -> tuple[Path, Path]:
    """A FIMI file of item ids and the same baskets as named labels (CSV).

    Items are bought independently, except for a few planted habits:
    bread -> butter, {milk, cereal} -> sugar, coffee -> not tea, pasta -> tomatoes.
    A few rare items (one basket in 500) can never reach a small p-value.
    """
    rng = random.Random(seed)
    baskets = []
    for _ in range(n):
        basket = {item for item in ITEMS if rng.random() < (0.002 if item in RARE else 0.15)}
        if "bread" in basket and rng.random() < 0.6:
            basket.add("butter")
        if {"milk", "cereal"} <= basket and rng.random() < 0.8:
            basket.add("sugar")
        if "coffee" in basket and rng.random() < 0.8:
            basket.discard("tea")
        if "pasta" in basket and rng.random() < 0.5:
            basket.add("tomatoes")
        baskets.append(sorted(basket, key=ITEMS.index))
    fimi = directory / "shop.dat"
    fimi.write_text("".join(" ".join(str(ITEMS.index(item)) for item in basket) + "\n" for basket in baskets))
    named = directory / "shop.csv"
    named.write_text("".join(",".join(basket) + "\n" for basket in baskets), encoding="utf-8")
    return fimi, named


workdir = Path(tempfile.mkdtemp(prefix="tallowmere-tour-"))
if len(sys.argv) > 1:
    fimi_path, named_path = Path(sys.argv[1]), None
else:
    fimi_path, named_path = write_demo_files(workdir)

# %% Read a FIMI file. Integer ids stay the item ids; labels is a range.
data = tm.read_fimi(fimi_path)
print(data)

# %% The 10 best positive rules by Fisher's exact test (p-values are one-sided).
rules = tm.find_rules(data, top=10)
print(rules)

# %% Rows are named tuples with counts and the usual ratios.
best = rules[0]
print(
    f"best: {set(best.antecedent)} -> {best.consequent}, p = {best.p_value:.3g} "
    f"(log10 p = {best.log10_p:.1f}), support {best.support}, confidence {best.confidence:.2f}, "
    f"lift {best.lift:.2f}"
)

# %% Which rules survive a correction for multiple testing at alpha = 0.05?
# Layered critical values split alpha over the rule sizes 2..max_items and,
# like Bonferroni, count every rule the search could have formed, so the
# family-wise error is controlled whatever the dependence between tests.
# They filter the rows the table holds: ask for enough rules (top) to see
# every survivor.
candidates = tm.find_rules(data, top=1000, rules="both")
for method in ("layered", "bonferroni"):
    print(f"{method}: {len(candidates.significant(alpha=0.05, method=method))} of {len(candidates)} rules")
print(candidates.significant(alpha=0.05))

# %% Tarone's threshold covers the pairwise tests only: rules a -> b with
# max_items=2 and positive polarity. Pairs whose item supports can never
# give a small p-value (here those of the rare items) are not counted as tests.
analysis = tm.tarone(data, alpha=0.05)
print(analysis)
print(
    f"m_eff = {analysis.m_eff} of {analysis.n_hypotheses} pairs; Bonferroni over pairs would use "
    f"{0.05 / analysis.n_hypotheses:.3g}"
)
pairs = tm.find_rules(data, max_items=2, top=1000)
print(f"tarone: {len(pairs.significant(method='tarone'))} pairwise rules at p <= {analysis.threshold:.3g}")

# %% Labelled baskets: labels get ids in sorted order, and options take labels.
if named_path is not None:
    named = tm.read_baskets(named_path)
    print(named)
    print(tm.find_rules(named, top=5, rules="both", consequents=["sugar", "tea"]))

# %% Negative rules X -> not A. The search prunes by what rules with a consequent
# outside an itemset could reach, and the itemset X + {A} of a strong negative rule
# has little support: ask for a generous `top`, or a small one may miss the best.
if named_path is not None:
    print(tm.find_rules(named, top=1000, rules="negative").significant())

# %% Other measures rank by their statistic, largest first, and `threshold` is then
# the least statistic (here 0.01 bits of mutual information). Significance needs Fisher.
print(tm.find_rules(data, top=5, measure="mutual_information", threshold=0.01))

# %% pandas: a rule DataFrame out, and a one-hot DataFrame in.
try:
    import numpy as np
    import pandas as pd
except ImportError:
    print('pandas is not installed: pip install "tallowmere_bnb_extension[pandas]" for the DataFrame cells')
else:
    frame = tm.find_rules(data, top=20).significant().to_pandas()
    print(frame[["antecedent", "consequent", "p_value", "support", "confidence", "lift"]])
    if named_path is not None:
        # The demo baskets as a one-hot table: one bool column per item name.
        dense = np.zeros((data.n_transactions, data.n_items), dtype=bool)
        indptr, indices = np.asarray(data.indptr), np.asarray(data.indices)
        dense[np.repeat(np.arange(data.n_transactions), np.diff(indptr)), indices] = True
        onehot = pd.DataFrame(dense, columns=ITEMS)
        print(tm.find_rules(onehot, top=5).to_pandas()[["antecedent", "consequent", "p_value", "lift"]])
