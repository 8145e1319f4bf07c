#pragma once
// What the branch-and-bound solvers drive. A problem minimises: lower values
// and bounds are better.
//
//   initial_nodes()        the roots, queued in list order
//   bound(node)            the best value the node's part of the space can
//                          still yield; must be the same every time it is asked
//   evaluate(node)         the node's own value, if it has one
//   branch(node, children) replaces `children` with the node's children
//
// Every operation takes the problem as const: a problem that keeps state
// across calls guards that state itself. `branch` fills a caller-owned vector
// so that the solver can reuse one buffer for the whole search.
//
// Optionally, `pruning_threshold()` reports a threshold of the problem's own:
// a value such that no node whose bound is above it can still change the
// result. The solution set sees one value per evaluated node; a problem that
// finds several solutions per node (or finds them outside `evaluate`) can
// know a tighter one. The solver prunes against the lower of the two. It may
// only fall during a search.

#include <concepts>
#include <optional>
#include <utility>
#include <vector>

#include "util/joinable_pieces.hpp"

namespace tallowmere::bnb {

template <class P>
concept SearchProblem =
    std::movable<typename P::Node> && std::copy_constructible<typename P::Node> &&
    requires(const P& problem, const typename P::Node& node, std::vector<typename P::Node>& children) {
        { problem.initial_nodes() } -> std::same_as<std::vector<typename P::Node>>;
        { problem.bound(node) } -> std::same_as<double>;
        { problem.evaluate(node) } -> std::same_as<std::optional<double>>;
        { problem.branch(node, children) } -> std::same_as<void>;
    };

template <class P>
concept ReportsPruningThreshold = requires(const P& problem) {
    { problem.pruning_threshold() } -> std::same_as<double>;
};

// A problem whose expansion of a node splits into a pure part, which helper
// threads may compute ahead of time, and a part that depends on the order
// of the search:
//
//   prepare_expansion(node, e)   the search's thread: copies into `e` what
//                                the pure part needs of the problem's
//                                changing state (that part never changes
//                                once the node exists)
//   expand(node, e, threshold)   any thread, concurrently: the pure part.
//                                It may leave out the children whose bound
//                                is above `threshold` (a NaN: none), a
//                                threshold the search has had: thresholds
//                                only fall, so it would never queue them
//   evaluate_expanded(node, e)   the search's thread: evaluate(node)
//   branch_expanded(node, e, c)  the search's thread: branch(node, c), each
//                                child with its bound
//
// The four in that order must give exactly what evaluate, branch and bound
// give (bar the children left out), so that a search's results cannot
// depend on who expanded a node.
//
// Optionally, `expand(node, e, threshold, pieces)` takes a JoinablePieces
// (or null): a costly expansion may then run parts of its work as pieces
// that threads with nothing else to do join, and must give the same `e`.
template <class P>
concept ExpandableProblem = SearchProblem<P> && std::default_initializable<typename P::Expansion> &&
                            std::swappable<typename P::Expansion> && std::equality_comparable<typename P::Node> &&
                            requires(const P& problem, const typename P::Node& node, typename P::Expansion& expansion,
                                     double threshold, std::vector<std::pair<typename P::Node, double>>& children) {
                                { problem.prepare_expansion(node, expansion) } -> std::same_as<void>;
                                { problem.expand(node, expansion, threshold) } -> std::same_as<void>;
                                { problem.evaluate_expanded(node, expansion) } -> std::same_as<std::optional<double>>;
                                { problem.branch_expanded(node, expansion, children) } -> std::same_as<void>;
                            };

template <class P>
concept SharesExpansions =
    ExpandableProblem<P> && requires(const P& problem, const typename P::Node& node, typename P::Expansion& expansion,
                                     double threshold, JoinablePieces* pieces) {
        { problem.expand(node, expansion, threshold, pieces) } -> std::same_as<void>;
    };

// Expands `node` into `expansion`, sharing the work through `pieces` where
// the problem can.
template <ExpandableProblem P>
void expand_node(const P& problem, const typename P::Node& node, typename P::Expansion& expansion, double threshold,
                 [[maybe_unused]] JoinablePieces* pieces) {
    if constexpr (SharesExpansions<P>) {
        problem.expand(node, expansion, threshold, pieces);
    } else {
        problem.expand(node, expansion, threshold);
    }
}

}  // namespace tallowmere::bnb
