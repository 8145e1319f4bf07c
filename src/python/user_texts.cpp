/*
 * Words a shortfall from its stage, count and needed size alone, with the parameter names written
 * into the text.
 */
#include "python/user_texts.hpp"

namespace tallowmere::python::texts {

std::string describe_shortfall(const MemoryShortfall& shortfall) {
    // Rounds down to whole MiB: 3,670,016 bytes, or 3.5 MiB, read as 3.
    const std::string mib = std::to_string(shortfall.bytes_needed() >> 20);
    switch (shortfall.stage()) {
        case MemoryStage::item_columns:
            return "the item columns of this data would need " + mib + " MiB, more than this machine can give";
        case MemoryStage::tarone_pairs:
            return "the pairs of distinct item supports would need " + mib + " MiB, more than this machine can give";
        case MemoryStage::search_roots:
            return "the search would start from " + std::to_string(shortfall.count()) +
                   " single items, more than this machine's memory can queue; raise min_fr or lower k";
        case MemoryStage::search:
            return "the search needs more memory than this machine can give it (" + std::to_string(shortfall.count()) +
                   " nodes queued, " + mib + " MiB needed); lower l_max, or raise min_fr or the threshold";
    }
    // Stages without a case above, such as arguments and result, end here and get a sentence with
    // no figures.
    return "a call needed more memory than this machine can give";
}

}  // namespace tallowmere::python::texts
