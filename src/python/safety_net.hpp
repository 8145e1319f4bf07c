#pragma once
// Every entry point from the interpreter runs its body through
// `call_guarded`: no C++ exception ever crosses into CPython. A call that
// runs short of memory raises MemoryError saying which stage ran short and by
// how much; work stopped by a signal handler leaves that handler's exception
// in place; anything else is a broken invariant and becomes the module's
// internal-error exception.

#include <new>
#include <stdexcept>
#include <string>

#include "lib/memory_shortfall.hpp"
#include "python/internal_error.hpp"
#include "python/python_api.hpp"
#include "python/user_texts.hpp"
#include "util/heartbeat.hpp"

namespace tallowmere::python {

// Raises MemoryError with the text for `shortfall`.
void raise_memory_error(const MemoryShortfall& shortfall);
// If the pending exception is a MemoryError (the interpreter's own carry no
// text), replaces it by the text for `shortfall`; any other exception stays.
void replace_memory_error(const MemoryShortfall& shortfall);

template <class F>
auto call_guarded(F&& body) noexcept -> decltype(body()) {
    try {
        return body();
    } catch (const WorkCancelled&) {
        // The signal handler's exception is already set.
    } catch (const MemoryShortfall& shortfall) {
        raise_memory_error(shortfall);
    } catch (const std::bad_alloc&) {
        PyErr_SetString(PyExc_MemoryError, texts::kUnstagedMemoryError);
    } catch (const std::length_error&) {
        PyErr_SetString(PyExc_MemoryError, texts::kUnstagedMemoryError);
    } catch (const std::exception& error) {
        raise_internal_error(error.what());
    } catch (...) {
        raise_internal_error(texts::kUnknownInternalFailure);
    }
    return decltype(body()){};
}

}  // namespace tallowmere::python
