// The rule-search problem, operation by operation on a worked example, the
// effect of each option, the driver end to end, and a literal model of the
// search that the optimised problem must reproduce exactly.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "bnb/solvers/best_first.hpp"
#include "harness.hpp"
#include "lib/core.hpp"
#include "lib/item_columns.hpp"
#include "lib/log_factorial_table.hpp"
#include "lib/rule_measures.hpp"
#include "lib/rule_search_problem.hpp"
#include "lib/rule_set.hpp"
#include "lib/search_driver.hpp"
#include "lib/search_tuning.hpp"
#include "rule_fixtures.hpp"
#include "util/guarded.hpp"
#include "util/thread_pool.hpp"

using fixtures::Data;
using fixtures::describe;
using fixtures::describe_all;
using fixtures::describe_options;
using fixtures::Items;
using fixtures::kPinned;
using fixtures::kWorked;
using fixtures::random_options;
using fixtures::random_rows;
using tallowmere::find_rules;
using tallowmere::fisher_log_min_p;
using tallowmere::fisher_log_p;
using tallowmere::Guarded;
using tallowmere::ItemColumns;
using tallowmere::LogFactorialTable;
using tallowmere::Rule;
using tallowmere::RuleSearchOptions;
using tallowmere::RuleSet;
using tallowmere::SearchTuning;
using tallowmere::Transactions;
using tallowmere::bnb::SearchStats;
using Problem = tallowmere::RuleSearchProblem<std::uint32_t>;
using Node = Problem::Node;

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

Rule make_rule(Items antecedent, std::uint64_t consequent, bool negative, double value, std::uint64_t f_x,
               std::uint64_t f_xa, std::uint64_t f_a) {
    return Rule{std::move(antecedent), consequent, negative, value, f_x, f_xa, f_a};
}

RuleSearchOptions options_for(std::uint64_t k, double m_threshold = 0.05) {
    RuleSearchOptions options;
    options.k = k;
    options.m_threshold = m_threshold;
    return options;
}

std::vector<Rule> run(const Data& data, const RuleSearchOptions& options, SearchStats* stats = nullptr) {
    return find_rules(fixtures::rows(data), options, {}, stats);
}

// A problem built directly, so that the tests can look inside its rule set
// and cache after each operation.
struct Fixture {
    std::unique_ptr<Problem> problem;
    LogFactorialTable table{0};

    std::vector<std::string> kept() const {
        std::vector<std::string> out;
        problem->rule_set().with_shared([&](const RuleSet& set) {
            for (const Rule& rule : set.heap_array()) out.push_back(describe(rule));
        });
        return out;
    }
    std::optional<double> cached(Items itemset, std::uint64_t consequent, bool negative) const {
        return problem->cached_value(itemset, consequent, negative);
    }
    // The node of an itemset, its prefixes recorded as if expanded.
    Node node(Items itemset, std::uint64_t support) const { return problem->node_for(itemset, support); }
};

Fixture make_fixture(const Data& data, const RuleSearchOptions& options, double set_threshold) {
    Fixture fixture;
    ItemColumns columns = ItemColumns::build(fixtures::rows(data), options.k + 1);
    fixture.table = LogFactorialTable(columns.n_transactions());
    fixture.problem = std::make_unique<Problem>(std::move(columns), LogFactorialTable(fixture.table), options,
                                                set_threshold, ~std::uint64_t{0});
    return fixture;
}

std::vector<std::pair<Items, std::uint64_t>> plain(const Problem& problem, const std::vector<Node>& nodes) {
    std::vector<std::pair<Items, std::uint64_t>> out;
    for (const Node& n : nodes) out.emplace_back(problem.itemset_of(n), n.support);
    return out;
}

std::vector<std::pair<Items, std::uint64_t>> children_of(const Problem& problem, const Node& parent) {
    std::vector<Node> children;
    problem.branch(parent, children);
    return plain(problem, children);
}

using NodeList = std::vector<std::pair<Items, std::uint64_t>>;

// The search rendered literally from its definition (further below).
// `evaluated` receives the itemsets of the nodes it evaluated, in order.
std::vector<Rule> literal_find_rules(const Data& data, const RuleSearchOptions& options, SearchStats* stats,
                                     std::vector<Items>* evaluated = nullptr);

}  // namespace

TEST_CASE(rule_search_worked_example_operations) {
    RuleSearchOptions options = options_for(2);
    Fixture f = make_fixture(kWorked, options, std::log(0.5));
    const Problem& p = *f.problem;
    const LogFactorialTable& t = f.table;

    CHECK_EQ(plain(p, p.initial_nodes()), (NodeList{{{0}, 4}, {{1}, 4}, {{2}, 2}}));
    CHECK_BITS(p.bound(f.node({0}, 4)), fisher_log_min_p(t, 4, 4, 8));
    CHECK_BITS(p.bound(f.node({1}, 4)), fisher_log_min_p(t, 4, 4, 8));
    CHECK_BITS(p.bound(f.node({2}, 2)), fisher_log_min_p(t, 2, 4, 8));
    CHECK_NEAR(p.bound(f.node({0}, 4)), -4.248495, 1e-6);
    CHECK_NEAR(p.bound(f.node({2}, 2)), -1.540445, 1e-6);

    for (std::uint64_t item : {0, 1, 2}) CHECK(!p.evaluate(f.node({item}, item == 2 ? 2 : 4)).has_value());
    CHECK_EQ(p.cached_rule_count(), 0u);

    CHECK_EQ(children_of(p, f.node({0}, 4)), (NodeList{{{0, 1}, 3}}));
    CHECK(children_of(p, f.node({1}, 4)).empty());
    CHECK(children_of(p, f.node({2}, 2)).empty());

    CHECK_BITS(p.bound(f.node({0, 1}, 3)), fisher_log_min_p(t, 3, 2, 8));
    CHECK_NEAR(p.bound(f.node({0, 1}, 3)), -2.233592, 1e-6);

    const double v = fisher_log_p(t, 3, 4, 4, 8);
    CHECK_NEAR(v, std::log(17.0 / 70.0), 1e-12);
    const std::optional<double> best = p.evaluate(f.node({0, 1}, 3));
    CHECK(best.has_value() && harness::same_bits(*best, v));
    CHECK_EQ(p.cached_rule_count(), 2u);
    CHECK(f.cached({0, 1}, 0, false) == std::optional<double>(v));
    CHECK(f.cached({0, 1}, 1, false) == std::optional<double>(v));
    std::vector<std::string> kept = f.kept();
    std::sort(kept.begin(), kept.end());
    CHECK_EQ(kept, (std::vector<std::string>{describe(make_rule({0}, 1, false, v, 4, 3, 4)),
                                             describe(make_rule({1}, 0, false, v, 4, 3, 4))}));
}

