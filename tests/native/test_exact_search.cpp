// The exact rule search against a brute-force rendering of its definition:
// every itemset, every consequent and polarity, admission decided by
// recursion on the antecedent, the result sorted and cut at q. Plus the
// cases that the low-level search misses, the growth of the result with q,
// admission that does not depend on the order of evaluation, and the memory
// budget.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "harness.hpp"
#include "lib/core.hpp"
#include "lib/exact_bounds.hpp"
#include "lib/exact_rule_problem.hpp"
#include "lib/item_columns.hpp"
#include "lib/log_factorial_table.hpp"
#include "lib/measure_types.hpp"
#include "lib/rule_measures.hpp"
#include "lib/search_driver.hpp"
#include "rule_fixtures.hpp"
#include "util/thread_pool.hpp"

using fixtures::Data;
using fixtures::describe_all;
using fixtures::describe_options;
using fixtures::Items;
using fixtures::kPinned;
using tallowmere::ExactRuleProblem;
using tallowmere::find_rules_exact;
using tallowmere::ItemColumns;
using tallowmere::LogFactorialTable;
using tallowmere::Rule;
using tallowmere::RuleSearchOptions;
using tallowmere::SearchTuning;
using tallowmere::bnb::SearchStats;

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// ---------------------------------------------------------------------------
// The definition, literally: plain lists, supports counted over the rows.

class BruteForce {
public:
    BruteForce(const Data& data, const RuleSearchOptions& options)
        : o_(options), n_items_(options.k + 1), n_(data.size()), table_(data.size()) {
        for (const Items& row : data) {
            Items kept;
            for (std::uint64_t item : row)
                if (item < n_items_) kept.push_back(item);
            std::sort(kept.begin(), kept.end());
            kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
            rows_.push_back(kept);
        }
    }

    // The rule (w minus a) -> a (or -> not a) if it is a candidate.
    std::optional<Rule> candidate(const Items& w, std::uint64_t a, bool negative) const {
        Items x;
        for (std::uint64_t item : w)
            if (item != a) x.push_back(item);
        if (x.empty() || w.size() > o_.l_max) return std::nullopt;
        for (std::uint64_t item : w)
            if (has(o_.excluded_attributes, item)) return std::nullopt;
        for (std::uint64_t item : x)
            if (has(o_.consequent_only, item)) return std::nullopt;
        if (o_.required_consequents && !has(o_.required_consequents, a)) return std::nullopt;
        if (has(o_.excluded_consequents, a)) return std::nullopt;
        if (o_.constraints) {
            for (const auto& [p, c] : *o_.constraints)
                if (c == a && std::find(x.begin(), x.end(), p) != x.end()) return std::nullopt;
        }
        const std::uint64_t f_w = support(w);
        if (f_w < o_.min_fr) return std::nullopt;
        const std::uint64_t f_x = support(x);
        const std::uint64_t f_a_item = support({a});
        const std::uint64_t f_xa = negative ? f_x - f_w : f_w;
        const std::uint64_t f_a = negative ? n_ - f_a_item : f_a_item;
        if (!(static_cast<double>(f_xa) / static_cast<double>(f_x) >= o_.min_cf)) return std::nullopt;
        const double v = tallowmere::rule_measure(o_.measure_type, f_xa, f_x, f_a, n_, table_);
        return Rule{x, a, negative, v, f_x, f_xa, f_a};
    }

