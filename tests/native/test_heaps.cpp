// The array heap's tie mechanics, the top-q rule set and the solver's
// solution set.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bnb/array_heap.hpp"
#include "bnb/solution_set.hpp"
#include "harness.hpp"
#include "lib/rule_set.hpp"

using tallowmere::compare_rules;
using tallowmere::Rule;
using tallowmere::RuleSet;
using tallowmere::bnb::ArrayHeap;
using tallowmere::bnb::SolutionSet;
using Items = std::vector<std::uint64_t>;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Keyed {
    double key;
    char name;
};

struct KeyLessEq {
    bool operator()(const Keyed& a, const Keyed& b) const { return a.key <= b.key; }
};

std::string drain(ArrayHeap<Keyed, KeyLessEq>& heap) {
    std::string out;
    while (auto element = heap.pop()) out += element->name;
    return out;
}

std::string names(const ArrayHeap<Keyed, KeyLessEq>& heap) {
    std::string out;
    for (const Keyed& element : heap.array()) out += element.name;
    return out;
}

Rule make_rule(Items antecedent, std::uint64_t consequent, bool is_negative, double value) {
    return Rule{std::move(antecedent), consequent, is_negative, value, 0, 0, 0};
}

// A rule's identity, for comparing kept sets.
std::string describe(const Rule& rule) {
    return harness::show(rule.antecedent) + (rule.is_negative ? " -> !" : " -> ") + std::to_string(rule.consequent) +
           " @ " + harness::show(rule.measure_value);
}

std::vector<std::string> kept(const RuleSet& set) {
    std::vector<std::string> out;
    for (const Rule& rule : set.heap_array()) out.push_back(describe(rule));
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> sorted_rules(RuleSet set) {
    std::vector<std::string> out;
    for (const Rule& rule : std::move(set).into_sorted()) out.push_back(describe(rule));
    return out;
}

}  // namespace

// Equal elements leave in an order fixed by the sift mechanics (the sink
// prefers the right child on ties), not in arrival order.
TEST_CASE(array_heap_equal_keys_pop_order) {
    const char* expected[] = {"A", "AB", "ABC", "ACBD", "ACEBD", "ACFEBD", "ACFGEBD", "ACGFHEBD"};
    for (int count = 1; count <= 8; ++count) {
        CONTEXT(std::to_string(count) + " equal elements");
        ArrayHeap<Keyed, KeyLessEq> heap;
        for (int i = 0; i < count; ++i) heap.push({1.0, static_cast<char>('A' + i)});
        CHECK_EQ(drain(heap), std::string(expected[count - 1]));
        CHECK(heap.empty());
        CHECK(!heap.pop().has_value());
    }
}

TEST_CASE(array_heap_mixed_keys) {
    ArrayHeap<Keyed, KeyLessEq> heap;
    const Keyed sequence[] = {{2, 'a'}, {5, 'b'}, {5, 'c'}, {1, 'd'}, {5, 'e'}, {2, 'f'}, {5, 'g'}, {2, 'h'}};
    for (const Keyed& element : sequence) heap.push(element);
    CHECK_EQ(names(heap), std::string("bechafgd"));
    CHECK_EQ(drain(heap), std::string("bcgefahd"));

    // Interleaved pushes and pops.
    for (const Keyed& element : {Keyed{3, 'p'}, Keyed{3, 'q'}, Keyed{3, 'r'}}) heap.push(element);
    CHECK_EQ(heap.pop()->name, 'p');
    heap.push({3, 's'});
    heap.push({4, 't'});
    CHECK_EQ(drain(heap), std::string("tsqr"));
}

// Whoever keeps a copy of the heap's top places updates only those the heap
// reports changed, so every place whose element differs from the copy (or
// that appeared or vanished) must be reported, over random pushes and pops.
TEST_CASE(array_heap_reports_every_changed_top_place) {
    std::mt19937 random(11);
    ArrayHeap<Keyed, KeyLessEq> heap;
    // Names tell elements apart, so a place rewritten with an equal key
    // still shows as a change.
    char next_name = 0;
    std::vector<Keyed> copy;
    heap.take_changed_top();
    int reported = 0;
    for (int step = 0; step < 4000; ++step) {
        const int operations = 1 + static_cast<int>(random() % 3);
        for (int i = 0; i < operations; ++i) {
            if (random() % 5 < 3 || heap.size() < 2) {
                heap.push({static_cast<double>(random() % 8), next_name++});
            } else {
                heap.pop();
            }
        }
        const std::uint64_t changed = heap.take_changed_top();
        const auto& now = heap.array();
        const std::size_t places = std::max(now.size(), copy.size());
        for (std::size_t place = 0; place < std::min<std::size_t>(places, 64); ++place) {
            const bool same = place < now.size() && place < copy.size() && now[place].name == copy[place].name;
            if (!same) {
                CONTEXT("step " + std::to_string(step) + ", place " + std::to_string(place));
                CHECK((changed >> place) & 1);
            }
            reported += (changed >> place) & 1;
        }
        copy.assign(now.begin(), now.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(now.size(), 64)));
    }
    // Most places stay as they were from one step to the next.
    CHECK(reported < 4000 * 20);
}