// Admission does not depend on the rule set: rules above its threshold are
// still cached and still lower the value that evaluate returns.
TEST_CASE(rule_search_admitted_rules_refused_by_the_rule_set) {
    Fixture f = make_fixture(kWorked, options_for(2), std::log(0.05));
    const std::optional<double> best = f.problem->evaluate(f.node({0, 1}, 3));
    CHECK(best.has_value() && harness::same_bits(*best, fisher_log_p(f.table, 3, 4, 4, 8)));
    CHECK_EQ(f.problem->cached_rule_count(), 2u);
    CHECK(f.kept().empty());

    // In a whole search at that threshold [0, 1] is never evaluated: its
    // bound is above the threshold.
    SearchStats stats;
    CHECK(run(kWorked, options_for(2, 0.05), &stats).empty());
    CHECK_EQ(stats.nodes_queued, 3u);
    CHECK_EQ(stats.nodes_expanded, 2u);

    const std::vector<Rule> rules = run(kWorked, options_for(2, 0.5));
    const double v = fisher_log_p(f.table, 3, 4, 4, 8);
    CHECK_EQ(describe_all(rules), (std::vector<std::string>{describe(make_rule({0}, 1, false, v, 4, 3, 4)),
                                                            describe(make_rule({1}, 0, false, v, 4, 3, 4))}));
}

TEST_CASE(rule_search_both_polarities) {
    RuleSearchOptions options = options_for(2);
    options.t_type = 3;
    Fixture f = make_fixture(kWorked, options, 0.0);
    const double positive = fisher_log_p(f.table, 3, 4, 4, 8);
    const double negative = fisher_log_p(f.table, 1, 4, 4, 8);
    CHECK_NEAR(negative, std::log(69.0 / 70.0), 1e-12);
    const std::optional<double> best = f.problem->evaluate(f.node({0, 1}, 3));
    CHECK(best.has_value() && harness::same_bits(*best, positive));
    CHECK_EQ(f.problem->cached_rule_count(), 4u);
    CHECK(f.cached({0, 1}, 0, true) == std::optional<double>(negative));
    CHECK(f.cached({0, 1}, 1, true) == std::optional<double>(negative));

    // The heap layout depends on the order of the inserts: {1} -> 0,
    // {1} -> !0, {0} -> 1, {0} -> !1.
    RuleSet expected(options.q, 0.0);
    expected.insert(make_rule({1}, 0, false, positive, 4, 3, 4));
    expected.insert(make_rule({1}, 0, true, negative, 4, 1, 4));
    expected.insert(make_rule({0}, 1, false, positive, 4, 3, 4));
    expected.insert(make_rule({0}, 1, true, negative, 4, 1, 4));
    std::vector<std::string> expected_layout;
    for (const Rule& rule : expected.heap_array()) expected_layout.push_back(describe(rule));
    CHECK_EQ(f.kept(), expected_layout);

    // A rule set whose threshold lies between the two values keeps only the
    // positive rules, though all four are admitted.
    Fixture g = make_fixture(kWorked, options, std::log(0.5));
    g.problem->evaluate(g.node({0, 1}, 3));
    CHECK_EQ(g.problem->cached_rule_count(), 4u);
    CHECK_EQ(g.kept().size(), 2u);

    // Negative only: no positive rule, and the bound looks at absences.
    options.t_type = 2;
    Fixture h = make_fixture(kWorked, options, 0.0);
    const std::optional<double> negative_best = h.problem->evaluate(h.node({0, 1}, 3));
    CHECK(negative_best.has_value() && harness::same_bits(*negative_best, negative));
    CHECK_BITS(h.problem->bound(h.node({0, 1}, 3)), fisher_log_min_p(h.table, 3, 6, 8));
}

TEST_CASE(rule_search_unknown_t_type_forms_nothing) {
    for (std::uint8_t t_type : {0, 4, 255}) {
        CONTEXT("t_type " + std::to_string(t_type));
        RuleSearchOptions options = options_for(2);
        options.t_type = t_type;
        Fixture f = make_fixture(kWorked, options, 0.0);
        CHECK_BITS(f.problem->bound(f.node({0}, 4)), kInfinity);
        CHECK_BITS(f.problem->bound(f.node({0, 1}, 3)), kInfinity);
        CHECK(!f.problem->evaluate(f.node({0, 1}, 3)).has_value());
        options.m_threshold = kNaN;  // no pruning at all
        CHECK(run(kWorked, options).empty());
    }
}

