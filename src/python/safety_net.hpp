#pragma once
// Every entry point from the interpreter runs its body through
// `guarded_call`: no C++ exception ever crosses into CPython. A call that
// runs short of memory raises MemoryError saying which stage ran short and by
// how much; work stopped by a signal handler (or a progress callback) leaves
// that exception in place; anything else is a broken invariant and becomes
// the module's internal-error exception.
//
// `Failures` is the module's own wording of the last two:
//   static void internal(const char* message);     raises its internal error
//   static void memory(const MemoryShortfall&);     raises its MemoryError
//   static void unstaged_memory();                  MemoryError outside every stage

#include <new>
#include <stdexcept>

#include "lib/memory_shortfall.hpp"
#include "python/python_api.hpp"
#include "python/shortfall_text.hpp"
#include "util/heartbeat.hpp"

namespace tallowmere::python {

template <class Failures, class F>
auto guarded_call(F&& body) noexcept -> decltype(body()) {
    try {
        return body();
    } catch (const WorkCancelled&) {
        // The handler's or callback's exception is already set.
    } catch (const MemoryShortfall& shortfall) {
        Failures::memory(shortfall);
    } catch (const std::bad_alloc&) {
        Failures::unstaged_memory();
    } catch (const std::length_error&) {
        Failures::unstaged_memory();
    } catch (const std::exception& error) {
        Failures::internal(error.what());
    } catch (...) {
        Failures::internal("unknown internal failure");
    }
    return decltype(body()){};
}

// Raises MemoryError with the text for `shortfall`.
void raise_memory_error(const MemoryShortfall& shortfall, const ParameterNames& names);
// If the pending exception is a MemoryError (the interpreter's own carry no
// text), replaces it by the text for `shortfall`; any other exception stays.
void replace_memory_error(const MemoryShortfall& shortfall, const ParameterNames& names);

}  // namespace tallowmere::python
