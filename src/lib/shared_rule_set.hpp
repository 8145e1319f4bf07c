#pragma once
// The rule set as a search shares it: behind a mutual-exclusion lock, taken
// around each update, with the set's threshold and size also kept in
// atomics, stored under the lock, so that the search's thread and progress
// reports read them without it. The threshold only ever falls, so a rule
// above even a stale one cannot enter and is turned away before locking.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <utility>

#include "lib/rule_set.hpp"
#include "util/guarded.hpp"

namespace tallowmere {

class SharedRuleSet {
public:
    SharedRuleSet(std::uint64_t max_k, double initial_threshold)
        : set_(max_k, initial_threshold), threshold_(initial_threshold) {}

    // No rule above this can enter; ties are for the set to decide.
    double threshold() const { return threshold_.load(std::memory_order_acquire); }
    std::uint64_t size() const { return size_.load(std::memory_order_relaxed); }

    // The highest value at which a rule that is nobody's generalisation (a
    // rule of an itemset of l_max items) can still change a search: it can
    // only enter this set or make its node's value one the solution set
    // keeps, and a value above both thresholds as they were (they only
    // fall; `search_threshold` is one the search has had) does neither.
    // +inf, leaving every rule in, when either is NaN.
    double matters_up_to(double search_threshold) const {
        const double kept = threshold();
        if (search_threshold != search_threshold || kept != kept) return std::numeric_limits<double>::infinity();
        return std::max(search_threshold, kept);
    }

    // Runs `f(set)` under the lock, then stores the set's threshold and size.
    template <class F>
    void update(F&& f) {
        set_.with_exclusive([&](RuleSet& set) {
            std::forward<F>(f)(set);
            threshold_.store(set.current_threshold(), std::memory_order_release);
            size_.store(set.size(), std::memory_order_relaxed);
        });
    }

    template <class F>
    decltype(auto) with_shared(F&& f) const {
        return set_.with_shared(std::forward<F>(f));
    }

    // The set itself; only for the sole owner once the search is done.
    RuleSet into_inner() && { return std::move(set_).into_inner(); }

private:
    Guarded<RuleSet> set_;
    std::atomic<double> threshold_;
    std::atomic<std::uint64_t> size_{0};
};

}  // namespace tallowmere