// The bound looks at every item outside the itemset, whatever the options;
// an itemset holding every item has nothing left to reach.
TEST_CASE(rule_search_bound_ignores_options) {
    RuleSearchOptions options = options_for(2);
    options.excluded_attributes = Items{2};
    options.required_consequents = Items{};
    options.excluded_consequents = Items{2};
    options.constraints = tallowmere::ItemPairList{{0, 2}, {1, 2}};
    options.consequent_only = Items{0};
    Fixture f = make_fixture(kWorked, options, 0.0);
    CHECK_BITS(f.problem->bound(f.node({0, 1}, 3)), fisher_log_min_p(f.table, 3, 2, 8));
    CHECK_BITS(f.problem->bound(f.node({0, 1, 2}, 0)), kInfinity);
    // Item 2 never enters a node.
    CHECK_EQ(plain(*f.problem, f.problem->initial_nodes()), (NodeList{{{0}, 4}, {{1}, 4}}));
    // With one consequent-only item in the itemset, no second one is added.
    CHECK_EQ(children_of(*f.problem, f.node({0}, 4)), (NodeList{{{0, 1}, 3}}));
}

// Root bounds are the same bits whether the profiles of the roots' supports
// were worked out beforehand on helpers or one by one as the roots are
// bounded; likewise every child's bound, which reads the same profiles.
TEST_CASE(rule_search_root_profiles_worked_out_on_helpers_bound_alike) {
    // Enough items of distinct supports to be worked out on helpers.
    const std::uint64_t n_items = 700;
    Data data(1000);
    std::mt19937_64 random(4242);
    for (std::size_t t = 0; t < data.size(); ++t)
        for (std::uint64_t item = 0; item < n_items; ++item)
            if (random() % 1000 < item + 1) data[t].push_back(item);
    tallowmere::ThreadPool pool(2);
    for (std::uint64_t measure : {1, 3, 4, 5}) {
        CONTEXT("measure " + std::to_string(measure));
        RuleSearchOptions options = options_for(n_items - 1);
        options.measure_type = measure;
        Fixture alone = make_fixture(data, options, 0.0);
        Fixture helped = make_fixture(data, options, 0.0);
        helped.problem->profile_root_supports(3, &pool, nullptr);
        const std::vector<Node> roots = alone.problem->initial_nodes();
        const std::vector<Node> helped_roots = helped.problem->initial_nodes();
        CHECK_EQ(plain(*alone.problem, roots), plain(*helped.problem, helped_roots));
        for (std::size_t i = 0; i < roots.size() && i < helped_roots.size(); ++i) {
            CHECK_BITS(helped.problem->bound(helped_roots[i]), alone.problem->bound(roots[i]));
            if (i % 16 != 0) continue;
            std::vector<Node> children;
            std::vector<Node> helped_children;
            alone.problem->branch(roots[i], children);
            helped.problem->branch(helped_roots[i], helped_children);
            CHECK_EQ(children.size(), helped_children.size());
            for (std::size_t j = 0; j < children.size() && j < helped_children.size(); ++j) {
                CHECK_BITS(helped.problem->bound(helped_children[j]), alone.problem->bound(children[j]));
            }
        }
    }
}

// A generalisation counts only once it has been admitted, and a rule must be
// strictly better than it.
TEST_CASE(rule_search_generalisations) {
    // Item 2 is a copy of item 0, so {0, 2} -> 1 ties with {0} -> 1.
    const Data data = {{0, 1, 2}, {0, 1, 2}, {0, 1, 2}, {0, 2}, {1}, {3}, {3}, {}};
    RuleSearchOptions options = options_for(3);
    // Room for one more level: the rules of an itemset of l_max items are
    // never a generalisation of anything and are not cached.
    options.l_max = 4;
    Fixture f = make_fixture(data, options, 0.0);
    const double v = fisher_log_p(f.table, 3, 4, 4, 8);
    f.problem->evaluate(f.node({0, 1}, 3));
    f.problem->evaluate(f.node({1, 2}, 3));
    CHECK(f.cached({0, 1}, 1, false) == std::optional<double>(v));
    CHECK(f.cached({1, 2}, 1, false) == std::optional<double>(v));
    f.problem->evaluate(f.node({0, 1, 2}, 3));
    CHECK(!f.cached({0, 1, 2}, 1, false).has_value());

    // Without the generalisations in the cache the same rule is admitted.
    Fixture fresh = make_fixture(data, options, 0.0);
    fresh.problem->evaluate(fresh.node({0, 1, 2}, 3));
    CHECK(fresh.cached({0, 1, 2}, 1, false) == std::optional<double>(v));

    // At the largest itemset size the rule is still admitted, but not cached.
    options.l_max = 3;
    Fixture at_limit = make_fixture(data, options, 0.0);
    CHECK(at_limit.problem->evaluate(at_limit.node({0, 1, 2}, 3)).has_value());
    CHECK(!at_limit.cached({0, 1, 2}, 1, false).has_value());
}

