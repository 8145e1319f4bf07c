"""Quick start: dependency rules and Tarone's correction on a small clinical-style data set.

Generates 2,000 synthetic patient records over 24 common findings and 40 rare
genetic variants, with a few planted dependencies, then
  1. runs Tarone's analysis: the spectrum of minimal attainable p-values, the
     effective number of tests m_eff and the corrected per-test threshold, and
  2. finds the best dependency rules by Fisher's exact test and marks those
     that survive the Tarone-corrected threshold.

    python examples/quickstart.py
"""

from __future__ import annotations

import math
import random

import tallowmere_bnb_extension as tbe

FINDINGS = [
    "fever",
    "cough",
    "fatigue",
    "headache",
    "smoker",
    "obesity",
    "hypertension",
    "diabetes",
    "high_ldl",
    "chest_pain",
    "dyspnea",
    "ecg_abnormal",
    "statin",
    "ace_inhibitor",
    "insulin",
    "metformin",
    "age_over_65",
    "female",
    "exercise",
    "alcohol",
    "nausea",
    "rash",
    "anemia",
    "asthma",
] + [f"variant_{i:02d}" for i in range(1, 41)]
COMMON, RARE = FINDINGS[:24], FINDINGS[24:]
ID = {name: i for i, name in enumerate(FINDINGS)}


def generate_patients(n: int, seed: int = 2026) -> list[list[int]]:
    """Independent background findings plus a few planted dependencies.

    Rare variants (mostly 0.05% to 0.3% of patients) can never reach a small p-value on
    their own; Tarone's correction stops counting them as tests.
    """
    rng = random.Random(seed)
    prevalence = {name: 0.12 for name in COMMON}
    prevalence.update({name: rng.uniform(0.0005, 0.003) for name in RARE})
    prevalence["variant_07"] = 0.01
    patients = []
    for _ in range(n):
        has = {name for name in FINDINGS if rng.random() < prevalence[name]}
        if "variant_07" in has:
            has.add("anemia")
        if "obesity" in has and rng.random() < 0.55:
            has.add("diabetes")
        if "diabetes" in has:
            has.add("metformin" if rng.random() < 0.8 else "insulin")
        if {"smoker", "hypertension"} <= has and rng.random() < 0.6:
            has.update({"chest_pain", "ecg_abnormal"})
        if "high_ldl" in has and rng.random() < 0.7:
            has.add("statin")
        if "exercise" in has:
            has.discard("obesity")  # exercise and obesity rarely co-occur here
        patients.append(sorted(ID[name] for name in has))
    return patients


def describe(rule: tbe.Rule, n: int) -> str:
    antecedent = ", ".join(FINDINGS[i] for i in rule.antecedent)
    consequent = ("¬" if rule.is_negative else "") + FINDINGS[rule.consequent]
    p = math.exp(rule.measure_value)
    return f"{{{antecedent}}} → {consequent}  p={p:.2g}  (support {rule.frequency_xa} of {n})"


def main() -> None:
    patients = generate_patients(2000)
    n, k = len(patients), len(FINDINGS) - 1
    alpha = 0.05

    result = tbe.tarone(patients, k, alpha)
    print(f"{n} patients, {result.n_items} findings and variants, {result.n_hypotheses} pairwise hypotheses")
    print("Smallest p-value each pair of items could ever reach (the spectrum, by range):")
    bounds = [1e-100, 1e-10, 1e-5, 1e-3, 1.0]
    for lower, upper in zip([-1.0] + bounds, bounds):
        pairs = sum(count for min_p, count in result.spectrum if lower < min_p <= upper)
        label = f"min_p <= {upper:g}" if lower < 0 else f"{lower:g} < min_p <= {upper:g}"
        print(f"  {label:>26}   {pairs:5d} pairs")
    print(f"Tarone: m_eff = {result.m_eff} (Bonferroni would use {result.n_hypotheses})")
    print(f"Corrected threshold alpha / m_eff = {result.threshold:.3g}\n")

    rules = tbe.find_rules_from_data(patients, k, q=12, l_max=3, t_type=3, m_threshold=alpha)
    print(f"Best {len(rules)} dependency rules by Fisher's exact test (* = significant after Tarone):")
    for rule in rules:
        mark = "*" if math.exp(rule.measure_value) <= result.threshold else " "
        print(f" {mark} {describe(rule, n)}")


if __name__ == "__main__":
    main()
