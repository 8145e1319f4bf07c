#pragma once
// Flat inputs: objects that export the buffer protocol (numpy arrays,
// array.array, memoryview, bytes) read as native arrays. Every buffer is
// released on every path before these functions return; the values are
// copied, so nothing here keeps a view into a Python object.

#include <cstdint>
#include <vector>

#include "lib/transactions.hpp"
#include "python/python_api.hpp"

namespace tallowmere::engine {

// Copies a one-dimensional C-contiguous buffer of integers (struct formats
// i, I, l, L, q or Q of 4 or 8 bytes, native byte order) into `out`. Returns
// false with TypeError (not such a buffer) or ValueError (a negative value)
// set; messages name `parameter`.
// A buffer whose copy would not fit in `memory_budget` bytes is refused with
// MemoryShortfall.
bool read_index_buffer(PyObject* object, const char* parameter, std::vector<std::uint64_t>& out,
                       std::uint64_t memory_budget = ~std::uint64_t{0});

// The same for a buffer of doubles (format d).
bool read_float_buffer(PyObject* object, const char* parameter, std::vector<double>& out);

// Rows in compressed sparse row form: row t holds indices[indptr[t]] up to
// indices[indptr[t + 1]]. Checks the shape (indptr starts at 0, never
// decreases, ends at len(indices)) and that every item is below `n_items`,
// so the core never sees an item it would skip or a row it would misread.
bool read_csr_transactions(PyObject* indptr, PyObject* indices, std::uint64_t n_items, Transactions& out,
                           std::uint64_t memory_budget = ~std::uint64_t{0});

}  // namespace tallowmere::engine