// Options that only remove rules: the result equals the unrestricted result
// with those rules filtered out (the search visits the same nodes in the same
// order, and the generalisations of the remaining rules are unaffected; rules
// with a one-item antecedent have no generalisation at all).
TEST_CASE(rule_search_option_filters) {
    const auto base = [] {
        RuleSearchOptions options = options_for(5, 1.0);
        options.q = 1000;
        options.t_type = 3;
        return options;
    };
    const std::vector<Rule> all = run(kPinned, base());
    CHECK(all.size() > 20);
    const auto filtered = [&](auto keep) {
        std::vector<Rule> out;
        for (const Rule& rule : all)
            if (keep(rule)) out.push_back(rule);
        return describe_all(out);
    };
    const auto contains = [](const Items& items, std::uint64_t item) {
        return std::find(items.begin(), items.end(), item) != items.end();
    };
    {
        RuleSearchOptions options = base();
        options.required_consequents = Items{0};
        CHECK_EQ(describe_all(run(kPinned, options)), filtered([](const Rule& r) { return r.consequent == 0; }));
        options.required_consequents = Items{};
        CHECK(run(kPinned, options).empty());
        options.required_consequents = Items{0, 0, 4, 99};
        CHECK_EQ(describe_all(run(kPinned, options)),
                 filtered([](const Rule& r) { return r.consequent == 0 || r.consequent == 4; }));
    }
    {
        RuleSearchOptions options = base();
        options.excluded_consequents = Items{0};
        CHECK_EQ(describe_all(run(kPinned, options)), filtered([](const Rule& r) { return r.consequent != 0; }));
        options.excluded_consequents = Items{};
        CHECK_EQ(describe_all(run(kPinned, options)), describe_all(all));
    }
    {
        RuleSearchOptions options = base();
        options.constraints = tallowmere::ItemPairList{{1, 0}};
        CHECK_EQ(describe_all(run(kPinned, options)),
                 filtered([&](const Rule& r) { return !(r.consequent == 0 && contains(r.antecedent, 1)); }));
    }
    {
        RuleSearchOptions options = base();
        options.consequent_only = Items{2};
        CHECK_EQ(describe_all(run(kPinned, options)),
                 filtered([&](const Rule& r) { return !contains(r.antecedent, 2); }));
    }
    // Options that remove nodes also change which nodes of equal bound come
    // first, and with it which generalisations are admitted before their
    // specialisations: only the literal search says exactly what comes out.
    {
        RuleSearchOptions options = base();
        options.consequent_only = Items{2, 5};
        const std::vector<Rule> rules = run(kPinned, options);
        CHECK(!rules.empty());
        for (const Rule& r : rules) CHECK(!contains(r.antecedent, 2) && !contains(r.antecedent, 5));
        CHECK_EQ(describe_all(rules), describe_all(literal_find_rules(kPinned, options, nullptr)));
    }
    {
        RuleSearchOptions options = base();
        options.excluded_attributes = Items{2};
        const std::vector<Rule> rules = run(kPinned, options);
        CHECK(!rules.empty());
        for (const Rule& r : rules) CHECK(r.consequent != 2 && !contains(r.antecedent, 2));
        CHECK_EQ(describe_all(rules), describe_all(literal_find_rules(kPinned, options, nullptr)));
    }
    {
        RuleSearchOptions options = base();
        options.l_max = 2;
        CHECK_EQ(describe_all(run(kPinned, options)), filtered([](const Rule& r) { return r.antecedent.size() == 1; }));
        for (std::uint64_t l_max : {0, 1}) {
            options.l_max = l_max;
            CHECK(run(kPinned, options).empty());
        }
    }
}

TEST_CASE(rule_search_consequent_only_itemsets) {
    RuleSearchOptions options = options_for(5);
    options.consequent_only = Items{2, 5};
    Fixture f = make_fixture(kPinned, options, 0.0);
    // Both are still single-item nodes, but never in one itemset together.
    CHECK_EQ(f.problem->initial_nodes().size(), 6u);
    CHECK_EQ(children_of(*f.problem, f.node({2}, 6)), (NodeList{{{2, 3}, 2}, {{2, 4}, 3}}));
    CHECK_EQ(children_of(*f.problem, f.node({1}, 3)), (NodeList{{{1, 2}, 3}, {{1, 3}, 2}, {{1, 4}, 1}, {{1, 5}, 3}}));
    CHECK(children_of(*f.problem, f.node({1, 2}, 3)).size() == 2);  // [1, 2, 3], [1, 2, 4]
}

TEST_CASE(rule_search_frequency_and_confidence) {
    {
        RuleSearchOptions options = options_for(2, 1.0);
        options.min_fr = 4;
        Fixture f = make_fixture(kWorked, options, 0.0);
        CHECK_EQ(plain(*f.problem, f.problem->initial_nodes()), (NodeList{{{0}, 4}, {{1}, 4}}));
        CHECK(children_of(*f.problem, f.node({0}, 4)).empty());
        CHECK(run(kWorked, options).empty());
        options.min_fr = 3;
        CHECK_EQ(run(kWorked, options).size(), 2u);
    }
    {
        // min_fr 0 makes nodes of items that occur nowhere, and empty nodes.
        RuleSearchOptions options = options_for(3, 1.0);
        options.min_fr = 0;
        Fixture f = make_fixture(kWorked, options, 0.0);
        CHECK_EQ(plain(*f.problem, f.problem->initial_nodes()), (NodeList{{{0}, 4}, {{1}, 4}, {{2}, 2}, {{3}, 0}}));
        CHECK_EQ(children_of(*f.problem, f.node({0}, 4)), (NodeList{{{0, 1}, 3}, {{0, 2}, 0}, {{0, 3}, 0}}));
        // An antecedent held nowhere fails the confidence test.
        CHECK(!f.problem->evaluate(f.node({0, 2, 3}, 0)).has_value());
    }
    {
        // Confidence 3/4 for both rules of the example: exactly at the limit
        // they stay, just above it they go.
        RuleSearchOptions options = options_for(2, 0.5);
        options.min_cf = 0.75;
        CHECK_EQ(run(kWorked, options).size(), 2u);
        options.min_cf = std::nextafter(0.75, 1.0);
        CHECK(run(kWorked, options).empty());
    }
}

