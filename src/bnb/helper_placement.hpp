#pragma once
// Where a team's helpers run: each moved, a few times at most, until it
// runs near the search's thread.
//
// A helper woken from the pool runs on whichever core the scheduler picks.
// On a machine that tells its scheduler which cores share a cache, that is
// mostly one near the waker; on one that does not (a VM whose virtual CPUs
// all claim one cache, as on this project's 15-core VM, where a random pair
// was far more often than not), a core of another core complex as likely
// as not, and every line handed over then takes a quarter of a microsecond
// or more each way (HelperSchedule). So where a helper's round trip is far
// and the search's thread may use other CPUs, the helper tries them, in an
// order drawn anew for each team (CPUs found far are not tried again, nor
// those where a helper already stays), and stays on the first that is
// near; after kMostPlacementMoves it stays where it is. A move and its
// round trips take tens of microseconds, against stints of hundreds.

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
    }

    // Given the round trip timed where the helper being placed runs now:
    // the CPU to move it to next, or nothing where it stays.
    std::optional<int> next_move(double round_trip_seconds) {
        if (round_trip_seconds < kNearRoundTrip || moves_ == kMostPlacementMoves) return std::nullopt;
        while (next_ < candidates_.size() && taken(candidates_[next_])) ++next_;
        if (next_ == candidates_.size()) return std::nullopt;
        ++moves_;
        return candidates_[next_++];
    }
    // The helper being placed stays on `cpu` (-1: not known); the next one
    // is placed afresh.
    void settled(int cpu) {
        if (cpu >= 0) taken_.push_back(cpu);
        moves_ = 0;
    }

private:
    bool taken(int cpu) const { return std::find(taken_.begin(), taken_.end(), cpu) != taken_.end(); }

    std::vector<int> candidates_;
    std::size_t next_ = 0;
    std::size_t moves_ = 0;
    std::vector<int> taken_;
};

}  // namespace tallowmere::bnb
