/*
 * Copies Python buffer objects into vectors of 64-bit indices or doubles, and builds transactions
 * from a pair of compressed-row arrays. Each reader holds a view of the exporter's memory, checks
 * its type code and item size, and copies the values out before the view is released on return, so
 * results never point into Python memory. The transaction reader runs both arrays through the
 * index reader, then checks the offsets and the item numbers against each other. Rejected input
 * gives false with a Python error set, and the output may by then be partly written.
 */
#include "engine/buffer_input.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>
#include <type_traits>

#include "lib/memory_shortfall.hpp"
#include "python/conversion.hpp"

namespace tallowmere::engine {
namespace {

// Owns one acquired Py_buffer and releases it when the scope ends.
class HeldBuffer {
public:
    HeldBuffer() = default;
    HeldBuffer(const HeldBuffer&) = delete;
    HeldBuffer& operator=(const HeldBuffer&) = delete;
    ~HeldBuffer() {
        // Releasing is only valid after a successful acquire, hence the flag.
        if (held_) PyBuffer_Release(&view_);
    }

    // A one-dimensional C-contiguous view with its struct format; false with
    // a Python error set (the exporter's own, or ours for other shapes).
    bool acquire(PyObject* object, const char* parameter) {
        // Contiguity lets the copy loops step through the data by item size alone, with no
        // strides.
        if (PyObject_GetBuffer(object, &view_, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT) != 0) {
            python::name_argument_error(parameter);
            return false;
        }
        // Set before the shape check, so that a view refused for its dimensions is still released.
        held_ = true;
        if (view_.ndim != 1) {
            PyErr_Format(PyExc_TypeError, "argument '%s': expected a one-dimensional buffer, got %d dimensions",
                         parameter, view_.ndim);
            return false;
        }
        return true;
    }