TEST_CASE(rule_search_pinned_case) {
    const LogFactorialTable table(10);
    const std::vector<Rule> rules = run(kPinned, options_for(5, 0.05));
    CHECK_EQ(
        describe_all(rules),
        (std::vector<std::string>{describe(make_rule({2, 5}, 1, false, fisher_log_p(table, 3, 3, 3, 10), 3, 3, 3))}));
    if (!rules.empty()) CHECK_NEAR(rules[0].measure_value, std::log(1.0 / 120.0), 1e-12);
    // At 0.01 the search stops before the node [1, 2, 5] is reached: no
    // candidate outside [1] can bring its bound below ln 0.01.
    CHECK(run(kPinned, options_for(5, 0.01)).empty());
}

// How m_threshold maps onto the search for each measure type.
TEST_CASE(rule_search_threshold_by_measure_type) {
    const LogFactorialTable table(8);
    const double v = fisher_log_p(table, 3, 4, 4, 8);
    {
        // Fisher values against -m_threshold: ln p <= -0.05 passes.
        RuleSearchOptions options = options_for(2, 0.05);
        options.measure_type = 0;
        CHECK_EQ(describe_all(run(kWorked, options)),
                 (std::vector<std::string>{describe(make_rule({0}, 1, false, v, 4, 3, 4)),
                                           describe(make_rule({1}, 0, false, v, 4, 3, 4))}));
        options.measure_type = 200;
        CHECK_EQ(run(kWorked, options).size(), 2u);
        options.measure_type = 2;
        CHECK(run(kWorked, options).empty());
    }
    {
        // Chi-squared of at least 3.84: 0 and 1 go together in 8 of 20 rows.
        Data data(8, Items{0, 1});
        data.insert(data.end(), 8, Items{2});
        data.insert(data.end(), 2, Items{0});
        data.insert(data.end(), 2, Items{1, 2});
        RuleSearchOptions options = options_for(2, 3.84);
        options.measure_type = 3;
        options.t_type = 3;
        const std::vector<Rule> rules = run(data, options);
        CHECK(!rules.empty());
        for (const Rule& rule : rules) CHECK(rule.measure_value <= -3.84);
    }
    {
        RuleSearchOptions options = options_for(2, 0.0);
        SearchStats stats;
        CHECK(run(kWorked, options, &stats).empty());
        CHECK_EQ(stats.nodes_expanded, 0u);
    }
    // A NaN threshold (also from a negative m_threshold under ln) prunes
    // nothing and refuses nothing: every node is expanded.
    for (double m_threshold : {kNaN, -0.5}) {
        CONTEXT("m_threshold " + harness::show(m_threshold));
        RuleSearchOptions options = options_for(2, m_threshold);
        SearchStats stats;
        CHECK_EQ(run(kWorked, options, &stats).size(), 2u);
        CHECK_EQ(stats.nodes_expanded, 4u);
        options.q = 1;
        const std::vector<Rule> one = run(kWorked, options);
        CHECK_EQ(describe_all(one), (std::vector<std::string>{describe(make_rule({0}, 1, false, v, 4, 3, 4))}));
    }
}

TEST_CASE(rule_search_degenerate_calls) {
    CHECK(run({}, options_for(3, 1.0)).empty());
    RuleSearchOptions options = options_for(2, 1.0);
    options.q = 0;
    CHECK(run(kWorked, options).empty());
    options = options_for(~std::uint64_t{0}, 1.0);
    CHECK(run(kWorked, options).empty());
    // q bounds the result.
    options = options_for(5, 1.0);
    options.t_type = 3;
    options.q = 3;
    CHECK_EQ(run(kPinned, options).size(), 3u);
}

// ---------------------------------------------------------------------------
// A literal rendering of the search: every operation as defined, item by item
// and with plain lists. The shipped problem groups items by support, skips
// items that cannot reach min_fr and sorts its option lists; none of that may
// change a single bit of the result or the order of the search.

namespace {

struct LiteralNode {
    Items itemset;
    std::uint64_t support;
};

// The data as a plain table of which row holds which item, counted row by
// row: the literal search shares no counting code with the shipped one.
class PlainCounts {
public:
    PlainCounts(const Data& data, std::uint64_t n_items) : n_items_(n_items), n_rows_(data.size()) {
        has_.assign(n_items, std::vector<bool>(data.size(), false));
        for (std::size_t t = 0; t < data.size(); ++t)
            for (std::uint64_t item : data[t])
                if (item < n_items) has_[item][t] = true;
        for (std::uint64_t item = 0; item < n_items; ++item) supports_.push_back(itemset_support({item}));
    }
    std::uint64_t n_items() const { return n_items_; }
    std::uint64_t n_transactions() const { return n_rows_; }
    std::uint64_t support(std::uint64_t item) const { return supports_[item]; }
    std::uint64_t itemset_support(const Items& itemset) const {
        std::uint64_t count = 0;
        for (std::uint64_t t = 0; t < n_rows_; ++t)
            count += std::all_of(itemset.begin(), itemset.end(), [&](std::uint64_t item) { return has_[item][t]; });
        return count;
    }

private:
    std::uint64_t n_items_;
    std::uint64_t n_rows_;
    std::vector<std::vector<bool>> has_;
    std::vector<std::uint64_t> supports_;
};

class LiteralProblem {
public:
    using Node = LiteralNode;

    LiteralProblem(const Data& data, const RuleSearchOptions& options, double threshold)
        : columns_(data, options.k + 1),
          table_(columns_.n_transactions()),
          o_(options),
          rule_set_(options.q, threshold) {}

