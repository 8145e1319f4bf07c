#include "python/conversion.hpp"

#include <algorithm>
#include <limits>
#include <string>

#include "lib/memory_shortfall.hpp"
#include "python/cooperation.hpp"
#include "python/py_ref.hpp"
#include "python/user_texts.hpp"

namespace tallowmere::python {
namespace {

// A length reported by an arbitrary object is only a hint; never let a
// hostile __len__ make us reserve more than this up front.
constexpr Py_ssize_t kMaxTrustedReserve = Py_ssize_t{1} << 20;

std::string type_qualname(PyObject* object) {
    PyRef name = PyRef::steal(PyType_GetQualName(Py_TYPE(object)));
    if (name) {
        Py_ssize_t length = 0;
        if (const char* text = PyUnicode_AsUTF8AndSize(name.get(), &length)) {
            return std::string(text, static_cast<std::size_t>(length));
        }
    }
    PyErr_Clear();
    return texts::kUnknownTypeName;
}

void raise_cannot_convert(PyObject* object, const char* target) {
    // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) about
    // `"'" + std::string`.
    std::string message(1, '\'');
    message += type_qualname(object);
    message += texts::kObjectCannotBeConverted;
    message += target;
    message += '\'';
    PyErr_SetString(PyExc_TypeError, message.c_str());
}

bool long_to_u64(PyObject* integer, std::uint64_t& out) {
    const unsigned long long value = PyLong_AsUnsignedLongLong(integer);
    if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return false;
    out = static_cast<std::uint64_t>(value);
    return true;
}

// Walks any list-like argument: refuses str, requires the sequence protocol,
// reserves by the reported length when it can, then visits each item in
// iteration order. Exact lists and tuples are walked by index (the same
// order, the same items and the same errors as iterating them, without an
// iterator object); the list's length is re-read at every step, exactly as
// its iterator does.
template <class Reserve, class Visit>
bool for_each_item(PyObject* object, Reserve&& reserve, Visit&& visit) {
    if (PyUnicode_Check(object)) {
        PyErr_SetString(PyExc_TypeError, texts::kStrNotAList);
        return false;
    }
    const PyRef hold = PyRef::borrow(object);
    if (PyList_CheckExact(object)) {
        reserve(PyList_Size(object));
        for (Py_ssize_t i = 0; i < PyList_Size(object); ++i) {
            const PyRef item = PyRef::borrow(PyList_GetItem(object, i));
            if (!visit(item.get())) return false;
        }
        return true;
    }
    if (PyTuple_CheckExact(object)) {
        const Py_ssize_t size = PyTuple_Size(object);
        reserve(size);
        for (Py_ssize_t i = 0; i < size; ++i) {
            if (!visit(PyTuple_GetItem(object, i))) return false;
        }
        return true;
    }
    if (!PySequence_Check(object)) {
        raise_cannot_convert(object, texts::kSequenceTarget);
        return false;
    }
    const Py_ssize_t reported = PyObject_Size(object);
    if (reported < 0) {
        PyErr_Clear();
    } else {
        reserve(std::min(reported, kMaxTrustedReserve));
    }
    const PyRef iterator = PyRef::steal(PyObject_GetIter(object));
    if (!iterator) return false;
    while (PyRef item = PyRef::steal(PyIter_Next(iterator.get()))) {
        if (!visit(item.get())) return false;
    }
    return !PyErr_Occurred();
}

// Makes room for `needed` entries in the flat buffer, growing it
// geometrically (reserving exactly row by row would copy the whole buffer for
// every row), within the call's memory budget: growing holds the old buffer
// beside the new one.
void reserve_entries(Transactions& out, std::size_t needed, std::uint64_t budget) {
    if (needed <= out.entries.capacity()) return;
    const std::size_t capacity = std::max(needed, 2 * out.entries.capacity());
    require_memory(MemoryStage::arguments, capacity, sizeof(std::uint64_t), budget, out.heap_bytes());
    out.entries.reserve(capacity);
}

// Appends every index of one row to the flat buffer. Exact ints, by far the
// common case, convert without any call back into Python.
bool append_row(PyObject* row, Transactions& out, std::uint64_t budget) {
    return for_each_item(
        row, [&](Py_ssize_t n) { reserve_entries(out, out.entries.size() + static_cast<std::size_t>(n), budget); },
        [&](PyObject* item) {
            std::uint64_t value = 0;
            if (!to_u64(item, value)) return false;
            if (out.entries.size() == out.entries.capacity()) reserve_entries(out, out.entries.size() + 1, budget);
            out.entries.push_back(value);
            return true;
        });
}

// Total length of the rows of an exact list of exact lists or tuples, to
// size the flat buffer once; 0 when anything else is in there. Reads
// lengths only, so no user code runs.
std::size_t flat_size_hint(PyObject* data) {
    if (!PyList_CheckExact(data)) return 0;
    std::size_t total = 0;
    const Py_ssize_t n_rows = PyList_Size(data);
    for (Py_ssize_t i = 0; i < n_rows; ++i) {
        PyObject* row = PyList_GetItem(data, i);
        if (PyList_CheckExact(row)) {
            total += static_cast<std::size_t>(PyList_Size(row));
        } else if (PyTuple_CheckExact(row)) {
            total += static_cast<std::size_t>(PyTuple_Size(row));
        } else {
            return 0;
        }
    }
    return total;
}

// A constraint: an exact pair (a tuple or a subclass of one) of two items.
bool to_item_pair(PyObject* item, std::pair<std::uint64_t, std::uint64_t>& out) {
    if (!PyTuple_Check(item)) {
        raise_cannot_convert(item, texts::kTupleTarget);
        return false;
    }
    const Py_ssize_t length = PyTuple_Size(item);
    if (length != 2) {
        const std::string message = texts::kExpectedPair + std::to_string(length);
        PyErr_SetString(PyExc_ValueError, message.c_str());
        return false;
    }
    return to_u64(PyTuple_GetItem(item, 0), out.first) && to_u64(PyTuple_GetItem(item, 1), out.second);
}

// A list-like argument converted item by item into `out`.
template <class T>
bool to_list(PyObject* object, std::vector<T>& out, bool (*convert_item)(PyObject*, T&)) {
    out.clear();
    return for_each_item(
        object, [&](Py_ssize_t n) { out.reserve(static_cast<std::size_t>(n)); },
        [&](PyObject* item) {
            T value{};
            if (!convert_item(item, value)) return false;
            out.push_back(value);
            return true;
        });
}

}  // namespace

bool to_u64(PyObject* object, std::uint64_t& out) {
    if (PyLong_Check(object)) return long_to_u64(object, out);
    const PyRef index = PyRef::steal(PyNumber_Index(object));
    if (!index) return false;
    return long_to_u64(index.get(), out);
}

bool to_u8(PyObject* object, std::uint8_t& out) {
    long value = 0;
    if (PyLong_Check(object)) {
        value = PyLong_AsLong(object);
    } else {
        const PyRef index = PyRef::steal(PyNumber_Index(object));
        if (!index) return false;
        value = PyLong_AsLong(index.get());
    }
    if (value == -1 && PyErr_Occurred()) return false;
    if (value < 0 || value > 255) {
        PyErr_SetString(PyExc_OverflowError, texts::kByteOutOfRange);
        return false;
    }
    out = static_cast<std::uint8_t>(value);
    return true;
}

bool to_f64(PyObject* object, double& out) {
    const double value = PyFloat_AsDouble(object);
    if (value == -1.0 && PyErr_Occurred()) return false;
    out = value;
    return true;
}

bool to_item_list(PyObject* object, ItemList& out) { return to_list(object, out, to_u64); }

bool to_item_pair_list(PyObject* object, ItemPairList& out) { return to_list(object, out, to_item_pair); }

bool to_transactions(PyObject* object, Transactions& out, std::uint64_t memory_budget) {
    out.entries.clear();
    out.row_ends.clear();
    // Counted from the start: an impossible request is refused with its
    // size, and one that fails outright still names the stage.
    return within_stage(
        MemoryStage::arguments, memory_budget, [&] { return out.heap_bytes(); },
        [&] {
            if (!PyUnicode_Check(object)) reserve_entries(out, flat_size_hint(object), memory_budget);
            LockHeldPacer pacer;
            return for_each_item(
                object,
                [&](Py_ssize_t n) {
                    require_memory(MemoryStage::arguments, static_cast<std::uint64_t>(n), sizeof(std::uint64_t),
                                   memory_budget, out.heap_bytes());
                    out.row_ends.reserve(static_cast<std::size_t>(n));
                },
                [&](PyObject* row) {
                    if (!pacer.step()) return false;
                    if (!append_row(row, out, memory_budget)) return false;
                    out.row_ends.push_back(out.entries.size());
                    return true;
                });
        });
}

void name_argument_error(const char* parameter_name) {
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    if (type != PyExc_TypeError) {
        PyErr_Restore(type, value, traceback);
        return;
    }
    PyErr_NormalizeException(&type, &value, &traceback);
    PyRef old_type = PyRef::steal(type);
    PyRef old_value = PyRef::steal(value);
    PyRef old_traceback = PyRef::steal(traceback);

    PyRef text = PyRef::steal(PyObject_Str(old_value.get()));
    if (!text) return;
    PyRef message = PyRef::steal(PyUnicode_FromFormat(texts::kArgumentPrefixFormat, parameter_name, text.get()));
    if (!message) return;
    PyRef renamed = PyRef::steal(PyObject_CallFunctionObjArgs(PyExc_TypeError, message.get(), nullptr));
    if (!renamed) return;
    if (PyObject* cause = PyException_GetCause(old_value.get())) {
        PyException_SetCause(renamed.get(), cause);  // steals `cause`
    }
    PyErr_SetObject(PyExc_TypeError, renamed.get());
}

}  // namespace tallowmere::python
