// Runs the low-level and the exact rule search on FIMI rows read from
// standard input and prints one JSON line per search: wall time, nodes
// expanded and queued, peak queue, rules, and for the exact search how many
// of its rules the low-level search also returned.
//
//   compare_searches [--q N] [--l_max N] [--t_type N] [--measure_type N]
//                    [--m_threshold X] [--min_fr N] [--search low|exact|both]
//                    [--print N] [--check] < rows.dat
//
// With --print N, the first N rules of each search follow its line, one
// JSON line each.
//
// With --check, the exact search's rules are compared with an exhaustive
// enumeration under the same admission rule instead (slow: every itemset up
// to l_max items is scored), and one JSON line tells whether they agree.

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "exhaustive_rules.hpp"
#include "lib/core.hpp"
#include "tool_input.hpp"

using namespace tallowmere;

namespace {

struct Run {
    std::vector<Rule> rules;
    bnb::SearchStats stats;
    double seconds = 0.0;
};

template <class Search>
Run timed(Search&& search) {
    Run run;
    const auto start = std::chrono::steady_clock::now();
    run.rules = search(&run.stats);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return run;
}

using RuleKey = std::tuple<std::vector<std::uint64_t>, std::uint64_t, bool>;

RuleKey key_of(const Rule& rule) { return {rule.antecedent, rule.consequent, rule.is_negative}; }

void print_run(const char* name, const Run& run, std::uint64_t rows, const std::string& extra = "") {
    std::cout << "{\"search\": \"" << name << "\", \"rows\": " << rows << ", \"rules\": " << run.rules.size()
              << ", \"seconds\": " << run.seconds << ", \"nodes_expanded\": " << run.stats.nodes_expanded
              << ", \"nodes_queued\": " << run.stats.nodes_queued << ", \"peak_queue\": " << run.stats.peak_queue_size
              << extra << "}\n";
}

void print_rules(const std::vector<Rule>& rules, std::uint64_t count) {
    for (std::size_t i = 0; i < rules.size() && i < count; ++i) {
        const Rule& rule = rules[i];
        std::cout << "  {\"rank\": " << i + 1 << ", \"antecedent\": [";
        for (std::size_t j = 0; j < rule.antecedent.size(); ++j) std::cout << (j ? ", " : "") << rule.antecedent[j];
        std::cout.precision(17);
        std::cout << "], \"consequent\": " << rule.consequent
                  << ", \"is_negative\": " << (rule.is_negative ? "true" : "false")
                  << ", \"measure_value\": " << rule.measure_value << "}\n";
        std::cout.precision(6);
    }
}

bool same_rule(const Rule& a, const Rule& b) {
    return a.antecedent == b.antecedent && a.consequent == b.consequent && a.is_negative == b.is_negative &&
           a.frequency_x == b.frequency_x && a.frequency_xa == b.frequency_xa && a.frequency_a == b.frequency_a &&
           std::bit_cast<std::uint64_t>(a.measure_value) == std::bit_cast<std::uint64_t>(b.measure_value);
}

}  // namespace

int main(int argc, char** argv) {
    RuleSearchOptions options;
    std::string search = "both";
    bool check = false;
    std::uint64_t print = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        if (flag == "--check") {
            check = true;
            continue;
        }
        if (i + 1 >= argc) {
            std::cerr << "flag " << flag << " needs a value\n";
            return 2;
        }
        const char* value = argv[++i];
        if (bench::read_search_flag(flag, value, options)) continue;
        if (flag == "--search") {
            search = value;
        } else if (flag == "--print") {
            print = std::strtoull(value, nullptr, 10);
        } else {
            std::cerr << "unknown flag " << flag << "\n";
            return 2;
        }
    }

    Transactions rows = bench::read_fimi_rows(std::cin, options);
    const std::uint64_t n_rows = rows.n_rows();

    if (check) {
        Transactions copy = rows;
        const Run exact =
            timed([&](bnb::SearchStats* stats) { return find_rules_exact(std::move(copy), options, {}, stats); });
        const auto start = std::chrono::steady_clock::now();
        const std::vector<Rule> expected = exhaustive_rules(rows, options);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const bool equal = exact.rules.size() == expected.size() &&
                           std::equal(exact.rules.begin(), exact.rules.end(), expected.begin(), same_rule);
        std::size_t first_difference = 0;
        while (first_difference < std::min(exact.rules.size(), expected.size()) &&
               same_rule(exact.rules[first_difference], expected[first_difference]))
            ++first_difference;
        std::cout << "{\"rows\": " << n_rows << ", \"equal\": " << (equal ? "true" : "false")
                  << ", \"rules\": " << exact.rules.size() << ", \"expected\": " << expected.size()
                  << ", \"first_difference\": " << first_difference << ", \"exact_seconds\": " << exact.seconds
                  << ", \"exhaustive_seconds\": " << seconds << "}\n";
        return equal ? 0 : 1;
    }

    std::set<RuleKey> low_keys;
    if (search == "low" || search == "both") {
        Transactions copy = search == "both" ? rows : std::move(rows);
        const Run low = timed([&](bnb::SearchStats* stats) { return find_rules(std::move(copy), options, {}, stats); });
        for (const Rule& rule : low.rules) low_keys.insert(key_of(rule));
        print_run("low", low, n_rows);
        print_rules(low.rules, print);
    }
    if (search == "exact" || search == "both") {
        const Run exact =
            timed([&](bnb::SearchStats* stats) { return find_rules_exact(std::move(rows), options, {}, stats); });
        std::string extra;
        if (search == "both") {
            std::size_t shared = 0;
            for (const Rule& rule : exact.rules) shared += low_keys.count(key_of(rule));
            extra = ", \"shared_with_low\": " + std::to_string(shared);
        }
        print_run("exact", exact, n_rows, extra);
        print_rules(exact.rules, print);
    }
    return 0;
}