    std::vector<Rule> take_rules() && { return std::move(rule_set_).into_inner().into_sorted(); }
    // The itemsets of the nodes evaluated so far.
    const std::vector<Items>& evaluated() const { return evaluated_; }

    std::vector<Node> initial_nodes() const {
        std::vector<Node> nodes;
        for (std::uint64_t i = 0; i < columns_.n_items(); ++i) {
            if (has(o_.excluded_attributes, i)) continue;
            if (columns_.support(i) >= o_.min_fr) nodes.push_back({{i}, columns_.support(i)});
        }
        return nodes;
    }

    double bound(const Node& node) const {
        const std::uint64_t n = columns_.n_transactions();
        double b = kInfinity;
        for (std::uint64_t i = 0; i < columns_.n_items(); ++i) {
            if (std::find(node.itemset.begin(), node.itemset.end(), i) != node.itemset.end()) continue;
            if (o_.t_type == 1 || o_.t_type == 3) {
                const double v =
                    tallowmere::best_attainable_measure(o_.measure_type, node.support, columns_.support(i), n, table_);
                if (v < b) b = v;
            }
            if (o_.t_type == 2 || o_.t_type == 3) {
                const double v = tallowmere::best_attainable_measure(o_.measure_type, node.support,
                                                                     n - columns_.support(i), n, table_);
                if (v < b) b = v;
            }
        }
        return b;
    }

    std::optional<double> evaluate(const Node& node) const {
        evaluated_.push_back(node.itemset);
        const std::uint64_t n = columns_.n_transactions();
        double best = kInfinity;
        for (std::size_t pos = 0; pos < node.itemset.size(); ++pos) {
            const std::uint64_t a = node.itemset[pos];
            if (o_.required_consequents && !has(o_.required_consequents, a)) continue;
            if (has(o_.excluded_consequents, a)) continue;
            Items x = node.itemset;
            x.erase(x.begin() + static_cast<std::ptrdiff_t>(pos));
            if (x.empty()) continue;
            if (std::any_of(x.begin(), x.end(), [&](std::uint64_t i) { return has(o_.consequent_only, i); })) continue;
            if (o_.constraints && std::any_of(o_.constraints->begin(), o_.constraints->end(), [&](const auto& pq) {
                    return pq.second == a && std::find(x.begin(), x.end(), pq.first) != x.end();
                }))
                continue;
            const std::uint64_t f_x = columns_.itemset_support(x);
            const std::uint64_t f_a = columns_.support(a);
            if (o_.t_type == 1 || o_.t_type == 3) offer(x, a, false, node.support, f_x, f_a, best);
            if (o_.t_type == 2 || o_.t_type == 3) offer(x, a, true, f_x - node.support, f_x, n - f_a, best);
        }
        if (best < kInfinity) return best;
        return std::nullopt;
    }

    void branch(const Node& node, std::vector<Node>& children) const {
        children.clear();
        if (node.itemset.size() >= o_.l_max) return;
        std::uint64_t m = 0;
        if (o_.consequent_only) {
            for (std::uint64_t i : node.itemset) m += has(o_.consequent_only, i);
            if (m > 1) return;
        }
        for (std::uint64_t j = node.itemset.back() + 1; j < columns_.n_items(); ++j) {
            if (has(o_.excluded_attributes, j)) continue;
            if (m >= 1 && has(o_.consequent_only, j)) continue;
            Items child = node.itemset;
            child.push_back(j);
            const std::uint64_t s = columns_.itemset_support(child);
            if (s >= o_.min_fr) children.push_back({std::move(child), s});
        }
    }

private:
    static bool has(const std::optional<Items>& list, std::uint64_t item) {
        return list && std::find(list->begin(), list->end(), item) != list->end();
    }

    void offer(const Items& x, std::uint64_t a, bool negative, std::uint64_t f_xa, std::uint64_t f_x, std::uint64_t f_a,
               double& best) const {
        if (!(static_cast<double>(f_xa) / static_cast<double>(f_x) >= o_.min_cf)) return;
        const double v = tallowmere::rule_measure(o_.measure_type, f_xa, f_x, f_a, columns_.n_transactions(), table_);
        double g = 0.0;
        for (std::size_t j = 0; j < x.size(); ++j) {
            Items key = x;
            key.erase(key.begin() + static_cast<std::ptrdiff_t>(j));
            key.push_back(a);
            std::sort(key.begin(), key.end());
            const auto it = cache_.find({key, a, negative});
            if (it != cache_.end() && it->second < g) g = it->second;
        }
        if (!(g > v)) return;
        Items whole = x;
        whole.push_back(a);
        std::sort(whole.begin(), whole.end());
        cache_[{whole, a, negative}] = v;
        rule_set_.with_exclusive([&](RuleSet& set) { set.insert(Rule{x, a, negative, v, f_x, f_xa, f_a}); });
        if (v < best) best = v;
    }

    PlainCounts columns_;
    LogFactorialTable table_;
    RuleSearchOptions o_;
    mutable Guarded<RuleSet> rule_set_;
    mutable std::vector<Items> evaluated_;
    mutable std::map<std::tuple<Items, std::uint64_t, bool>, double> cache_;
};

std::vector<Rule> literal_find_rules(const Data& data, const RuleSearchOptions& options, SearchStats* stats,
                                     std::vector<Items>* evaluated) {
    if (options.q == 0) return {};
    const double threshold = tallowmere::search_threshold(options.measure_type, options.m_threshold);
    LiteralProblem problem(data, options, threshold);
    const auto outcome = tallowmere::bnb::solve_best_first(problem, options.q, threshold);
    if (stats != nullptr) *stats = outcome.stats;
    if (evaluated != nullptr) *evaluated = problem.evaluated();
    return std::move(problem).take_rules();
}

}  // namespace

