"""Files to try the tallowmere command line on, and the pictures of its plots.

    python examples/command_line.py                  # writes shop.dat, shop-items.txt, shop.csv here
    python examples/command_line.py --into /tmp/try  # ... into another directory
    python examples/command_line.py --pictures docs  # also draws docs/rules.png and docs/tarone.png

shop.dat is a FIMI file (one basket of item ids a line), shop-items.txt names
its items ("id label" a line) for --labels, and shop.csv holds the same
baskets as labels (--input baskets). Then, for example:

    tallowmere rules shop.dat --labels shop-items.txt --top 10
    tallowmere rules shop.csv --input baskets --significant 0.05 --format csv --output rules.csv
    tallowmere tarone shop.dat --plot tarone.png

The pictures are drawn by the command line itself (--plot), so they show
what it writes; they need matplotlib (pip install "tallowmere_bnb_extension[plot]").
"""

from __future__ import annotations

import argparse
import random
import subprocess
import sys
from pathlib import Path

ITEMS = [
    "bread",
    "butter",
    "milk",
    "cereal",
    "sugar",
    "coffee",
    "tea",
    "lemon",
    "pasta",
    "tomatoes",
    "basil",
    "eggs",
    "bacon",
    "wine",
    "cheese",
    "beer",
    "chips",
    "saffron",
    "truffle",
    "caviar",
    "oysters",
    "vanilla",
    "quince",
]
RARE = {"saffron", "truffle", "caviar", "oysters", "vanilla", "quince"}


def baskets(n: int = 5000, seed: int = 2024) -> list[list[str]]:
    """Items bought independently, except for a few habits: bread -> butter,
    {milk, cereal} -> sugar, coffee -> not tea, tea -> lemon,
    {pasta, tomatoes} -> basil, eggs -> bacon, wine -> cheese, beer -> chips.
    Rare items (one basket in 2500) can never reach a small p-value with
    another item, so Tarone's analysis does not count their pairs."""
    rng = random.Random(seed)
    result = []
    for _ in range(n):
        basket = {item for item in ITEMS if rng.random() < (0.0004 if item in RARE else 0.12)}
        habits = [
            ({"bread"}, "butter", 0.5),
            ({"milk", "cereal"}, "sugar", 0.7),
            ({"tea"}, "lemon", 0.3),
            ({"pasta", "tomatoes"}, "basil", 0.6),
            ({"eggs"}, "bacon", 0.25),
            ({"wine"}, "cheese", 0.2),
            ({"beer"}, "chips", 0.4),
        ]
        for needs, adds, chance in habits:
            if needs <= basket and rng.random() < chance:
                basket.add(adds)
        if "coffee" in basket and rng.random() < 0.7:
            basket.discard("tea")
        result.append(sorted(basket, key=ITEMS.index))
    return result


def write_files(directory: Path) -> list[Path]:
    rows = baskets()
    fimi = directory / "shop.dat"
    fimi.write_text("".join(" ".join(str(ITEMS.index(item)) for item in row) + "\n" for row in rows))
    labels = directory / "shop-items.txt"
    labels.write_text("".join(f"{i} {item}\n" for i, item in enumerate(ITEMS)))
    named = directory / "shop.csv"
    named.write_text("".join(",".join(row) + "\n" for row in rows))
    return [fimi, labels, named]


def draw_pictures(data: Path, labels: Path, directory: Path) -> None:
    directory.mkdir(parents=True, exist_ok=True)
    cli = [sys.executable, "-m", "tallowmere"]
    commands = [
        [*cli, "rules", data, "--labels", labels, "--top", "200", "--rules", "both", "--plot", directory / "rules.png"],
        [*cli, "tarone", data, "--plot", directory / "tarone.png"],
    ]
    for command in commands:
        subprocess.run([str(part) for part in command], check=True, stdout=subprocess.DEVNULL)
        print(f"drew {command[-1]}")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--into", type=Path, default=Path("."), help="where the data files go (here)")
    parser.add_argument("--pictures", type=Path, help="also draw rules.png and tarone.png into this directory")
    args = parser.parse_args()
    args.into.mkdir(parents=True, exist_ok=True)
    fimi, labels, named = write_files(args.into)
    print(f"wrote {fimi.name} (5000 baskets of {len(ITEMS)} items), {labels.name} and {named.name}")
    if args.pictures is not None:
        draw_pictures(fimi, labels, args.pictures)


if __name__ == "__main__":
    main()