// A heap of 32-byte elements in HeapStorage keeps each pair of siblings on
// one cache line, through every growth, and pops exactly as with the
// default storage (ties included).
TEST_CASE(array_heap_storage_pairs_siblings_and_keeps_the_order) {
    struct Wide {
        double key;
        std::uint64_t name;
        std::uint64_t padding[2];
    };
    static_assert(sizeof(Wide) == 32);
    struct WideLessEq {
        bool operator()(const Wide& a, const Wide& b) const { return a.key <= b.key; }
    };
    std::mt19937 random(5);
    ArrayHeap<Wide, WideLessEq> plain;
    ArrayHeap<Wide, WideLessEq, tallowmere::bnb::HeapStorage<Wide>> paired;
    std::uint64_t next_name = 0;
    for (int step = 0; step < 20000; ++step) {
        if (random() % 5 < 3 || plain.size() < 2) {
            const Wide element{static_cast<double>(random() % 16), next_name++, {}};
            plain.push(element);
            paired.push(element);
            CHECK_EQ(reinterpret_cast<std::uintptr_t>(&paired.array()[1]) % 64, std::uintptr_t{0});
        } else {
            CHECK_EQ(plain.pop()->name, paired.pop()->name);
        }
    }
    while (auto element = plain.pop()) CHECK_EQ(element->name, paired.pop()->name);
    CHECK(paired.empty());
}

TEST_CASE(rule_order) {
    const auto entry = [](Items antecedent, std::uint64_t consequent, bool negative, double value) {
        return make_rule(std::move(antecedent), consequent, negative, value);
    };
    // Value first (lower is lesser), then positive before negative, then
    // antecedent lexicographically with a prefix first, then consequent.
    CHECK(compare_rules(entry({5}, 9, true, -2.0), entry({0}, 0, false, -1.0)) < 0);
    CHECK(compare_rules(entry({5}, 9, false, -1.0), entry({0}, 0, true, -1.0)) < 0);
    CHECK(compare_rules(entry({0, 2, 9}, 9, false, -1.0), entry({0, 3}, 0, false, -1.0)) < 0);
    CHECK(compare_rules(entry({0, 2}, 9, false, -1.0), entry({0, 2, 0}, 0, false, -1.0)) < 0);
    CHECK(compare_rules(entry({0, 2}, 1, false, -1.0), entry({0, 2}, 4, false, -1.0)) < 0);
    CHECK_EQ(compare_rules(entry({0, 2}, 1, true, -1.0), entry({0, 2}, 1, true, -1.0)), 0);
    // Item indices compare as unsigned numbers.
    CHECK(compare_rules(entry({1}, 0, false, -1.0), entry({~std::uint64_t{0}}, 0, false, -1.0)) < 0);
    // A NaN value leaves the decision to the tie-breaks.
    CHECK(compare_rules(entry({0}, 1, false, kNaN), entry({0}, 2, false, -5.0)) < 0);
    CHECK(compare_rules(entry({0}, 1, true, -5.0), entry({0}, 1, false, kNaN)) > 0);
}

