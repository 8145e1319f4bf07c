#pragma once
// Every entry point from the interpreter runs its body through
// `call_guarded`: no C++ exception ever crosses into CPython. Running out of
// memory becomes MemoryError; anything else is a broken invariant and becomes
// the module's internal-error exception, which derives from BaseException so
// that a blanket `except Exception` does not swallow a bug.

#include <new>
#include <stdexcept>

#include "bnb/memory_budget.hpp"
#include "python_api.hpp"

namespace tallowmere::python {

// Created at module initialisation.
PyObject* internal_error_type();
bool create_internal_error_type();
void raise_internal_error(const char* message);

template <class F>
auto call_guarded(F&& body) noexcept -> decltype(body()) {
    try {
        return body();
    } catch (const bnb::SearchMemoryExhausted& error) {
        PyErr_SetString(PyExc_MemoryError, error.what());
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::length_error&) {
        PyErr_NoMemory();
    } catch (const std::exception& error) {
        raise_internal_error(error.what());
    } catch (...) {
        raise_internal_error("unknown internal failure");
    }
    return decltype(body()){};
}

}  // namespace tallowmere::python
