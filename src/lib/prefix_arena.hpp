#pragma once
// The itemsets that queued search nodes extend, kept once each. A node is
// (prefix, last item, support): the prefix is the id of an expanded itemset
// recorded here, and every recorded itemset is itself (parent prefix, last
// item, support), so an itemset of k items is a chain of k - 1 records. All
// the children of one node share its record, and a queued node needs no
// storage of its own besides its three ids.
//
// Records are only ever appended, in blocks that never move: an id, once
// handed out, stays valid for the whole search.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "util/internal_error.hpp"

namespace tallowmere {

// Ids of one width ran out: the search must run again with wider ids. Not
// a shortage of memory and never seen by callers of the search.
class IdsExhausted : public std::exception {
public:
    const char* what() const noexcept override { return "node ids exhausted"; }
};

template <class Id>
class PrefixArena {
public:
    struct Record {
        Id parent;   // the record of this itemset without its last item; 0 for none
        Id last;     // the last item's code
        Id support;  // the itemset's support
    };

    // Id 0 is the empty itemset. At most `limit` records (that one
    // included) are kept; one more throws IdsExhausted.
    explicit PrefixArena(std::uint64_t limit) : limit_(limit) { append_record(Record{0, 0, 0}); }

    Id append(Id parent, Id last, Id support) {
        if (size_ >= limit_) throw IdsExhausted();
        return append_record(Record{parent, last, support});
    }

    const Record& at(Id id) const {
        require(id < size_, "prefix id beyond the arena");
        return blocks_[id >> kBlockBits][id & (kBlockSize - 1)];
    }

    // The codes of itemset `prefix` followed by `last`, ascending, into
    // `codes` (replacing what it held).
    void decode(Id prefix, Id last, std::vector<Id>& codes) const {
        std::size_t length = 1;
        for (Id id = prefix; id != 0; id = at(id).parent) ++length;
        codes.resize(length);
        codes[--length] = last;
        for (Id id = prefix; id != 0;) {
            const Record& record = at(id);
            codes[--length] = record.last;
            id = record.parent;
        }
    }

    // A number no other arena of this process has: what a memo of decoded
    // prefixes is keyed by besides the prefix id.
    std::uint64_t serial() const { return serial_; }

    std::uint64_t size() const { return size_; }
    std::uint64_t heap_bytes() const {
        return blocks_.capacity() * sizeof(std::unique_ptr<Record[]>) + blocks_.size() * kBlockSize * sizeof(Record);
    }

private:
    static constexpr unsigned kBlockBits = 12;
    static constexpr std::uint64_t kBlockSize = std::uint64_t{1} << kBlockBits;

    Id append_record(const Record& record) {
        if ((size_ & (kBlockSize - 1)) == 0) blocks_.push_back(std::make_unique<Record[]>(kBlockSize));
        blocks_.back()[size_ & (kBlockSize - 1)] = record;
        return static_cast<Id>(size_++);
    }

    static std::uint64_t next_serial() {
        static std::atomic<std::uint64_t> counter{0};
        return counter.fetch_add(1, std::memory_order_relaxed) + 1;
    }

    std::uint64_t limit_;
    std::uint64_t serial_ = next_serial();
    std::uint64_t size_ = 0;
    std::vector<std::unique_ptr<Record[]>> blocks_;
};

}  // namespace tallowmere
