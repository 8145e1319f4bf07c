#pragma once
// Running out of the memory one call may use. The core states which stage
// ran short and by how much; the glue words the message for its users.

#include <cstdint>
#include <new>

namespace tallowmere {

enum class MemoryStage {
    item_columns,  // the vertical form of the data
    search_roots,  // the single items a search starts from
    search,        // the open queue, the rule cache and the kept rules
    tarone_pairs,  // Tarone's pairs of distinct item supports
};

class MemoryShortfall : public std::bad_alloc {
public:
    // `count`: the nodes queued (search) or the roots (search_roots); 0
    // where the stage has no count worth telling.
    MemoryShortfall(MemoryStage stage, std::uint64_t bytes_needed, std::uint64_t count = 0)
        : stage_(stage), bytes_needed_(bytes_needed), count_(count) {}
    const char* what() const noexcept override { return "a call needed more memory than it may use"; }

    MemoryStage stage() const { return stage_; }
    std::uint64_t bytes_needed() const { return bytes_needed_; }
    std::uint64_t count() const { return count_; }

private:
    MemoryStage stage_;
    std::uint64_t bytes_needed_;
    std::uint64_t count_;
};

// Throws MemoryShortfall for `stage` when `count` items of `size` bytes would
// not fit in `budget`; used before allocations that grow with the data.
inline void require_memory(MemoryStage stage, std::uint64_t count, std::uint64_t size, std::uint64_t budget) {
    if (size != 0 && count > budget / size) {
        const long double bytes = static_cast<long double>(count) * static_cast<long double>(size);
        constexpr long double kMost = static_cast<long double>(~std::uint64_t{0});
        throw MemoryShortfall(stage, static_cast<std::uint64_t>(bytes < kMost ? bytes : kMost), count);
    }
}

}  // namespace tallowmere
