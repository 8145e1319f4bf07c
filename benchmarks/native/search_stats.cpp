// Runs a rule search (the exact one with --exact 1) on FIMI rows read from
// standard input and prints the solver's counters as one JSON line: how many
// nodes were expanded and queued, how large the open queue grew and how many
// bytes it took, the most helper threads it had at once, and the search's
// wall and processor seconds (the processor time is the steadier figure on a
// busy machine). With --repeat N the search runs N times in this process,
// as a program calling it repeatedly would (the helpers' pool made once),
// and the seconds are the least and the median of the N runs. With
// --speculate 1 helpers expand nodes from the first one on, whatever the
// nodes cost. --piece_words N sets the work of a shared piece of a costly
// count (in streamed words; a huge value shares nothing).
//
//   search_stats [--threads N] [--exact 0|1] [--repeat N] [--speculate 0|1] [--piece_words N]
//                [--q N] [--l_max N] [--t_type N] [--measure_type N]
//                [--m_threshold X] [--min_fr N] < rows.dat

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "lib/core.hpp"
#include "lib/search_driver.hpp"
#include "tool_input.hpp"

using namespace tallowmere;

int main(int argc, char** argv) {
    RuleSearchOptions options;
    std::size_t threads = 1;
    bool exact = false;
    std::size_t repeat = 1;
    bool speculate = false;
    std::uint64_t piece_words = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        const char* value = argv[i + 1];
        if (bench::read_search_flag(flag, value, options)) continue;
        if (flag == "--threads") {
            threads = std::strtoull(value, nullptr, 10);
        } else if (flag == "--repeat") {
            repeat = std::max<std::size_t>(1, std::strtoull(value, nullptr, 10));
        } else if (flag == "--speculate") {
            speculate = std::strtoull(value, nullptr, 10) != 0;
        } else if (flag == "--piece_words") {
            piece_words = std::strtoull(value, nullptr, 10);
        } else if (flag == "--exact") {
            exact = std::strtoull(value, nullptr, 10) != 0;
        } else {
            std::cerr << "unknown flag " << flag << "\n";
            return 2;
        }
    }

    Transactions rows = bench::read_fimi_rows(std::cin, options);
    const std::uint64_t n_rows = rows.n_rows();

    bnb::SearchStats stats;
    const auto cpu_now = [] {
        timespec now{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
        return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
    };
    std::vector<double> times;
    double cpu_seconds = 0;
    std::vector<Rule> rules;
    for (std::size_t round = 0; round < repeat; ++round) {
        // The rows are consumed: every round but the last gets a copy.
        Transactions copy = round + 1 == repeat ? std::move(rows) : rows;
        const double cpu_start = cpu_now();
        const auto start = std::chrono::steady_clock::now();
        CallLimits limits;
        limits.threads = threads;
        SearchTuning tuning;
        tuning.speculate_from_start = speculate;
        tuning.piece_words = piece_words;
        rules = exact ? find_rules_exact_tuned(std::move(copy), options, limits, tuning, &stats)
                      : find_rules_tuned(std::move(copy), options, limits, tuning, &stats);
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        cpu_seconds = cpu_now() - cpu_start;
    }
    std::sort(times.begin(), times.end());
    const double seconds = times.front();
    const double median = times[times.size() / 2];
    std::cout << "{\"rows\": " << n_rows << ", \"rules\": " << rules.size() << ", \"seconds\": " << seconds
              << ", \"median_seconds\": " << median << ", \"cpu_seconds\": " << cpu_seconds
              << ", \"nodes_expanded\": " << stats.nodes_expanded << ", \"nodes_queued\": " << stats.nodes_queued
              << ", \"peak_queue\": " << stats.peak_queue_size << ", \"peak_queue_bytes\": " << stats.peak_queue_bytes
              << ", \"peak_helpers\": " << stats.peak_helpers << "}\n";
    return 0;
}
