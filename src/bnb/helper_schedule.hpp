#pragma once
// When a best-first search calls helper threads in to expand nodes ahead of
// it, how many, and when it lets them go: decided window by window from the
// expansions the search's own thread times.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>

namespace tallowmere::bnb {

// Helpers pay for themselves only when expanding a node takes a while: the
// search's thread guesses, hands nodes over and takes results back, about a
// microsecond's work per node. The search counts nodes in windows of
// kExpansionProbeNodes; without helpers it times its own expansions (one in
// kTimedEvery, as reading the clock costs a sizeable part of a cheap one)
// and calls helpers in once a window's mean passes kSpeculationWorthSeconds.
//
// Many searches expand their largest nodes first and turn cheap for good, so
// after kFirstHelperWindows windows with helpers the search's thread times
// one window alone again (expansions timed while helpers work would look
// costlier than they are, as each reads what another core prepared); the
// helpers sit idle meanwhile, joining only the pieces of costly expansions,
// and go back to the pool unless that window calls them in again or costly
// expansions keep coming (kCheapForLong). Helpers called back at once stay
// four times as many windows as the time before, which keeps the time
// measured alone small against a search that stays costly; helpers called
// back later, after a window that happened to be costly, stay
// kFirstHelperWindows again.
//
// A window ends early once its expansions are plainly costly: kClearlyWorth
// nodes timed at a mean of kClearlyWorthSeconds or more (each such node has
// the next one timed as well). A search whose first nodes take tens or
// hundreds of microseconds each (the roots of a search over many rows count
// their children over all of them) would otherwise expand a whole window
// alone, tens of milliseconds that helpers could have shared.
//
// A search can feed only so many helpers: its own thread still evaluates,
// queues and pops every node in order, so with h helpers a node takes at
// least that serial part S, and the expansions E keep h helpers busy only
// while h <= E / S. Windows expanded alone time both (the serial part from
// the end of one expansion to the start of the next), and a search borrows
// ceil(E / S) helpers, never more than it keeps guesses open, counted again
// whenever it times a window alone: the rest stay in the pool for other
// calls rather than spin beside a search that has nothing for them.
//
// Where helpers are judged (kJudgedHelpers), what finally counts is the
// wall time per node. The window timed alone after a stint of helper
// windows is compared with the stint's last window (the nearest, as nodes
// tend to cost less as a search goes on): where the helpers did not make
// nodes come faster (expansions too cheap for the hand-over, which costs
// the search's thread too), they rest kFirstHelperWindows windows alone, four
// times as many after each further stint that did not pay, however costly
// the expansions look. Such a stint also sends the next back to one helper;
// one that paid lets the next have twice as many as it had. The first
// window's expansions are the search's roots, over all its rows, which say
// little about how many helpers the nodes after them keep busy: called in
// by them, seven helpers made the low-level mushroom search with eight
// threads 0.65 to 0.9 times as fast as one thread.
inline constexpr std::uint64_t kExpansionProbeNodes = 256;
inline constexpr std::uint64_t kTimedEvery = 8;
inline constexpr double kSpeculationWorthSeconds = 1e-6;
inline constexpr std::uint64_t kFirstHelperWindows = 4;
inline constexpr std::uint64_t kClearlyWorth = 4;
inline constexpr double kClearlyWorthSeconds = 10 * kSpeculationWorthSeconds;

// Helpers that no longer pay for guessing stay with the search, idle, while
// costly expansions still come: the search's thread shares those in pieces
// with them, as it does with helpers at work. (In the low-level connect
// search, windows whose typical expansion takes 0.2 us held 800 expansions
// of 10 us or more, a sixth of the search's time, which the search's thread
// expanded alone once its helpers had gone back to the pool.) They go back
// once kCheapForLong windows in a row held no expansion of
// kClearlyWorthSeconds or more: a search that turns cheap for good keeps no
// idle cores from other calls.
inline constexpr std::uint64_t kCheapForLong = 4;

// Where the search's thread and its helpers run decides what a node handed
// over costs: each line that crosses takes about half the round trip of one
// between the two cores, which Speculation::place_helpers() times for each
// helper once a team is up (the least of 16 trips), after moving the helper
// nearer where it can (HelperPlacement). On a 15-core VM, pairs of virtual
// CPUs in one core complex measured 45 to 125 ns, pairs in two 500 to 570
// ns, and helpers that paid in the first lost in the second (with two
// threads, the low-level chess search ran 1.29 times as fast as one thread
// when near, 0.68 times when far). Once a placement is timed, it replaces
// the policy's own measures: helpers are called in where the typical
// expansion timed alone takes kCallInRoundTrips round trips (at four,
// mushroom's windows of 1.3 to 2 us called in a helper 320 ns away, and the
// search ran a third slower than alone) and kept while it takes
// kKeepRoundTrips (kNearKeepRoundTrips on near cores: the low-level chess
// search, whose typical expansion takes 0.2 to 0.6 us, ran 1.10 times as
// fast as one thread kept at two round trips and 1.18 times kept at one;
// never below kLeastKeepSeconds, where a helper would stay beside nodes
// that cost next to nothing); below that, they only join the pieces of
// costly expansions.
//
// Where the two cores are near (under kNearRoundTrip), a stint judged by
// wall time counts as paid unless it was kNearJudgingTolerance times as slow
// per node as the window timed alone after it: two windows differ by more
// than a helper gains on near cores, and the judgement is there for helpers
// that plainly lose (on a core that another program keeps busy, or on a
// host that moves its virtual CPUs apart).
//
// A round trip timed at over kLongestRoundTrip counts as that long: two
// processors' cores take well under it, and a longer one is the scheduler's
// (a woken helper run on its waker's core until the two are moved apart,
// which a search run first in a process meets), which passes.
//
// A shared piece holds at least its default work times the round trip over
// kPieceRoundTrip, as its joiner reads rows and writes results that cross
// cores, and the owner waits for its last piece: with far cores, pieces of
// 4,096 words made the low-level accidents search 0.98 times as fast as one
// thread and pieces of 65,536 words 1.11 times, while near cores did best
// with 4,096 to 16,384.
inline constexpr double kCallInRoundTrips = 8.0;
inline constexpr double kKeepRoundTrips = 4.0;
inline constexpr double kNearKeepRoundTrips = 1.0;
inline constexpr double kLeastKeepSeconds = 0.1e-6;
inline constexpr double kNearRoundTrip = 250e-9;
inline constexpr double kNearJudgingTolerance = 1.25;
inline constexpr double kPieceRoundTrip = 40e-9;
inline constexpr double kLongestRoundTrip = 1e-6;

// How a search's helpers are called in, kept and judged.
struct HelperPolicy {
    // The typical expansion (timed alone) that calls helpers in, and the one
    // that keeps them at work after a stint.
    double call_in_seconds;
    double keep_seconds;
    // A stint whose helpers did not make nodes come faster than the window
    // timed alone after it sends them to rest where that window's
    // expansions take less than this (infinity: always; 0: never).
    double judged_below_seconds;
    // The most windows of a stint between two windows timed alone.
    std::uint64_t longest_stint;
    // What the expansions of each helper beyond the first must take (0: no
    // such limit).
    double seconds_per_extra_helper;
    // Whether a stint starts with one helper and may have at most twice the
    // helpers of the stint before it (once that one paid, where stints are
    // judged): the first windows' expansions are a search's roots, over all
    // its rows, which say little about how many helpers the nodes after them
    // keep busy.
    bool ramps_up;
};

// Helpers judged by wall time, as above. Every helper also costs the
// search's thread (more guesses in flight, lines that more cores take back
// and forth), so one beyond the first needs expansions of 5 us (with three
// helpers the low-level chess search ran a fifth slower than with one).
inline constexpr HelperPolicy kJudgedHelpers{kSpeculationWorthSeconds,
                                             kSpeculationWorthSeconds,
                                             std::numeric_limits<double>::infinity(),
                                             ~std::uint64_t{0},
                                             5e-6,
                                             true};

// Judging stints by wall time needs a search whose helpers may well not pay:
// one window timed alone says little against another on a shared machine
// (neighbouring windows differ by half, and a window holds anything from
// none to dozens of a search's costly nodes), a stint's first windows pay
// for the helpers' start (their caches, their buffers), and each stint cut
// short pays for that again. Where helpers take over the expansions and
// share the costly ones in pieces, they pay wherever expansions are not
// trivial: kept helpers are called in once expansions take half a
// microsecond and kept while the expansions timed alone after each stint (of
// at most 16 windows) take half of that, expansions timed alone varying from
// window to window; wall times are not compared, but for the cheap
// expansions of the low-level problem below.
//
// The exact problem (an expansion values all of a node's rules and its
// children, and comes over in a few adjacent lines) keeps as many helpers
// as its expansions feed from the start (kKeptHelpers). The low-level
// problem keeps admission on the search's thread, so every helper also
// costs that thread, and its helpers come one at a time
// (kKeptHelpersOneByOne): a stint has at most twice the helpers of the
// stint before, and one beyond the first needs expansions of 5 us. Where
// its expansions timed alone take under 2 us, its stints are judged after
// all: there the search's thread does nearly as much per node as a helper,
// and what decides whether helpers pay is how fast the cores hand lines to
// each other, which a VM's host can change from one minute to the next (the
// low-level chess search with two threads ran 1.25 times as fast as one
// thread, then, minutes later, 0.84 times, while two searches side by side
// still ran as fast as one alone). Windows of such nodes are alike, so one
// window timed alone says enough.
inline constexpr HelperPolicy kKeptHelpers{0.5e-6, 0.25e-6, 0.0, 16, 0.0, false};
inline constexpr HelperPolicy kKeptHelpersOneByOne{0.5e-6, 0.25e-6, 2e-6, 16, 5e-6, true};

// A problem names its policy with `static constexpr bnb::HelperPolicy
// kHelperPolicy`; helpers are judged by wall time otherwise.
template <class P>
inline constexpr HelperPolicy kHelperPolicy = [] {
    if constexpr (requires { P::kHelperPolicy; }) {
        return P::kHelperPolicy;
    } else {
        return kJudgedHelpers;
    }
}();

// When helpers should work, and how many: decided window by window.
class HelperSchedule {
public:
    explicit HelperSchedule(const HelperPolicy& policy = kJudgedHelpers) : policy_(policy) {}

