// The Rule class: seven read-only attributes over one moved-in rule record.

#include "python/py_ref.hpp"
#include "python/result_type.hpp"
#include "python/result_types.hpp"

namespace tallowmere::python {
namespace {

struct RuleObject {
    PyObject_HEAD Rule record;
};

PyObject* rule_type_object = nullptr;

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
    rule_type_object = create_result_type<RuleObject>(texts::kRuleTypeName, {{Py_tp_getset, rule_getset}});
    return rule_type_object;
}

PyObject* make_rule_list(std::vector<Rule>&& rules) {
    PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(rules.size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < rules.size(); ++i) {
        PyObject* rule = new_instance<RuleObject>(rule_type_object, std::move(rules[i]));
        if (rule == nullptr) return nullptr;
        PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), rule);
    }
    rules.clear();
    return list.release();
}

}  // namespace tallowmere::python