    std::vector<Rule> rules() {
        std::vector<Rule> admitted;
        // Every itemset over the items, as a bit mask (k is small here).
        for (std::uint64_t mask = 1; mask < (std::uint64_t{1} << n_items_); ++mask) {
            Items w;
            for (std::uint64_t item = 0; item < n_items_; ++item)
                if (mask >> item & 1) w.push_back(item);
            if (w.size() < 2) continue;
            for (std::uint64_t a : w) {
                for (const bool negative : {false, true}) {
                    if (negative ? !tallowmere::forms_negative(o_.t_type) : !tallowmere::forms_positive(o_.t_type))
                        continue;
                    if (const std::optional<Rule> rule = admitted_rule(w, a, negative)) admitted.push_back(*rule);
                }
            }
        }
        const double threshold = tallowmere::search_threshold(o_.measure_type, o_.m_threshold);
        std::vector<Rule> kept;
        for (const Rule& rule : admitted)
            if (!(rule.measure_value > threshold)) kept.push_back(rule);
        std::sort(kept.begin(), kept.end(),
                  [](const Rule& a, const Rule& b) { return tallowmere::compare_rules(a, b) < 0; });
        if (kept.size() > o_.q) kept.resize(o_.q);
        return kept;
    }

private:
    static bool has(const std::optional<Items>& list, std::uint64_t item) {
        return list && std::find(list->begin(), list->end(), item) != list->end();
    }

    std::uint64_t support(const Items& itemset) const {
        std::uint64_t count = 0;
        for (const Items& row : rows_)
            count += std::all_of(itemset.begin(), itemset.end(),
                                 [&](std::uint64_t item) { return std::binary_search(row.begin(), row.end(), item); });
        return count;
    }

    std::optional<Rule> admitted_rule(const Items& w, std::uint64_t a, bool negative) {
        const auto key = std::make_tuple(w, a, negative);
        if (const auto it = memo_.find(key); it != memo_.end()) return it->second;
        std::optional<Rule> rule = candidate(w, a, negative);
        if (rule && !(rule->measure_value < 0.0)) rule.reset();
        if (rule && rule->antecedent.size() > 1) {
            for (std::uint64_t dropped : rule->antecedent) {
                Items general;
                for (std::uint64_t item : w)
                    if (item != dropped) general.push_back(item);
                const std::optional<Rule> g = admitted_rule(general, a, negative);
                if (g && !(rule->measure_value < g->measure_value)) {
                    rule.reset();
                    break;
                }
            }
        }
        memo_[key] = rule;
        return rule;
    }

    RuleSearchOptions o_;
    std::uint64_t n_items_;
    std::uint64_t n_;
    LogFactorialTable table_;
    Data rows_;
    std::map<std::tuple<Items, std::uint64_t, bool>, std::optional<Rule>> memo_;
};

std::vector<Rule> brute_force(const Data& data, const RuleSearchOptions& options) {
    if (options.q == 0) return {};
    return BruteForce(data, options).rules();
}

std::vector<Rule> exact(const Data& data, const RuleSearchOptions& options, const SearchTuning& tuning = {},
                        SearchStats* stats = nullptr, const tallowmere::CallLimits& limits = {}) {
    return tallowmere::find_rules_exact_tuned(fixtures::rows(data), options, limits, tuning, stats);
}

// Helpers for threaded searches, enough for eight threads on any machine.
tallowmere::ThreadPool& test_pool() {
    static tallowmere::ThreadPool pool(7);
    return pool;
}

RuleSearchOptions options_for(std::uint64_t k, double m_threshold) {
    RuleSearchOptions options;
    options.k = k;
    options.m_threshold = m_threshold;
    return options;
}

std::string rule_text(Items antecedent, std::uint64_t consequent, double value, std::uint64_t f_x, std::uint64_t f_xa,
                      std::uint64_t f_a) {
    return fixtures::describe(Rule{std::move(antecedent), consequent, false, value, f_x, f_xa, f_a});
}

}  // namespace