    // A node the search's thread expands alone (or takes from idle
    // helpers).
    template <class F>
    void expand_alone(F&& expand) {
        if (serial_open_) {
            serial_.add(std::chrono::duration<double>(Clock::now() - serial_from_).count());
            serial_open_ = false;
        }
        // After a costly expansion the next is timed too: the clock costs
        // nothing beside it, and the window can end a few nodes in.
        if (nodes_++ % kTimedEvery != 0 && !last_costly_) {
            expand();
            return;
        }
        const Clock::time_point start = Clock::now();
        expand();
        serial_from_ = Clock::now();
        serial_open_ = true;
        const double lap = std::chrono::duration<double>(serial_from_ - start).count();
        expansions_.add(lap);
        last_costly_ = lap >= kClearlyWorthSeconds;
    }
    // A node expanded with helpers at work.
    void helped() {
        ++nodes_;
        serial_open_ = false;
    }

    // At the end of a window expanded alone: whether to call helpers in
    // (again, if they sit idle); nothing while the window runs.
    std::optional<bool> call_in() {
        if (expansions_.count < 2) return std::nullopt;
        const double expansion = expansions_.typical_mean();
        const bool clearly_worth =
            expansions_.count >= kClearlyWorth && serial_.count >= 2 && expansion >= kClearlyWorthSeconds;
        if (nodes_ < kExpansionProbeNodes && !clearly_worth) return std::nullopt;
        bool worth = expansion >= worth_seconds(just_timed_alone_);
        if (just_timed_alone_) {
            bool paid = true;
            if (expansion < policy_.judged_below_seconds) {
                // This window also takes the guesses the helpers finished
                // last, which favours it: helpers that lose even so did not
                // pay.
                paid = last_helped_ < window_seconds() / static_cast<double>(nodes_) * judging_tolerance();
                if (paid) {
                    rest_windows_ = kFirstHelperWindows;
                } else {
                    resting_windows_ = rest_windows_;
                    rest_windows_ *= 4;
                }
            }
            stint_cap_ = !paid ? 1 : helpers_ >= kAny / 2 ? kAny : 2 * helpers_;
        }
        if (resting_windows_ > 0) {
            --resting_windows_;
            worth = false;
        }
        if (worth) {
            const double serial = serial_.count < 2 ? 0.0 : serial_.typical_mean();
            helpers_ = serial > 0.0 ? static_cast<std::size_t>(std::ceil(std::min(expansion / serial, 1e6))) : kAny;
            if (policy_.seconds_per_extra_helper > 0.0) {
                helpers_ =
                    std::min(helpers_,
                             1 + static_cast<std::size_t>(std::min(expansion / policy_.seconds_per_extra_helper, 1e6)));
            }
            if (policy_.ramps_up) helpers_ = std::min(helpers_, stint_cap_);
        }
        cheap_windows_ = worth || expansions_.costly > 0 ? 0 : cheap_windows_ + 1;
        if (worth) calling_expansion_ = expansion;
        next_window();
        if (worth && !just_timed_alone_) stay_windows_ = kFirstHelperWindows;
        just_timed_alone_ = false;
        return worth;
    }
    // At the end of a window with helpers: whether to time the next one
    // alone.
    bool time_alone() {
        if (nodes_ < kExpansionProbeNodes) return false;
        last_helped_ = window_seconds() / static_cast<double>(nodes_);
        next_window();
        if (++helper_windows_ < stay_windows_) return false;
        helper_windows_ = 0;
        stay_windows_ = std::min(stay_windows_ * 4, policy_.longest_stint);
        just_timed_alone_ = true;
        return true;
    }
    // The round trip a team's helpers timed with the search's thread (the
    // mean of those that take guesses). Returns whether the helpers are
    // still worth their guesses: the window
    // that called them in may have been judged against an earlier placement,
    // or none, and on far cores a window timed alone decides afresh (the
    // first window's expansions are a search's roots, costly as no node
    // after them). If not, the search lets them only join pieces and ends
    // this stint (end_stint()).
    bool placed(double round_trip_seconds) {
        round_trip_ = std::min(round_trip_seconds, kLongestRoundTrip);
        return placed_near() && calling_expansion_ >= worth_seconds(false);
    }
    // The window under way becomes one timed alone, which decides at its end
    // whether helpers take guesses again.
    void end_stint() {
        next_window();
        helper_windows_ = 0;
        just_timed_alone_ = false;
    }
    // How much more work than its default a shared piece should hold for
    // the placement last timed (1 before any).
    double piece_scale() const { return std::max(1.0, round_trip_ / kPieceRoundTrip); }