TEST_CASE(rule_set_threshold_and_capacity) {
    const double threshold = std::log(0.05);
    {
        RuleSet set(0, threshold);
        set.insert(make_rule({0}, 1, false, -10.0));
        CHECK_EQ(set.size(), 0u);
        CHECK(std::move(set).into_sorted().empty());
    }
    {
        RuleSet set(10, threshold);
        set.insert(make_rule({0}, 1, false, threshold));
        set.insert(make_rule({0}, 2, false, std::nextafter(threshold, 0.0)));
        set.insert(make_rule({0}, 3, false, kNaN));
        set.insert(make_rule({0}, 4, false, std::numeric_limits<double>::infinity()));
        // The one exactly at the threshold and the NaN one get in.
        CHECK_EQ(set.size(), 2u);
        const std::vector<Rule> rules = std::move(set).into_sorted();
        CHECK_EQ(rules.size(), 2u);
        if (rules.size() == 2) {
            CHECK_EQ(rules[0].consequent, 1u);
            CHECK_EQ(rules[1].consequent, 3u);
        }
    }
    {
        // A NaN threshold refuses nothing.
        RuleSet set(10, kNaN);
        set.insert(make_rule({0}, 1, false, 5.0));
        set.insert(make_rule({0}, 2, false, -5.0));
        CHECK_EQ(set.size(), 2u);
    }
}

// A full set at the worst kept value: the RuleEntry tie-breaks decide which
// rule stays.
TEST_CASE(rule_set_full_set_ties) {
    struct Case {
        const char* name;
        Rule kept, offered;
        bool offered_wins;
    };
    const Case cases[] = {
        {"positive displaces negative", make_rule({0}, 1, true, -3.0), make_rule({0}, 2, false, -3.0), true},
        {"negative does not displace positive", make_rule({0}, 1, false, -3.0), make_rule({0}, 2, true, -3.0), false},
        {"smaller antecedent displaces", make_rule({0, 3}, 1, false, -3.0), make_rule({0, 2, 9}, 1, false, -3.0), true},
        {"larger antecedent refused", make_rule({0, 2, 9}, 1, false, -3.0), make_rule({0, 3}, 1, false, -3.0), false},
        {"prefix displaces", make_rule({0, 2, 9}, 1, false, -3.0), make_rule({0, 2}, 1, false, -3.0), true},
        {"smaller consequent displaces", make_rule({0, 2}, 5, false, -3.0), make_rule({0, 2}, 4, false, -3.0), true},
        {"larger consequent refused", make_rule({0, 2}, 4, false, -3.0), make_rule({0, 2}, 5, false, -3.0), false},
        {"identical refused", make_rule({0, 2}, 4, true, -3.0), make_rule({0, 2}, 4, true, -3.0), false},
        {"better value displaces", make_rule({0}, 0, false, -3.0), make_rule({9, 9}, 9, true, -3.5), true},
    };
    for (const Case& c : cases) {
        CONTEXT(c.name);
        RuleSet set(2, 0.0);
        set.insert(make_rule({7}, 7, false, -9.0));  // the best, never displaced
        Rule kept_copy = c.kept;
        set.insert(std::move(kept_copy));
        Rule offered_copy = c.offered;
        const std::vector<Rule> before = set.heap_array();
        set.insert(std::move(offered_copy));
        CHECK_EQ(set.size(), 2u);
        const std::vector<std::string> expected = [&] {
            std::vector<std::string> out{describe(make_rule({7}, 7, false, -9.0)),
                                         describe(c.offered_wins ? c.offered : c.kept)};
            std::sort(out.begin(), out.end());
            return out;
        }();
        CHECK_EQ(kept(set), expected);
        if (!c.offered_wins) {
            // Turned away without touching the heap.
            CHECK_EQ(set.heap_array().size(), before.size());
            for (std::size_t i = 0; i < before.size() && i < set.heap_array().size(); ++i)
                CHECK_EQ(compare_rules(set.heap_array()[i], before[i]), 0);
        }
    }
}

// A rule equal to the worst kept one on every ranking key is turned away:
// the kept rule (told apart here by its counts) stays.
TEST_CASE(rule_set_refuses_an_equal_rule) {
    RuleSet set(1, 0.0);
    set.insert(Rule{{0, 2}, 4, true, -3.0, 11, 5, 7});
    set.insert(Rule{{0, 2}, 4, true, -3.0, 99, 1, 1});
    CHECK_EQ(set.size(), 1u);
    if (set.size() == 1) CHECK_EQ(set.heap_array()[0].frequency_x, 11u);
}

TEST_CASE(rule_set_nan_value_is_placed_by_tie_breaks) {
    RuleSet set(2, std::log(0.05));
    set.insert(make_rule({0}, 1, true, -9.0));
    set.insert(make_rule({0}, 2, true, -4.0));
    // Ties with both on value; positive beats both negatives, and the worst
    // (top) of the two is the one with the larger consequent.
    set.insert(make_rule({0}, 3, false, kNaN));
    CHECK_EQ(set.size(), 2u);
    const std::vector<std::string> got = kept(set);
    CHECK(std::find(got.begin(), got.end(), describe(make_rule({0}, 3, false, kNaN))) != got.end());
    CHECK(std::find(got.begin(), got.end(), describe(make_rule({0}, 1, true, -9.0))) != got.end());
}