// The claim the bounds rest on, over every table with up to 40 rows: a rule
// whose event has support a and overlap o scores no better than X wholly
// inside the event with o rows, F(o, a); for the measures that score both
// sides, no better than the lower of that and F(f_x - o, n - a). And F falls
// with c and rises with a.
TEST_CASE(exact_search_extreme_table_bounds_every_table) {
    int tables = 0;
    for (std::uint8_t measure_type : {0, 1, 2, 3, 4, 5, 6, 255}) {
        CONTEXT("measure " + std::to_string(measure_type));
        for (std::uint64_t n = 1; n <= 40; n += n < 12 ? 1 : 7) {
            const LogFactorialTable table(n);
            const auto f = [&](std::uint64_t c, std::uint64_t a) {
                return tallowmere::inside_event_value(measure_type, c, a, n, table);
            };
            const auto slack = [](double v) { return 1e-9 * (1.0 + std::fabs(v)); };
            for (std::uint64_t a = 0; a <= n; ++a) {
                for (std::uint64_t c = 0; c <= a; ++c) {
                    if (c < a) CHECK(f(c + 1, a) <= f(c, a) + slack(f(c, a)));
                    if (a < n) CHECK(f(c, a) <= f(c, a + 1) + slack(f(c, a)));
                }
                for (std::uint64_t f_x = 0; f_x <= n; ++f_x) {
                    for (std::uint64_t o = 0; o <= std::min(f_x, a); ++o) {
                        if (f_x - o > n - a) continue;
                        const double value = tallowmere::rule_measure(measure_type, o, f_x, a, n, table);
                        double bound = f(o, a);
                        if (tallowmere::scores_both_sides(measure_type)) bound = std::min(bound, f(f_x - o, n - a));
                        ++tables;
                        if (!(value >= bound - slack(bound))) {
                            CHECK_EQ(harness::show(value) + " for table " + std::to_string(o) + "/" +
                                         std::to_string(f_x) + "/" + std::to_string(a) + "/" + std::to_string(n),
                                     harness::show(bound));
                        }
                    }
                }
            }
        }
    }
    CHECK(tables > 100000);
}

// Random data with every option, measure and polarity, both ways of
// counting children: the rules, their values to the bit and their order.
TEST_CASE(exact_search_matches_brute_force_on_random_data) {
    using tallowmere::ChildCounting;
    std::mt19937_64 random(1313);
    int with_rules = 0;
    int deep = 0;
    const int trials = 1200;
    for (int trial = 0; trial < trials; ++trial) {
        const std::uint64_t k = random() % 9;
        const bool sparse = trial % 3 == 0;
        const std::uint64_t n_rows = sparse ? 65 + random() % 100 : random() % 60;
        const Data data = fixtures::random_rows(random, k, n_rows, sparse ? 0.25 : 0.6);
        RuleSearchOptions options = fixtures::random_options(random, k, {0, 1, 2, 3, 3, 4, 4, 5, 9});
        if (trial % 5 == 0) options.q = 1 + random() % 4;
        if (trial % 4 == 1) {
            // Nothing pruned by the threshold: long antecedents, long lists.
            options.m_threshold = kNaN;
            options.l_max = 5 + random() % 3;
            options.q = 50;
        }
        const std::vector<Rule> expected = brute_force(data, options);
        with_rules += !expected.empty();
        deep += !expected.empty() &&
                std::any_of(expected.begin(), expected.end(), [](const Rule& r) { return r.antecedent.size() >= 3; });
        const SearchTuning by_rows{ChildCounting::by_rows, false, tallowmere::bits::KernelChoice::best};
        const SearchTuning by_columns{ChildCounting::by_columns, false, tallowmere::bits::KernelChoice::portable};
        for (const SearchTuning& tuning : {SearchTuning{}, by_rows, by_columns}) {
            CONTEXT("trial " + std::to_string(trial) + ", counting " +
                    std::to_string(static_cast<int>(tuning.child_counting)) + ": " + describe_options(options, n_rows));
            CHECK_EQ(describe_all(exact(data, options, tuning)), describe_all(expected));
        }
        // With helpers expanding nodes (valuing their rules, counting their
        // children, in shared pieces) from the first node on: the same rules
        // and the same nodes.
        SearchStats alone, threaded;
        exact(data, options, {}, &alone);
        SearchTuning speculating;
        speculating.speculate_from_start = true;
        speculating.piece_words = 1;
        tallowmere::CallLimits limits;
        limits.threads = 2 + static_cast<std::size_t>(trial) % 3 * 3;
        limits.pool = &test_pool();
        CONTEXT("trial " + std::to_string(trial) + ", " + std::to_string(limits.threads) + " threads");
        CHECK_EQ(describe_all(exact(data, options, speculating, &threaded, limits)), describe_all(expected));
        CHECK_EQ(threaded.nodes_expanded, alone.nodes_expanded);
        CHECK_EQ(threaded.nodes_queued, alone.nodes_queued);
    }
    // The draw must reach searches that find rules, deep ones among them.
    CHECK(with_rules > trials / 3);
    CHECK(deep > trials / 15);
}