    // How many helpers the last window that called them in can keep busy;
    // without a measurement, any number.
    std::size_t helpers() const { return helpers_; }
    // Whether the windows last decided by call_in() have been cheap for a
    // while: not worth helpers, nor holding costly expansions (which idle
    // helpers share in pieces).
    bool cheap_for_long() const { return cheap_windows_ >= kCheapForLong; }

    static constexpr std::size_t kAny = static_cast<std::size_t>(-1);

private:
    using Clock = std::chrono::steady_clock;

    // Timed durations of one window.
    struct Laps {
        std::uint64_t count = 0;
        double seconds = 0.0;
        double longest = 0.0;
        // Laps of kClearlyWorthSeconds or more.
        std::uint64_t costly = 0;
        void add(double lap) {
            seconds += lap;
            longest = std::max(longest, lap);
            ++count;
            costly += lap >= kClearlyWorthSeconds;
        }
        // The mean without the longest lap: a thread interrupted or
        // descheduled while it was timed makes one look tens of
        // microseconds long, which alone would call helpers in for a
        // search whose expansions are cheap, or keep them from one whose
        // own work is cheap. Needs two laps.
        double typical_mean() const { return (seconds - longest) / static_cast<double>(count - 1); }
    };

    // The least typical expansion that calls helpers in (or, after a stint,
    // keeps them): by the round trip last timed, or by the policy before any.
    double worth_seconds(bool keeping) const {
        if (round_trip_ > 0.0) {
            if (!keeping) return kCallInRoundTrips * round_trip_;
            if (placed_near()) return std::max(kNearKeepRoundTrips * round_trip_, kLeastKeepSeconds);
            return kKeepRoundTrips * round_trip_;
        }
        return keeping ? policy_.keep_seconds : policy_.call_in_seconds;
    }
    bool placed_near() const { return round_trip_ > 0.0 && round_trip_ < kNearRoundTrip; }
    // How much slower per node than the window timed alone after it a stint
    // may have been and still count as paid.
    double judging_tolerance() const { return placed_near() ? kNearJudgingTolerance : 1.0; }