    const char* data() const { return static_cast<const char*>(view_.buf); }
    std::size_t item_size() const { return static_cast<std::size_t>(view_.itemsize); }
    // The view's length is in bytes: 24 bytes of 8-byte items are 3 values.
    std::size_t count() const { return static_cast<std::size_t>(view_.len / view_.itemsize); }
    // The format's type code without a byte-order prefix that means native
    // order; 0 for formats of more than one code or a foreign byte order.
    char type_code() const {
        // The buffer protocol defines a missing format as unsigned bytes, "B".
        const char* format = view_.format == nullptr ? "B" : view_.format;
        if (format[0] == '@' ||
            ((format[0] == '=' || format[0] == '<') && std::endian::native == std::endian::little)) {
            ++format;
        }
        // On a little-endian machine "<q" gives 'q', while ">q" keeps its prefix, counts as two
        // characters and gives 0, as do "ii" and an empty format.
        return format[0] != '\0' && format[1] == '\0' ? format[0] : '\0';
    }
    const char* format_text() const { return view_.format == nullptr ? "B" : view_.format; }

private:
    Py_buffer view_{};
    bool held_ = false;
};

// T must be as wide as the buffer's items; the caller picks it from the item size and signedness.
template <class T>
bool copy_integers(const HeldBuffer& buffer, const char* parameter, std::vector<std::uint64_t>& out) {
    const std::size_t n = buffer.count();
    out.resize(n);
    const char* data = buffer.data();
    for (std::size_t i = 0; i < n; ++i) {
        T value;
        // Copied bytewise because an exporter's data need not be aligned for T.
        std::memcpy(&value, data + i * sizeof(T), sizeof(T));
        if constexpr (std::is_signed_v<T>) {
            // Checked before widening, since -1 would turn into 2^64 - 1.
            if (value < 0) {
                const std::string message =
                    std::string(parameter) + "[" + std::to_string(i) + "] is negative (" + std::to_string(value) + ")";
                PyErr_SetString(PyExc_ValueError, message.c_str());
                return false;
            }
        }
        out[i] = static_cast<std::uint64_t>(value);
    }
    return true;
}

}  // namespace

bool read_index_buffer(PyObject* object, const char* parameter, std::vector<std::uint64_t>& out,
                       std::uint64_t memory_budget) {
    HeldBuffer buffer;
    if (!buffer.acquire(object, parameter)) return false;
    // The values are copied into 64-bit words.
    require_memory(MemoryStage::arguments, buffer.count(), sizeof(std::uint64_t), memory_budget,
                   out.capacity() * sizeof(std::uint64_t));
    const char code = buffer.type_code();
    const std::size_t size = buffer.item_size();
    // strchr also matches the string's terminator, so a code of 0 has to be excluded first.
    const bool integer_code = code != '\0' && std::strchr("iIlLqQ", code) != nullptr;
    // The width comes from the item size, not the code: 'l' is 4 bytes on some platforms and 8 on
    // others.
    if (integer_code && size == 4) {
        return code == 'i' || code == 'l' ? copy_integers<std::int32_t>(buffer, parameter, out)
                                          : copy_integers<std::uint32_t>(buffer, parameter, out);
    }
    if (integer_code && size == 8) {
        return code == 'i' || code == 'l' || code == 'q' ? copy_integers<std::int64_t>(buffer, parameter, out)
                                                         : copy_integers<std::uint64_t>(buffer, parameter, out);
    }
    PyErr_Format(PyExc_TypeError,
                 "argument '%s': expected a buffer of 4- or 8-byte integers (format i, I, l, L, q or Q), "
                 "got format '%s' with items of %zd bytes",
                 parameter, buffer.format_text(), static_cast<Py_ssize_t>(size));
    return false;
}

bool read_float_buffer(PyObject* object, const char* parameter, std::vector<double>& out) {
    HeldBuffer buffer;
    if (!buffer.acquire(object, parameter)) return false;
    if (buffer.type_code() != 'd' || buffer.item_size() != sizeof(double)) {
        PyErr_Format(PyExc_TypeError, "argument '%s': expected a buffer of doubles (format d), got format '%s'",
                     parameter, buffer.format_text());
        return false;
    }
    out.resize(buffer.count());
    // An empty vector or buffer may have a null data pointer, which memcpy must not be given even
    // for zero bytes.
    if (!out.empty()) std::memcpy(out.data(), buffer.data(), out.size() * sizeof(double));
    return true;
}

bool read_csr_transactions(PyObject* indptr, PyObject* indices, std::uint64_t n_items, Transactions& out,
                           std::uint64_t memory_budget) {
    std::vector<std::uint64_t> offsets;
    if (!read_index_buffer(indptr, "indptr", offsets, memory_budget)) return false;
    const std::uint64_t offsets_bytes = offsets.capacity() * sizeof(std::uint64_t);
    // The offsets stay in memory while the indices are read, so their bytes come off the budget.
    // The min stops the unsigned subtraction from wrapping: a budget of 100 less 160 bytes gives
    // 0.
    if (!read_index_buffer(indices, "indices", out.entries, memory_budget - std::min(memory_budget, offsets_bytes))) {
        return false;
    }

    auto fail = [](const std::string& message) {
        PyErr_SetString(PyExc_ValueError, message.c_str());
        return false;
    };
    // Must come first, as the checks below read the first and last offsets.
    if (offsets.empty()) return fail("indptr must hold at least one offset (0 for no rows)");
    if (offsets[0] != 0) return fail("indptr[0] must be 0, got " + std::to_string(offsets[0]));
    for (std::size_t t = 1; t < offsets.size(); ++t) {
        // Equal neighbours are allowed and mean an empty row.
        if (offsets[t] < offsets[t - 1]) {
            return fail("indptr must not decrease: indptr[" + std::to_string(t) + "] = " + std::to_string(offsets[t]) +
                        " is below indptr[" + std::to_string(t - 1) + "] = " + std::to_string(offsets[t - 1]));
        }
    }
    // Together with the order check, this keeps every offset within the entries.
    if (offsets.back() != out.entries.size()) {
        return fail("indptr[-1] = " + std::to_string(offsets.back()) +
                    " does not equal len(indices) = " + std::to_string(out.entries.size()));
    }
    for (std::size_t i = 0; i < out.entries.size(); ++i) {
        if (out.entries[i] >= n_items) {
            return fail("indices[" + std::to_string(i) + "] = " + std::to_string(out.entries[i]) +
                        " is not below n_items = " + std::to_string(n_items));
        }
    }
    // Dropping the leading 0 leaves one end per row: offsets 0, 2, 2, 5 become ends 2, 2, 5, for
    // rows of 2, 0 and 3 entries.
    out.row_ends.assign(offsets.begin() + 1, offsets.end());
    return true;
}

}  // namespace tallowmere::engine