TEST_CASE(exact_search_degenerate_calls) {
    RuleSearchOptions options = options_for(5, 1.0);
    CHECK(exact({}, options).empty());
    options.q = 0;
    CHECK(exact(kPinned, options).empty());
    options = options_for(~std::uint64_t{0}, 1.0);
    CHECK(exact(kPinned, options).empty());
    for (std::uint64_t l_max : {0, 1}) {
        options = options_for(5, kNaN);
        options.l_max = l_max;
        CHECK(exact(kPinned, options).empty());
    }
    for (std::uint8_t t_type : {0, 4, 255}) {
        options = options_for(5, kNaN);
        options.t_type = t_type;
        CHECK(exact(kPinned, options).empty());
    }
    // q bounds the result; a NaN threshold refuses no admitted rule.
    options = options_for(5, kNaN);
    options.t_type = 3;
    options.q = 3;
    CHECK_EQ(exact(kPinned, options).size(), 3u);
}

// With two items the low-level search never looks at a node's own
// consequents and finds nothing; the exact search finds both rules.
TEST_CASE(exact_search_two_items) {
    Data data(3, Items{0, 1});
    data.insert(data.end(), {{0}, {1}, {}, {}, {}});
    const RuleSearchOptions options = options_for(1, 1.0);
    CHECK(tallowmere::find_rules(fixtures::rows(data), options).empty());
    const LogFactorialTable table(8);
    const double v = tallowmere::fisher_log_p(table, 3, 4, 4, 8);
    CHECK_NEAR(v, std::log(17.0 / 70.0), 1e-12);
    CHECK_EQ(describe_all(exact(data, options)),
             (std::vector<std::string>{rule_text({0}, 1, v, 4, 3, 4), rule_text({1}, 0, v, 4, 3, 4)}));
}

// A strict threshold no longer hides {2, 5} -> 1 (p = 1/120).
TEST_CASE(exact_search_pinned_case_at_a_strict_threshold) {
    const LogFactorialTable table(10);
    const std::vector<std::string> expected{
        rule_text({2, 5}, 1, tallowmere::fisher_log_p(table, 3, 3, 3, 10), 3, 3, 3)};
    CHECK(tallowmere::find_rules(fixtures::rows(kPinned), options_for(5, 0.01)).empty());
    for (double m_threshold : {0.05, 0.01}) {
        CONTEXT("m_threshold " + harness::show(m_threshold));
        const std::vector<Rule> rules = exact(kPinned, options_for(5, m_threshold));
        CHECK_EQ(describe_all(rules), expected);
        CHECK_EQ(describe_all(rules), describe_all(brute_force(kPinned, options_for(5, m_threshold))));
    }
    CHECK_NEAR(tallowmere::fisher_log_p(table, 3, 3, 3, 10), std::log(1.0 / 120.0), 1e-12);
    CHECK(exact(kPinned, options_for(5, 1.0 / 121.0)).empty());
}