    void next_window() {
        nodes_ = 0;
        expansions_ = {};
        serial_ = {};
        serial_open_ = false;
        window_from_ = Clock::now();
    }
    double window_seconds() const { return std::chrono::duration<double>(Clock::now() - window_from_).count(); }

    std::uint64_t nodes_ = 0;
    Laps expansions_;
    Laps serial_;
    // The end of the last timed expansion, while the next has not started.
    Clock::time_point serial_from_{};
    bool serial_open_ = false;
    bool last_costly_ = false;
    std::uint64_t cheap_windows_ = 0;
    std::size_t helpers_ = kAny;
    // Helpers that ramp up: the most the next stint may have. A stint starts
    // with one and doubles after each that paid.
    std::size_t stint_cap_ = 1;
    std::uint64_t helper_windows_ = 0;
    std::uint64_t stay_windows_ = kFirstHelperWindows;
    bool just_timed_alone_ = false;
    Clock::time_point window_from_ = Clock::now();
    // Seconds per node in the last window with helpers.
    double last_helped_ = 0.0;
    // Alone windows left before helpers may be called in again, and how
    // many the next stint that does not pay earns.
    std::uint64_t resting_windows_ = 0;
    std::uint64_t rest_windows_ = kFirstHelperWindows;
    // The typical expansion of the last window that called helpers in, and
    // the round trip last timed between the search's thread and a team's
    // helpers (0: none yet).
    double calling_expansion_ = 0.0;
    double round_trip_ = 0.0;
    HelperPolicy policy_;
};

}  // namespace tallowmere::bnb
