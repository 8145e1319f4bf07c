#pragma once
// Python values to native ones. Each function returns false with a Python
// exception set when the value does not convert; `name_argument_error` then
// gives a plain TypeError the parameter's name.
//
// User code can run in the middle of a conversion (__index__, __iter__,
// __len__, __float__). Containers being walked are therefore always held by
// a reference of our own and their length is re-read at every step, so that
// code which shrinks or clears them cannot make us read freed memory.

#include <cstdint>
#include <optional>

#include "lib/rule_search_options.hpp"
#include "lib/transactions.hpp"
#include "python/python_api.hpp"

namespace tallowmere::python {

bool to_u64(PyObject* object, std::uint64_t& out);
bool to_u8(PyObject* object, std::uint8_t& out);
bool to_f64(PyObject* object, double& out);
bool to_item_list(PyObject* object, ItemList& out);
bool to_item_pair_list(PyObject* object, ItemPairList& out);
// The rows of `data`. Their flat buffer is counted against `memory_budget`
// (MemoryShortfall past it); pending signal handlers run every few thousand
// rows, and other threads get turns.
bool to_transactions(PyObject* object, Transactions& out, std::uint64_t memory_budget = ~std::uint64_t{0});

// None (or no value) is absent; anything else must convert by `convert`.
template <class T>
bool to_optional(PyObject* object, bool (*convert)(PyObject*, T&), std::optional<T>& out) {
    out.reset();
    if (object == nullptr || object == Py_None) return true;
    T value{};
    if (!convert(object, value)) return false;
    out = std::move(value);
    return true;
}

// If the pending exception's type is exactly TypeError, replaces it by
// TypeError("argument '<name>': <message>") carrying the same __cause__.
// Any other exception is left as it is.
void name_argument_error(const char* parameter_name);

}  // namespace tallowmere::python