namespace {

// What the literal search gives for one data set and options.
struct LiteralOutcome {
    std::vector<std::string> rules;
    SearchStats stats;
    std::vector<Items> evaluated;
};

LiteralOutcome literal_outcome(const Data& data, const RuleSearchOptions& options) {
    LiteralOutcome out;
    out.rules = describe_all(literal_find_rules(data, options, &out.stats, &out.evaluated));
    return out;
}

// Helpers for the threaded searches of the tests: enough for eight threads
// whatever the machine.
tallowmere::ThreadPool& test_pool() {
    static tallowmere::ThreadPool pool(7);
    return pool;
}

// A search with `threads` threads whose helpers start at the first node.
tallowmere::CallLimits threaded(std::size_t threads) {
    tallowmere::CallLimits limits;
    limits.threads = threads;
    limits.pool = &test_pool();
    return limits;
}

// The search under `tuning` (and `limits`) gives the literal search's rules
// and node counts.
void check_against(const LiteralOutcome& expected, const Data& data, const RuleSearchOptions& options,
                   const SearchTuning& tuning, const tallowmere::CallLimits& limits = {}) {
    SearchStats actual_stats;
    const std::vector<Rule> actual =
        tallowmere::find_rules_tuned(fixtures::rows(data), options, limits, tuning, &actual_stats);
    CHECK_EQ(describe_all(actual), expected.rules);
    CHECK_EQ(actual_stats.nodes_expanded, expected.stats.nodes_expanded);
    CHECK_EQ(actual_stats.nodes_queued, expected.stats.nodes_queued);
}

// Returns whether the literal search found any rule. The search runs
// alone, and with 2, 3 and 8 threads whose helpers expand nodes from the
// first one on and join every count and bounding shared in pieces.
bool matches_literal_search(const Data& data, const RuleSearchOptions& options, const SearchTuning& tuning) {
    const LiteralOutcome expected = literal_outcome(data, options);
    check_against(expected, data, options, tuning);
    SearchTuning speculating = tuning;
    speculating.speculate_from_start = true;
    speculating.piece_words = 1;
    for (std::size_t threads : {2, 3, 8}) {
        CONTEXT(std::to_string(threads) + " threads");
        check_against(expected, data, options, speculating, threaded(threads));
    }
    return !expected.rules.empty();
}

// Every exact path of the search: how children are counted, how bounds are
// found, the popcount kernels, the form of every column (by support, all
// bitmaps, all lists, neighbouring items in different forms), how lists are
// intersected, whether sparse bitmap intersections become lists, and the
// width of node ids, including 32-bit ids that run out mid-search.
std::vector<std::pair<std::string, SearchTuning>> every_path() {
    using tallowmere::ChildCounting;
    using tallowmere::ColumnForms;
    using tallowmere::ListIntersection;
    using tallowmere::NodeIds;
    using tallowmere::SparseBitmaps;
    using tallowmere::bits::KernelChoice;
    const auto tuned = [](ChildCounting counting, ColumnForms forms,
                          ListIntersection lists = ListIntersection::cheapest,
                          SparseBitmaps sparse = SparseBitmaps::cheapest) {
        SearchTuning tuning;
        tuning.child_counting = counting;
        tuning.column_forms = forms;
        tuning.row_sets = {lists, sparse};
        return tuning;
    };
    SearchTuning all_groups;
    all_groups.bound_over_all_groups = true;
    all_groups.kernels = KernelChoice::portable;
    SearchTuning wide;
    wide.node_ids = NodeIds::wide;
    SearchTuning running_out;
    running_out.narrow_prefix_limit = 3;
    return {
        {"cheapest", {}},
        {"by columns", tuned(ChildCounting::by_columns, ColumnForms::by_support)},
        {"by rows", tuned(ChildCounting::by_rows, ColumnForms::by_support)},
        {"all groups, portable popcount", all_groups},
        {"bitmaps, by columns", tuned(ChildCounting::by_columns, ColumnForms::bitmaps)},
        {"bitmaps, sparse ones as galloped lists",
         tuned(ChildCounting::cheapest, ColumnForms::bitmaps, ListIntersection::gallop, SparseBitmaps::to_list)},
        {"lists, merged", tuned(ChildCounting::cheapest, ColumnForms::row_lists, ListIntersection::merge)},
        {"lists, galloped, by columns",
         tuned(ChildCounting::by_columns, ColumnForms::row_lists, ListIntersection::gallop)},
        {"alternating, by columns, sparse bitmaps as lists",
         tuned(ChildCounting::by_columns, ColumnForms::alternating, ListIntersection::merge, SparseBitmaps::to_list)},
        {"alternating, by rows, bitmaps kept",
         tuned(ChildCounting::by_rows, ColumnForms::alternating, ListIntersection::gallop, SparseBitmaps::keep)},
        {"64-bit ids", wide},
        {"32-bit ids running out", running_out},
    };
}

// Rows over items 0..k+1 whose items range from very sparse (one row in
// five hundred) to very dense (almost every row); half the rows copy one of
// two patterns, so that items depend on each other.
template <class Random>
Data mixed_density_rows(Random& random, std::uint64_t k, std::uint64_t n_rows) {
    const std::vector<std::uint64_t> per_mille = {2, 10, 40, 200, 600, 970};
    std::vector<std::uint64_t> share(k + 2);
    for (std::uint64_t& s : share) s = per_mille[random() % per_mille.size()];
    std::vector<std::vector<bool>> patterns(2, std::vector<bool>(k + 2));
    for (auto& pattern : patterns)
        for (std::uint64_t item = 0; item <= k + 1; ++item) pattern[item] = random() % 3 == 0;
    Data data(n_rows);
    for (Items& row : data) {
        const std::vector<bool>& pattern = patterns[random() % 2];
        const bool follows = random() % 2 == 0;
        for (std::uint64_t item = 0; item <= k + 1; ++item) {
            const std::uint64_t p =
                follows && pattern[item] ? std::min<std::uint64_t>(1000, 3 * share[item] + 100) : share[item];
            if (random() % 1000 < p) row.push_back(item);
        }
        std::shuffle(row.begin(), row.end(), random);
    }
    return data;
}

}  // namespace