// Admission does not depend on q, so a larger q only appends rules.
TEST_CASE(exact_search_growing_q_only_appends) {
    std::mt19937_64 random(77);
    int long_lists = 0;
    for (int trial = 0; trial < 150; ++trial) {
        const std::uint64_t k = 4 + random() % 12;
        const std::uint64_t n_rows = 30 + random() % 150;
        const Data data = fixtures::random_rows(random, k, n_rows, 0.4);
        RuleSearchOptions options = fixtures::random_options(random, k, {2, 3, 4, 5});
        options.q = 10000;
        const std::vector<std::string> all = describe_all(exact(data, options));
        long_lists += all.size() >= 20;
        for (std::uint64_t q : {1, 2, 3, 5, 8, 13, 21, 50}) {
            CONTEXT("trial " + std::to_string(trial) + ", q " + std::to_string(q) + ": " +
                    describe_options(options, n_rows));
            options.q = q;
            const std::vector<std::string> first(all.begin(), all.begin() + std::min<std::size_t>(q, all.size()));
            CHECK_EQ(describe_all(exact(data, options)), first);
        }
    }
    CHECK(long_lists > 50);
}

// Deciding a node's rules needs its generalisations, which the search may
// not have reached: the memo fills in whatever order the nodes come, from
// one thread or two, and the admitted values and kept rules are the same.
TEST_CASE(exact_search_admission_does_not_depend_on_order) {
    std::mt19937_64 random(5);
    for (int trial = 0; trial < 20; ++trial) {
        const std::uint64_t k = 6 + random() % 6;
        const Data data = fixtures::random_rows(random, k, 60 + random() % 60, 0.5);
        RuleSearchOptions options = options_for(k, kNaN);
        options.l_max = 5;
        options.t_type = 3;
        options.q = 30;
        CONTEXT("trial " + std::to_string(trial));
        const auto make = [&] {
            ItemColumns columns = ItemColumns::build(fixtures::rows(data), k + 1);
            LogFactorialTable table(columns.n_transactions());
            return std::make_unique<ExactRuleProblem>(std::move(columns), std::move(table), options, kNaN,
                                                      ~std::uint64_t{0});
        };
        // Every node of the tree, parents before children.
        const auto reference = make();
        std::vector<ExactRuleProblem::Node> nodes = reference->initial_nodes();
        std::vector<ExactRuleProblem::Node> children;
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            reference->branch(nodes[i], children);
            for (auto& child : children) nodes.push_back(std::move(child));
        }
        // Nodes name their itemsets by the reference's records: the other
        // problems decide the itemsets themselves.
        std::vector<std::pair<tallowmere::SmallItemset, std::uint64_t>> itemsets;
        for (const auto& node : nodes) itemsets.emplace_back(reference->itemset_of(node), node.support);
        const auto decide_all = [&](const std::vector<std::size_t>& order, int threads) {
            const auto problem = make();
            std::vector<std::thread> workers;
            for (int t = 0; t < threads; ++t) {
                workers.emplace_back([&, t] {
                    for (std::size_t i = static_cast<std::size_t>(t); i < order.size(); i += threads)
                        problem->evaluate_itemset(itemsets[order[i]].first, itemsets[order[i]].second);
                });
            }
            for (std::thread& worker : workers) worker.join();
            std::vector<double> values;
            for (std::size_t i = 0; i < nodes.size(); ++i) {
                const auto& items = itemsets[i].first;
                if (items.size() >= options.l_max) continue;
                for (std::uint64_t a : items)
                    for (bool negative : {false, true})
                        values.push_back(problem->admitted_values().get(items, a, negative).value_or(kNaN));
            }
            std::vector<tallowmere::Rule> kept = std::move(*problem).take_kept_rules();
            tallowmere::sort_rules(kept);
            return std::make_pair(values, describe_all(kept));
        };
        std::vector<std::size_t> forward(nodes.size());
        for (std::size_t i = 0; i < forward.size(); ++i) forward[i] = i;
        std::vector<std::size_t> backward(forward.rbegin(), forward.rend());
        std::vector<std::size_t> shuffled = forward;
        std::shuffle(shuffled.begin(), shuffled.end(), random);
        const auto [values, rules] = decide_all(forward, 1);
        CHECK(!rules.empty());
        for (const auto& [name, order, threads] :
             {std::tuple{"backward", backward, 1}, std::tuple{"shuffled", shuffled, 1},
              std::tuple{"shuffled, two threads", shuffled, 2}}) {
            CONTEXT(name);
            const auto [other_values, other_rules] = decide_all(order, threads);
            CHECK_EQ(other_rules, rules);
            CHECK(other_values.size() == values.size() &&
                  std::equal(values.begin(), values.end(), other_values.begin(), harness::same_bits));
        }
        // The whole search keeps the same rules.
        CHECK_EQ(describe_all(exact(data, options)), rules);
    }
}

