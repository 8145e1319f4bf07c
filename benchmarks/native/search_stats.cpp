// Runs one rule search (the exact one with --exact 1) on FIMI rows read from
// standard input and prints the solver's counters as one JSON line: how many
// nodes were expanded and queued, how large the open queue grew and how many
// bytes it took, the most helper threads it had at once, and the search's
// wall and processor seconds (the processor time is the steadier figure on a
// busy machine).
//
//   search_stats [--threads N] [--exact 0|1] [--q N] [--l_max N] [--t_type N]
//                [--measure_type N] [--m_threshold X] [--min_fr N] < rows.dat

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
#include "tool_input.hpp"

using namespace tallowmere;

int main(int argc, char** argv) {
    RuleSearchOptions options;
    std::size_t threads = 1;
    bool exact = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        const char* value = argv[i + 1];
        if (bench::read_search_flag(flag, value, options)) continue;
        if (flag == "--threads") {
            threads = std::strtoull(value, nullptr, 10);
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
    const double cpu_start = cpu_now();
    const auto start = std::chrono::steady_clock::now();
    CallLimits limits;
    limits.threads = threads;
    const std::vector<Rule> rules = exact ? find_rules_exact(std::move(rows), options, limits, &stats)
                                          : find_rules(std::move(rows), options, limits, &stats);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu_seconds = cpu_now() - cpu_start;

    std::cout << "{\"rows\": " << n_rows << ", \"rules\": " << rules.size() << ", \"seconds\": " << seconds
              << ", \"cpu_seconds\": " << cpu_seconds << ", \"nodes_expanded\": " << stats.nodes_expanded
              << ", \"nodes_queued\": " << stats.nodes_queued << ", \"peak_queue\": " << stats.peak_queue_size
              << ", \"peak_queue_bytes\": " << stats.peak_queue_bytes << ", \"peak_helpers\": " << stats.peak_helpers
              << "}\n";
    return 0;
}
