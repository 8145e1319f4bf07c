#pragma once
// Switches between exact ways of computing the same thing. The search picks
// the cheaper way by itself; tests force each way to prove that they agree.

#include "lib/bit_ops.hpp"

namespace tallowmere {

// How the supports of a node's children are counted: one column AND per
// candidate item, or co-occurrences over the node's own rows.
enum class ChildCounting { cheapest, by_columns, by_rows };

struct SearchTuning {
    ChildCounting child_counting = ChildCounting::cheapest;
    // Bound a node by scanning every support group instead of reading the
    // memoised profile of its support.
    bool bound_over_all_groups = false;
    bits::KernelChoice kernels = bits::KernelChoice::best;
};

}  // namespace tallowmere