// Every bound holds for every rule in its node's reach: no candidate with a
// value below 0 anywhere in a node's subtree (its own rules included) has a
// value below the node's bound, for every measure, polarity and option.
TEST_CASE(exact_search_bounds_hold_over_subtrees) {
    std::mt19937_64 random(31);
    int checked = 0;
    for (int trial = 0; trial < 400; ++trial) {
        const std::uint64_t k = 3 + random() % 6;
        const std::uint64_t n_rows = 10 + random() % 90;
        const Data data = fixtures::random_rows(random, k, n_rows, 0.5);
        const RuleSearchOptions options = fixtures::random_options(random, k, {2, 3, 4, 5});
        CONTEXT("trial " + std::to_string(trial) + ": " + describe_options(options, n_rows));
        ItemColumns columns = ItemColumns::build(fixtures::rows(data), k + 1);
        LogFactorialTable table(columns.n_transactions());
        const ExactRuleProblem problem(std::move(columns), std::move(table), options, kNaN, ~std::uint64_t{0});
        const BruteForce reference(data, options);
        std::function<double(const ExactRuleProblem::Node&)> lowest_below = [&](const ExactRuleProblem::Node& node) {
            double lowest = kInfinity;
            const tallowmere::SmallItemset itemset = problem.itemset_of(node);
            const Items w(itemset.begin(), itemset.end());
            for (std::uint64_t a : w) {
                for (const bool negative : {false, true}) {
                    if (negative ? !tallowmere::forms_negative(options.t_type)
                                 : !tallowmere::forms_positive(options.t_type))
                        continue;
                    const std::optional<Rule> rule = reference.candidate(w, a, negative);
                    if (rule && rule->measure_value < lowest) lowest = rule->measure_value;
                }
            }
            std::vector<ExactRuleProblem::Node> children;
            problem.branch(node, children);
            for (const ExactRuleProblem::Node& child : children) lowest = std::min(lowest, lowest_below(child));
            if (lowest < 0.0) {
                ++checked;
                if (!(node.bound <= lowest)) {
                    CHECK_EQ(harness::show(node.bound) + " at " + harness::show(w), harness::show(lowest));
                }
            }
            return lowest;
        };
        for (const ExactRuleProblem::Node& root : problem.initial_nodes()) lowest_below(root);
    }
    CHECK(checked > 2000);
}

// A floor stands in for a rule's value only where deciding the rule reads
// decided generalisations alone: up to the first at or below the floor, or
// through all of them when the floor is above what can still matter.
TEST_CASE(exact_search_floor_settles_a_rule_only_over_decided_generalisations) {
    const std::vector<std::tuple<std::string, std::vector<double>, double, double, bool>> cases = {
        {"no generalisation, nothing matters above -5", {}, -3.0, -5.0, true},
        {"no generalisation, may still matter", {}, -6.0, -5.0, false},
        {"a decided generalisation at the floor", {-9.0, -3.0}, -3.0, kInfinity, true},
        {"one below the floor", {kInfinity, -4.0}, -3.0, kInfinity, true},
        {"all above the floor", {kInfinity, -2.0}, -3.0, kInfinity, false},
        {"all above, nothing matters there", {kInfinity, -2.0}, -3.0, -5.0, true},
        {"undecided before the one that wins", {kInfinity, kNaN}, -3.0, -5.0, false},
        {"undecided after it: never read", {-4.0, kNaN}, -3.0, kInfinity, true},
    };
    for (const auto& [name, generalisations, floor, matters_up_to, settled] : cases) {
        CONTEXT(name);
        CHECK_EQ(ExactRuleProblem::settled_below(generalisations, floor, matters_up_to), settled);
    }
}
