#pragma once
// Where a team's first helper runs: moved, a few times at most, until it
// runs near the search's thread.
//
// A helper woken from the pool runs on whichever core the scheduler picks.
// On a machine that tells its scheduler which cores share a cache, that is
// mostly one near the waker; on one that does not (a VM whose virtual CPUs
// all claim one cache, as on this project's 15-core VM, where a random pair
// was far more often than not), a core of another core complex as likely
// as not, and every line handed over then takes a quarter of a microsecond
// or more each way (HelperSchedule). So where the first round trip timed is
// far and the search's thread may use other CPUs, the helper tries them, in
// an order drawn anew for each team, and stays on the first that is near;
// after kMostPlacementMoves it stays where it is. A move and its round
// trips take tens of microseconds, against stints of hundreds.

#include <algorithm>
#include <cstddef>
#include <optional>
#include <random>
#include <vector>

#include "bnb/helper_schedule.hpp"
#include "util/cpu_placement.hpp"

namespace tallowmere::bnb {

inline constexpr std::size_t kMostPlacementMoves = 4;

class HelperPlacement {
public:
    // For a new team, from the search's thread.
    HelperPlacement() {
        const int here = current_cpu();
        for (int cpu : allowed_cpus()) {
            if (cpu != here) candidates_.push_back(cpu);
        }
        thread_local std::minstd_rand draw(std::random_device{}());
        std::shuffle(candidates_.begin(), candidates_.end(), draw);
        if (candidates_.size() > kMostPlacementMoves) candidates_.resize(kMostPlacementMoves);
    }

    // Given the round trip timed where the first helper runs now: the CPU
    // to move it to next, or nothing where it stays.
    std::optional<int> next_move(double round_trip_seconds) {
        if (round_trip_seconds < kNearRoundTrip || tried_ == candidates_.size()) return std::nullopt;
        return candidates_[tried_++];
    }

private:
    std::vector<int> candidates_;
    std::size_t tried_ = 0;
};

}  // namespace tallowmere::bnb
