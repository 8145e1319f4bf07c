#pragma once
// One of the caller's optional item lists, as the search asks about it: is
// the list given at all, and does it hold an item. A given but empty list
// differs from an absent one.

#include <algorithm>
#include <cstdint>
#include <optional>

#include "lib/rule_search_options.hpp"

namespace tallowmere {

// A sorted, de-duplicated copy, so membership costs a binary search; the
// answers are those of a scan of the list as given.
class ItemFilter {
public:
    ItemFilter() = default;
    explicit ItemFilter(const std::optional<ItemList>& items) : present_(items.has_value()) {
        if (items) {
            items_ = *items;
            std::sort(items_.begin(), items_.end());
            items_.erase(std::unique(items_.begin(), items_.end()), items_.end());
        }
    }
    bool present() const { return present_; }
    bool contains(std::uint64_t item) const { return std::binary_search(items_.begin(), items_.end(), item); }

private:
    bool present_ = false;
    ItemList items_;
};

}  // namespace tallowmere
