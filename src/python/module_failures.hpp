#pragma once
// How tallowmere_bnb_extension words the failures of its calls: its
// internal-error class, and MemoryError texts in the names of its own
// parameters. Every entry point of the module runs through call_guarded.

#include "python/internal_error.hpp"
#include "python/safety_net.hpp"
#include "python/user_texts.hpp"

namespace tallowmere::python {

struct ModuleFailures {
    static void internal(const char* message) { raise_internal_error(message); }
    static void memory(const MemoryShortfall& shortfall) { raise_memory_error(shortfall, texts::kParameterNames); }
    static void unstaged_memory() { PyErr_SetString(PyExc_MemoryError, texts::kUnstagedMemoryError); }
};

template <class F>
auto call_guarded(F&& body) noexcept -> decltype(body()) {
    return guarded_call<ModuleFailures>(std::forward<F>(body));
}

}  // namespace tallowmere::python
