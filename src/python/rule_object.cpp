// The Rule class: seven read-only attributes over one moved-in rule record.

#include "python/cooperation.hpp"
#include "python/module_classes.hpp"
#include "python/module_failures.hpp"
#include "python/py_ref.hpp"
#include "python/result_type.hpp"
#include "python/result_types.hpp"

namespace tallowmere::python {
namespace {

// PyObject_HEAD is a macro without a semicolon; keep it on its own line.
// clang-format off
struct RuleObject {
    PyObject_HEAD
    Rule record;
};
// clang-format on

// What one Rule object adds in Python: the object (the allocator rounds to
// 16 bytes) and its slot in the result list.
constexpr std::uint64_t kPythonBytesPerRule = (sizeof(RuleObject) + 15) / 16 * 16 + sizeof(PyObject*);

const Rule& record_of(PyObject* self) { return reinterpret_cast<RuleObject*>(self)->record; }

PyObject* get_antecedent(PyObject* self, void*) {
    const auto& items = record_of(self).antecedent;
    PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(items.size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < items.size(); ++i) {
        PyObject* item = PyLong_FromUnsignedLongLong(items[i]);
        if (item == nullptr) return nullptr;
        PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item);
    }
    return list.release();
}
PyObject* get_consequent(PyObject* self, void*) { return PyLong_FromUnsignedLongLong(record_of(self).consequent); }
PyObject* get_is_negative(PyObject* self, void*) { return PyBool_FromLong(record_of(self).is_negative); }
PyObject* get_measure_value(PyObject* self, void*) { return PyFloat_FromDouble(record_of(self).measure_value); }
PyObject* get_frequency_x(PyObject* self, void*) { return PyLong_FromUnsignedLongLong(record_of(self).frequency_x); }
PyObject* get_frequency_xa(PyObject* self, void*) { return PyLong_FromUnsignedLongLong(record_of(self).frequency_xa); }
PyObject* get_frequency_a(PyObject* self, void*) { return PyLong_FromUnsignedLongLong(record_of(self).frequency_a); }

PyGetSetDef rule_getset[] = {
    {"antecedent", get_antecedent, nullptr, nullptr, nullptr},
    {"consequent", get_consequent, nullptr, nullptr, nullptr},
    {"is_negative", get_is_negative, nullptr, nullptr, nullptr},
    {"measure_value", get_measure_value, nullptr, nullptr, nullptr},
    {"frequency_x", get_frequency_x, nullptr, nullptr, nullptr},
    {"frequency_xa", get_frequency_xa, nullptr, nullptr, nullptr},
    {"frequency_a", get_frequency_a, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

PyObject* create_rule_type() {
    return create_result_type<RuleObject>(texts::kRuleTypeName, {{Py_tp_getset, rule_getset}});
}

PyObject* make_rule_list(std::vector<Rule>&& rules, std::uint64_t budget) {
    // The objects come on top of the records, which they take over one by
    // one; a result that cannot fit is refused before any is made.
    const std::uint64_t records_bytes = rules.capacity() * sizeof(Rule);
    require_memory(MemoryStage::result, rules.size(), kPythonBytesPerRule, budget, records_bytes);
    const auto out_of_memory = [&](std::size_t made) {
        replace_memory_error(MemoryShortfall(MemoryStage::result, records_bytes + made * kPythonBytesPerRule, budget,
                                             rules.size(), true),
                             texts::kParameterNames);
        return nullptr;
    };

    PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(rules.size())));
    if (!list) return out_of_memory(0);
    LockHeldPacer pacer;
    for (std::size_t i = 0; i < rules.size(); ++i) {
        if (!pacer.step()) return nullptr;
        PyObject* rule = new_instance<RuleObject>(module_classes().rule_type, std::move(rules[i]));
        if (rule == nullptr) return out_of_memory(i);
        PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), rule);
    }
    rules.clear();
    return list.release();
}

}  // namespace tallowmere::python
