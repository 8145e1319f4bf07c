#pragma once
// Running out of the memory one call may use. The core states which stage
// ran short, how much it needed and how much there was; the glue words the
// message for its users.

#include <cstdint>
#include <new>

#include "util/described_shortfall.hpp"

namespace tallowmere {

enum class MemoryStage {
    arguments,     // the caller's data converted for the core
    item_columns,  // the vertical form of the data
    search_roots,  // the single items a search starts from
    search,        // the open queue, the rule cache and the kept rules
    result,        // the kept rules sorted and made into result objects
    tarone_pairs,  // Tarone's pairs of distinct item supports
};

class MemoryShortfall : public DescribedShortfall {
public:
    // `bytes_needed`: what the stage would have needed, or, when an
    // allocation failed outright (`ran_out`), about what the call held.
    // `bytes_available`: the call's budget. `count`: the nodes queued
    // (search), the roots (search_roots) or the rules (result); 0 where the
    // stage has no count worth telling.
    MemoryShortfall(MemoryStage stage, std::uint64_t bytes_needed, std::uint64_t bytes_available,
                    std::uint64_t count = 0, bool ran_out = false)
        : stage_(stage),
          bytes_needed_(bytes_needed),
          bytes_available_(bytes_available),
          count_(count),
          ran_out_(ran_out) {}
    const char* what() const noexcept override { return "a call needed more memory than it may use"; }

    MemoryStage stage() const { return stage_; }
    std::uint64_t bytes_needed() const { return bytes_needed_; }
    std::uint64_t bytes_available() const { return bytes_available_; }
    std::uint64_t count() const { return count_; }
    // An allocation failed before the budget was reached (the budget is an
    // estimate; other users of the machine may have taken memory since).
    bool ran_out() const { return ran_out_; }

private:
    MemoryStage stage_;
    std::uint64_t bytes_needed_;
    std::uint64_t bytes_available_;
    std::uint64_t count_;
    bool ran_out_;
};

// `count` items of `size` bytes, saturating.
inline std::uint64_t bytes_for(std::uint64_t count, std::uint64_t size) {
    if (size != 0 && count > ~std::uint64_t{0} / size) return ~std::uint64_t{0};
    return count * size;
}

// Throws MemoryShortfall for `stage` when `count` items of `size` bytes, on
// top of `held` bytes already taken, would not fit in `budget`; used before
// allocations that grow with the data.
inline void require_memory(MemoryStage stage, std::uint64_t count, std::uint64_t size, std::uint64_t budget,
                           std::uint64_t held = 0) {
    const std::uint64_t needed = bytes_for(count, size);
    if (needed > budget || held > budget - needed) {
        const std::uint64_t total = needed > ~std::uint64_t{0} - held ? ~std::uint64_t{0} : needed + held;
        throw MemoryShortfall(stage, total, budget, count);
    }
}

// Runs `body`; an allocation that fails outright inside it becomes a
// MemoryShortfall of `stage` that tells about what the call held then
// (`held()`). Shortfalls that are already described pass unchanged.
template <class Body, class Held>
decltype(auto) within_stage(MemoryStage stage, std::uint64_t budget, Held&& held, Body&& body) {
    try {
        return body();
    } catch (const DescribedShortfall&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw MemoryShortfall(stage, held(), budget, 0, true);
    }
}

}  // namespace tallowmere