TEST_CASE(rule_search_matches_literal_search_on_random_data) {
    std::mt19937_64 random(99);
    int with_rules = 0;
    const int trials = 1500;
    for (int trial = 0; trial < trials; ++trial) {
        const std::uint64_t k = random() % 8;
        const std::uint64_t n_rows = random() % 40;
        const Data data = random_rows(random, k, n_rows, 0.5);
        const RuleSearchOptions options = random_options(random, k, {0, 1, 2, 3, 3, 3, 4});
        CONTEXT("trial " + std::to_string(trial) + ": " + describe_options(options, n_rows));
        with_rules += matches_literal_search(data, options, SearchTuning{});
    }
    // The draw must exercise searches that find something.
    CHECK(with_rules > trials / 5);
}

// Every exact path against the literal search on data longer than one word
// of rows, sparse and dense, with nodes deep enough for long prefix chains.
TEST_CASE(rule_search_every_path_matches_literal_search) {
    const auto tunings = every_path();
    std::mt19937_64 random(2024);
    int with_rules = 0;
    int deep = 0;
    const int trials = 160;
    for (int trial = 0; trial < trials; ++trial) {
        const bool sparse = trial % 2 == 0;
        const std::uint64_t k = sparse ? 10 + random() % 20 : 6 + random() % 6;
        const std::uint64_t n_rows = 65 + random() % 200;
        const Data data = random_rows(random, k, n_rows, sparse ? 0.15 : 0.8);
        RuleSearchOptions options = random_options(random, k, {2, 3, 4, 6, 7, 8});
        if (!sparse && random() % 2 == 0) options.m_threshold = kNaN;  // nothing pruned: the deepest nodes
        const LiteralOutcome expected = literal_outcome(data, options);
        with_rules += !expected.rules.empty();
        std::size_t deepest = 0;
        for (const Items& itemset : expected.evaluated) deepest = std::max(deepest, itemset.size());
        deep += deepest > 6;
        for (const auto& [name, tuning] : tunings) {
            CONTEXT("trial " + std::to_string(trial) + " (" + name + "): " + describe_options(options, n_rows));
            check_against(expected, data, options, tuning);
            // Every path with helpers too, their number varying by trial,
            // every count and bounding shared in pieces.
            SearchTuning speculating = tuning;
            speculating.speculate_from_start = true;
            speculating.piece_words = 1;
            const std::size_t threads = std::size_t{2} + static_cast<std::size_t>(trial) % 3 * 3;
            CONTEXT(std::to_string(threads) + " threads");
            check_against(expected, data, options, speculating, threaded(threads));
        }
    }
    // Enough searches find rules, and enough reach nodes of more than six items.
    CONTEXT(std::to_string(with_rules) + " with rules, " + std::to_string(deep) + " deep");
    CHECK(with_rules > trials / 2);
    CHECK(deep > trials / 20);
}

// Longer data whose items range from very sparse to very dense, so that
// under the default forms single nodes hold list and bitmap columns side by
// side, intersections switch form on the way, and lists of very different
// lengths meet.
TEST_CASE(rule_search_mixed_column_forms_match_literal_search) {
    const auto tunings = every_path();
    std::mt19937_64 random(77);
    int with_rules = 0;
    int mixed = 0;
    const int trials = 24;
    for (int trial = 0; trial < trials; ++trial) {
        const std::uint64_t k = 8 + random() % 8;
        const std::uint64_t n_rows = 600 + random() % 2400;
        const Data data = mixed_density_rows(random, k, n_rows);
        RuleSearchOptions options = random_options(random, k, {3, 3, 4, 5});
        options.min_fr = 1 + random() % 3;
        options.m_threshold = trial % 3 == 0 ? kNaN : options.m_threshold;
        const LiteralOutcome expected = literal_outcome(data, options);
        with_rules += !expected.rules.empty();

        // Nodes that hold a very sparse list item and a very dense bitmap
        // item at once, under the forms chosen by support.
        const ItemColumns columns = ItemColumns::build(fixtures::rows(data), k + 1);
        for (const Items& itemset : expected.evaluated) {
            bool sparse_list = false, dense_bitmap = false;
            for (std::uint64_t item : itemset) {
                const std::uint64_t slot = columns.slot_of(item);
                if (slot == ItemColumns::npos) continue;
                sparse_list |= !columns.is_bitmap_at_slot(slot) && columns.support(item) * 100 < n_rows;
                dense_bitmap |= columns.is_bitmap_at_slot(slot) && columns.support(item) * 2 > n_rows;
            }
            if (sparse_list && dense_bitmap) {
                ++mixed;
                break;
            }
        }
        for (const auto& [name, tuning] : tunings) {
            CONTEXT("trial " + std::to_string(trial) + " (" + name + "): " + describe_options(options, n_rows));
            check_against(expected, data, options, tuning);
        }
    }
    CHECK(with_rules > trials / 3);
    CHECK(mixed > trials / 3);
}
