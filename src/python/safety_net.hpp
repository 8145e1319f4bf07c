#pragma once
// Every entry point from the interpreter runs its body through
// `call_guarded`: no C++ exception ever crosses into CPython. Running out of
// memory becomes MemoryError; anything else is a broken invariant and becomes
// the module's internal-error exception.

#include <new>
#include <stdexcept>
#include <string>

#include "lib/memory_shortfall.hpp"
#include "python/internal_error.hpp"
#include "python/python_api.hpp"
#include "python/user_texts.hpp"

namespace tallowmere::python {

template <class F>
auto call_guarded(F&& body) noexcept -> decltype(body()) {
    try {
        return body();
    } catch (const MemoryShortfall& shortfall) {
        try {
            PyErr_SetString(PyExc_MemoryError, texts::describe_shortfall(shortfall).c_str());
        } catch (...) {
            PyErr_NoMemory();
        }
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::length_error&) {
        PyErr_NoMemory();
    } catch (const std::exception& error) {
        raise_internal_error(error.what());
    } catch (...) {
        raise_internal_error(texts::kUnknownInternalFailure);
    }
    return decltype(body()){};
}

}  // namespace tallowmere::python
