#pragma once
// Switches between exact ways of computing the same thing. The search picks
// the cheaper way by itself; tests force each way to prove that they agree.

#include <cstdint>

#include "lib/bit_ops.hpp"

namespace tallowmere {

// How the supports of a node's children are counted: one count against
// each candidate item's column, or co-occurrences over the node's own rows.
enum class ChildCounting { cheapest, by_columns, by_rows };

// How each item's column is stored: by its support (a bitmap when dense
// enough, a list of row ids otherwise), or forced. `alternating` gives
// neighbouring items different forms, so that a node mixes both.
enum class ColumnForms { by_support, bitmaps, row_lists, alternating };

// How two lists of row ids are intersected: a merge of both, or galloping
// through the longer one for each row of the shorter.
enum class ListIntersection { cheapest, merge, gallop };

// Whether an intersection that comes out as a sparse bitmap is turned into
// a list of row ids.
enum class SparseBitmaps { cheapest, keep, to_list };

// The operations between row sets (lib/row_sets.hpp).
struct RowSetTuning {
    ListIntersection list_intersection = ListIntersection::cheapest;
    SparseBitmaps sparse_bitmaps = SparseBitmaps::cheapest;
};

// Width of the ids that queued nodes carry: 32 bits wherever the data and
// the search allow, or 64 bits throughout.
enum class NodeIds { narrowest, wide };

struct SearchTuning {
    ChildCounting child_counting = ChildCounting::cheapest;
    // Bound a node by scanning every support group instead of reading the
    // memoised profile of its support.
    bool bound_over_all_groups = false;
    bits::KernelChoice kernels = bits::KernelChoice::best;
    ColumnForms column_forms = ColumnForms::by_support;
    RowSetTuning row_sets = {};
    NodeIds node_ids = NodeIds::narrowest;
    // Most prefixes a 32-bit search may record before it starts again with
    // 64-bit ids; only tests lower it.
    std::uint64_t narrow_prefix_limit = ~std::uint32_t{0};
    // Helpers expand nodes from the first one on, whatever the nodes cost
    // (with more than one thread).
    bool speculate_from_start = false;
    // The work of one joinable piece of a costly count, in streamed words of
    // a bitmap AND (0: the search's own choice, which grows with the round
    // trip between the cores that share it); tests lower it so that small
    // data share their counts too.
    std::uint64_t piece_words = 0;
};

}  // namespace tallowmere
