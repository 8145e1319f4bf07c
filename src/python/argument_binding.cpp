/*
 * Places the arguments of a call into one slot per parameter, in passes whose order decides which
 * mistake is reported first. Positional values fill the slots from the left, keywords then fill
 * slots by name, and a last pass looks for required parameters still empty. The helpers above
 * bind_arguments() only word the TypeError for a wrong count or missing names. No reference counts
 * change, so the slots are valid only while the caller's arguments are.
 */
#include "python/argument_binding.hpp"

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "python/user_texts.hpp"

namespace tallowmere::python {
namespace {

void raise_type_error(const std::string& message) { PyErr_SetString(PyExc_TypeError, message.c_str()); }

std::size_t count_required(const Signature& signature) {
    std::size_t required = 0;
    for (const Parameter& p : signature.parameters) required += p.required;
    return required;
}

void raise_too_many_positional(const Signature& signature, Py_ssize_t given) {
    const std::size_t most = signature.parameters.size();
    const std::size_t least = count_required(signature);
    std::string message = std::string(signature.display_name) + texts::kTakes;
    // With two of three parameters required the message gives the range 2 to 3; with all three
    // required, just 3.
    if (least == most) {
        message += std::to_string(most);
    } else {
        message += texts::kFrom + std::to_string(least) + texts::kTo + std::to_string(most);
    }
    message += texts::kPositionalButGiven + std::to_string(given) + (given == 1 ? texts::kWasGiven : texts::kWereGiven);
    raise_type_error(message);
}

// 'a'; 'a' and 'b'; 'a', 'b', and 'c'.
std::string join_quoted_names(const std::vector<const char*>& names) {
    std::string joined;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) {
            // Two names get a joiner of their own; from three on, only the last gap differs from
            // the others.
            if (names.size() == 2) {
                joined += texts::kTwoNamesJoiner;
            } else if (i + 1 == names.size()) {
                joined += texts::kLastNameJoiner;
            } else {
                joined += texts::kNameJoiner;
            }
        }
        joined += std::string("'") + names[i] + "'";
    }
    return joined;
}

void raise_missing(const Signature& signature, const std::vector<const char*>& missing) {
    raise_type_error(std::string(signature.display_name) + texts::kMissing + std::to_string(missing.size()) +
                     texts::kRequiredPositional + (missing.size() == 1 ? texts::kArgument : texts::kArguments) + ": " +
                     join_quoted_names(missing));
}

}  // namespace

bool bind_arguments(const Signature& signature, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                    std::span<PyObject*> slots) {
    const std::size_t n_parameters = signature.parameters.size();
    // Null marks a parameter as unfilled, which the duplicate and missing checks below rely on.
    for (PyObject*& slot : slots) slot = nullptr;

    if (nargs > static_cast<Py_ssize_t>(n_parameters)) {
        raise_too_many_positional(signature, nargs);
        return false;
    }
    for (Py_ssize_t i = 0; i < nargs; ++i) slots[static_cast<std::size_t>(i)] = args[i];

    const Py_ssize_t n_keywords = kwnames == nullptr ? 0 : PyTuple_Size(kwnames);
    for (Py_ssize_t i = 0; i < n_keywords; ++i) {
        PyObject* key = PyTuple_GetItem(kwnames, i);
        Py_ssize_t key_length = 0;
        const char* key_text = key == nullptr ? nullptr : PyUnicode_AsUTF8AndSize(key, &key_length);
        // The Python call that failed has already set the error.
        if (key_text == nullptr) return false;
        // Carries its length, so a keyword with an embedded null character cannot match a shorter
        // parameter name.
        const std::string_view name(key_text, static_cast<std::size_t>(key_length));

        // One past the last parameter stands for no match.
        std::size_t match = n_parameters;
        for (std::size_t p = 0; p < n_parameters; ++p) {
            if (name == signature.parameters[p].name) {
                match = p;
                break;
            }
        }
        if (match == n_parameters) {
            raise_type_error(std::string(signature.display_name) + texts::kUnexpectedKeyword + std::string(name) + "'");
            return false;
        }
        // Filled already, by a positional value or an earlier keyword.
        if (slots[match] != nullptr) {
            raise_type_error(std::string(signature.display_name) + texts::kMultipleValues + std::string(name) + "'");
            return false;
        }
        // Keyword values follow the positional ones in `args`: with nargs 2, the first keyword's
        // value is args[2].
        slots[match] = args[nargs + i];
    }

    // Checked last, since a keyword may fill what the positional values left open. Names are
    // gathered in parameter order, so one message lists them all.
    std::vector<const char*> missing;
    for (std::size_t p = 0; p < n_parameters; ++p) {
        if (signature.parameters[p].required && slots[p] == nullptr) missing.push_back(signature.parameters[p].name);
    }
    if (!missing.empty()) {
        raise_missing(signature, missing);
        return false;
    }
    return true;
}

}  // namespace tallowmere::python