// Without NaN values the order is total: whatever the arrival order, the kept
// rules are the q least offered, and extraction lists them best first.
TEST_CASE(rule_set_keeps_the_same_rules_in_any_order) {
    std::vector<Rule> offered;
    const double values[] = {-1.0, -2.0, -2.0, -3.0, -2.0, -0.5, -3.0, -2.0, 0.7, -2.0};
    for (std::size_t i = 0; i < std::size(values); ++i) {
        offered.push_back(make_rule(i % 3 == 0 ? Items{i % 4} : Items{0, i % 5 + 1}, i % 2, i % 4 == 1, values[i]));
    }
    std::vector<std::string> reference_sorted;
    {
        std::vector<Rule> all;
        for (const Rule& rule : offered)
            if (rule.measure_value <= 0.0) all.push_back(rule);
        std::sort(all.begin(), all.end(), [](const Rule& a, const Rule& b) { return compare_rules(a, b) < 0; });
        for (std::size_t i = 0; i < 5 && i < all.size(); ++i) reference_sorted.push_back(describe(all[i]));
    }
    std::mt19937_64 random(5);
    for (int trial = 0; trial < 50; ++trial) {
        std::shuffle(offered.begin(), offered.end(), random);
        RuleSet set(5, 0.0);
        for (const Rule& rule : offered) set.insert(rule);
        CONTEXT("trial " + std::to_string(trial));
        CHECK_EQ(sorted_rules(std::move(set)), reference_sorted);
    }
}

TEST_CASE(rule_set_extraction_order) {
    RuleSet set(10, 0.0);
    set.insert(make_rule({0, 3}, 1, false, -5.0));
    set.insert(make_rule({4}, 1, true, -5.0));
    set.insert(make_rule({0, 2, 9}, 5, false, -5.0));
    set.insert(make_rule({1}, 0, false, -7.2));
    set.insert(make_rule({0, 2, 9}, 1, false, -5.0));
    const std::vector<Rule> rules = std::move(set).into_sorted();
    std::vector<std::string> got;
    for (const Rule& rule : rules) got.push_back(describe(rule));
    CHECK_EQ(got, (std::vector<std::string>{
                      describe(make_rule({1}, 0, false, -7.2)),
                      describe(make_rule({0, 2, 9}, 1, false, -5.0)),
                      describe(make_rule({0, 2, 9}, 5, false, -5.0)),
                      describe(make_rule({0, 3}, 1, false, -5.0)),
                      describe(make_rule({4}, 1, true, -5.0)),
                  }));
}

namespace {

struct Tagged {
    std::vector<int> payload;  // owns storage: copies must be deep
};

std::vector<std::pair<int, double>> contents(SolutionSet<Tagged>&& set) {
    std::vector<std::pair<int, double>> out;
    for (auto& [node, value] : std::move(set).into_sorted()) out.emplace_back(node.payload.at(0), value);
    return out;
}

}  // namespace

TEST_CASE(solution_set_threshold) {
    SolutionSet<Tagged> set(3, -1.0);
    CHECK_BITS(set.current_threshold(), -1.0);
    set.insert(Tagged{{1}}, -2.0);
    set.insert(Tagged{{2}}, -1.0);  // equal to the initial threshold: accepted
    CHECK_BITS(set.current_threshold(), -1.0);
    set.insert(Tagged{{9}}, -0.5);  // above the initial threshold
    set.insert(Tagged{{9}}, kNaN);  // never accepted
    CHECK_BITS(set.current_threshold(), -1.0);
    set.insert(Tagged{{3}}, -3.0);
    // Full: the worst kept value.
    CHECK_BITS(set.current_threshold(), -1.0);
    set.insert(Tagged{{9}}, -1.0);  // equal to the worst: no replacement
    set.insert(Tagged{{4}}, -1.5);
    CHECK_BITS(set.current_threshold(), -1.5);
    set.insert(Tagged{{9}}, kNaN);
    CHECK_BITS(set.current_threshold(), -1.5);
    CHECK_EQ(contents(std::move(set)), (std::vector<std::pair<int, double>>{{3, -3.0}, {1, -2.0}, {4, -1.5}}));
}

