/*
 * Turns a shortfall record into one sentence for the user. describe_shortfall first words the
 * needed and available amounts, then splits on whether memory ran out midway or a stage's need
 * exceeded the budget. Both paths pick their wording by stage and append advice, in the caller's
 * own parameter names, for the stages that have some.
 */
#include "python/shortfall_text.hpp"

#include <cstdio>

#include "util/memory_headroom.hpp"

namespace tallowmere::python {
namespace {

// Whole MiB, or tenths below ten (a refusal of a few KiB should not read
// "0 MiB").
std::string mib(std::uint64_t bytes) {
    const double value = static_cast<double>(bytes) / (1 << 20);
    // Large enough for any input: the biggest 64-bit byte count shifted by 20 has 14 digits, plus
    // the unit.
    char text[48];
    if (value < 10.0) {
        std::snprintf(text, sizeof text, "%.1f MiB", value);
    } else {
        // The shift rounds down, so 10.9 MiB reads "10 MiB", while the branch above rounds to the
        // nearest tenth: 1,572,864 bytes read "1.5 MiB".
        std::snprintf(text, sizeof text, "%llu MiB", static_cast<unsigned long long>(bytes >> 20));
    }
    return text;
}

// "the 300 MiB this process can still take", or without a figure where none
// could be read.
std::string available(std::uint64_t budget) {
    // The marker has to be caught before mib() sees it, or it would be printed as if it were a
    // real amount.
    if (budget == kUnknownHeadroom) return "what this process can still take";
    return "the " + mib(budget) + " this process can still take";
}

// What the stage was doing, as the subject of "ran out of memory".
std::string stage_subject(const MemoryShortfall& shortfall) {
    switch (shortfall.stage()) {
        case MemoryStage::arguments:
            return "converting the data";
        case MemoryStage::item_columns:
            return "building the item columns";
        case MemoryStage::search_roots:
            return "queueing the search's " + std::to_string(shortfall.count()) + " single items";
        case MemoryStage::search:
            return "the search (" + std::to_string(shortfall.count()) + " nodes queued)";
        case MemoryStage::result:
            return "building the result of " + std::to_string(shortfall.count()) + " rules";
        case MemoryStage::tarone_pairs:
            return "pairing the item supports";
    }
    return "the call";
}

// What the caller can change, or "" where nothing helps but more memory.
std::string advice(MemoryStage stage, const ParameterNames& names) {
    switch (stage) {
        case MemoryStage::search_roots:
            return std::string("; raise ") + names.min_fr + " or lower " + names.item_range;
        case MemoryStage::search:
            return std::string("; lower ") + names.l_max + ", or raise " + names.min_fr + " or the threshold";
        case MemoryStage::result:
            return std::string("; lower ") + names.q + " or raise the threshold";
        // The empty string lets callers append the advice unconditionally; the texts with advice
        // bring their own leading semicolon.
        default:
            return "";
    }
}

}  // namespace

std::string describe_shortfall(const MemoryShortfall& shortfall, const ParameterNames& names) {
    const std::string needed = mib(shortfall.bytes_needed());
    const std::string budget = available(shortfall.bytes_available());
    // Tested first because the amount means something else here: what the call already held when
    // it failed, not what a stage would need.
    if (shortfall.ran_out()) {
        return stage_subject(shortfall) + " ran out of memory with about " + needed + " held by this call (" + budget +
               " when it started)" + advice(shortfall.stage(), names);
    }
    switch (shortfall.stage()) {
        case MemoryStage::arguments:
            return "converting the data would need " + needed + ", more than " + budget;
        case MemoryStage::item_columns:
            return "the item columns of this data would need " + needed + ", more than " + budget;
        case MemoryStage::search_roots:
            return "the search would start from " + std::to_string(shortfall.count()) + " single items, needing " +
                   needed + ", more than " + budget + advice(shortfall.stage(), names);
        case MemoryStage::search:
            // The opening words already say what available() would, so the budget appears only as
            // a figure, and is dropped when unknown: "(5 nodes queued, 300 MiB needed, 200 MiB
            // available)" or "(5 nodes queued, 300 MiB needed)".
            return "the search needs more memory than this process can still take (" +
                   std::to_string(shortfall.count()) + " nodes queued, " + needed + " needed" +
                   (shortfall.bytes_available() == kUnknownHeadroom
                        ? std::string()
                        : ", " + mib(shortfall.bytes_available()) + " available") +
                   ")" + advice(shortfall.stage(), names);
        case MemoryStage::result:
            return "the result of " + std::to_string(shortfall.count()) + " rules would need " + needed +
                   ", more than " + budget + advice(shortfall.stage(), names);
        case MemoryStage::tarone_pairs:
            return "the pairs of distinct item supports would need " + needed + ", more than " + budget;
    }
    return "a call needed " + needed + ", more than " + budget;
}

}  // namespace tallowmere::python