TEST_CASE(solution_set_sorting) {
    {
        SolutionSet<Tagged> set(5, 10.0);
        set.insert(Tagged{{3}}, 3.0);
        set.insert(Tagged{{1}}, 1.0);
        set.insert(Tagged{{2}}, 2.0);
        CHECK_EQ(contents(std::move(set)), (std::vector<std::pair<int, double>>{{1, 1.0}, {2, 2.0}, {3, 3.0}}));
    }
    {
        // Equal values come out in the heap's release order, reversed.
        SolutionSet<Tagged> set(5, 10.0);
        for (int id = 1; id <= 4; ++id) set.insert(Tagged{{id}}, 1.0);
        CHECK_EQ(contents(std::move(set)),
                 (std::vector<std::pair<int, double>>{{4, 1.0}, {2, 1.0}, {3, 1.0}, {1, 1.0}}));
    }
    {
        // Capacity zero keeps nothing and keeps its initial threshold.
        SolutionSet<Tagged> set(0, -1.0);
        set.insert(Tagged{{1}}, -5.0);
        CHECK_BITS(set.current_threshold(), -1.0);
        CHECK(contents(std::move(set)).empty());
    }
}

// Inserts turn values away by the threshold without the lock, and the
// search reads the threshold without it: with several threads inserting at
// once, each sees it only fall, and the set ends with the best values.
TEST_CASE(solution_set_concurrent_inserts) {
    constexpr int kThreads = 4;
    constexpr int kEach = 3000;
    SolutionSet<Tagged> set(40, 0.0);
    std::vector<std::thread> threads;
    std::vector<int> rises(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&set, &rises, t] {
            std::mt19937_64 random(static_cast<std::uint64_t>(t) + 1);
            std::vector<int> ids(kEach);
            for (int i = 0; i < kEach; ++i) ids[i] = i * kThreads + t;
            std::shuffle(ids.begin(), ids.end(), random);
            double last = set.current_threshold();
            for (int id : ids) {
                set.insert(Tagged{{id}}, -static_cast<double>(id % 997) - 1.0 / (id + 2));
                const double now = set.current_threshold();
                rises[t] += now > last;
                last = now;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    std::vector<double> all;
    for (int id = 0; id < kThreads * kEach; ++id) all.push_back(-static_cast<double>(id % 997) - 1.0 / (id + 2));
    std::sort(all.begin(), all.end());
    CHECK_EQ(rises, std::vector<int>(kThreads, 0));
    CHECK_BITS(set.current_threshold(), all[39]);
    std::vector<double> kept;
    for (const auto& [id, value] : contents(std::move(set))) kept.push_back(value);
    CHECK_EQ(kept, std::vector<double>(all.begin(), all.begin() + 40));
}

// The extraction sorts distinct rules by position; rules alike on every key,
// or a NaN value, send it to the stable sort. Either way the result is the
// stable sort of the heap's array, frequencies included.
TEST_CASE(rule_set_extraction_equals_the_stable_sort) {
    std::mt19937_64 random(17);
    for (int trial = 0; trial < 60; ++trial) {
        CONTEXT("trial " + std::to_string(trial));
        RuleSet set(trial % 3 == 0 ? 50 : 100000, 0.0);
        const int n = 20 + static_cast<int>(random() % 3000);
        for (int i = 0; i < n; ++i) {
            // Few distinct values and short antecedents: many ties to break.
            const double value = trial % 5 == 4 && random() % 50 == 0 ? kNaN : -static_cast<double>(random() % 7);
            Items antecedent(random() % 3);
            for (std::uint64_t& item : antecedent) item = random() % 4;
            Rule rule = make_rule(antecedent, random() % 5, random() % 2 == 0, value);
            rule.frequency_x = random() % 1000;  // tells apart rules alike on every key
            set.insert(std::move(rule));
        }
        std::vector<Rule> expected = set.heap_array();
        std::stable_sort(expected.begin(), expected.end(),
                         [](const Rule& a, const Rule& b) { return compare_rules(a, b) < 0; });
        const std::vector<Rule> actual = std::move(set).into_sorted();
        CHECK_EQ(actual.size(), expected.size());
        for (std::size_t i = 0; i < actual.size() && i < expected.size(); ++i) {
            CHECK(describe(actual[i]) == describe(expected[i]) && actual[i].frequency_x == expected[i].frequency_x);
        }
    }
}
