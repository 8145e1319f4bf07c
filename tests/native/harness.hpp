/*
 * Test bodies become static functions, each paired with a static object whose constructor appends
 * the name and function to one shared list before main starts. Inside a body, the check macros
 * evaluate their operands, compare them, and only on a mismatch render them as text and hand the
 * message to record_failure. None of them returns from the test, so one case can record several
 * failures. The helpers at the end burn time and build transaction data from literal or computed
 * rows.
 */
#pragma once
// A minimal test harness: test functions register themselves at static
// initialisation, CHECK records a failure with file:line and carries on, and
// main() runs everything and reports "N passed, N failed".

#include <bit>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace harness {

using TestFunction = void (*)();

// The name is a borrowed pointer, so it must outlive the registry entry; TEST_CASE passes a string
// literal, which lives as long as the program.
struct TestCase {
    const char* name;
    TestFunction function;
};

// Reached through a function because registrars in different source files run in no fixed order,
// and a plain global vector might not be constructed when the first of them needs it.
std::vector<TestCase>& registry();

struct Registrar {
    Registrar(const char* name, TestFunction function) { registry().push_back({name, function}); }
};

// Failures of the running test case (reset by main for each case).
void record_failure(const char* file, int line, const std::string& message);

// Labels that are printed with every failure while they are in scope, so a
// loop over a table of cases tells which row failed.
class Context {
public:
    explicit Context(std::string label);
    ~Context();
    // A label belongs to one scope; a copy would run the destructor a second time for the same
    // label.
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
};

template <class T>
std::string show(const T& value) {
    std::ostringstream out;
    // Strings must be tested before ranges: std::string also has begin() and end(), and would
    // otherwise be printed as a list of characters.
    if constexpr (std::is_convertible_v<const T&, std::string_view>) {
        out << '"' << std::string_view(value) << '"';
    } else if constexpr (std::is_floating_point_v<T>) {
        // 17 significant digits tell any two different finite doubles apart, and the bits also
        // separate zeros and NaNs. For example, 0.1 starts with 0.10000000000000001, and 1.0 gives
        // 1 [0x3ff0000000000000]. The cast widens a float so that its size matches the 64-bit
        // integer.
        out.precision(17);
        out << value << " [0x" << std::hex << std::bit_cast<std::uint64_t>(static_cast<double>(value)) << "]";
    } else if constexpr (requires {
                             value.begin();
                             value.end();
                         }) {
        out << "[";
        bool first = true;
        // Elements go back through show, so nesting works to any depth: the rows {0, 2} and {}
        // print as [[0, 2], []], and a map prints as a list of pairs.
        for (const auto& element : value) {
            if (!first) out << ", ";
            out << show(element);
            first = false;
        }
        out << "]";
    } else if constexpr (requires {
                             value.first;
                             value.second;
                         }) {
        out << "(" << show(value.first) << ", " << show(value.second) << ")";
    } else {
        // Last resort for integers and the like; a type without a stream operator fails to compile
        // here.
        out << value;
    }
    return out.str();
}

// Same bits, so that -0.0 differs from 0.0 and NaN equals itself.
inline bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

}  // namespace harness

#define HARNESS_CONCAT_INNER(a, b) a##b
#define HARNESS_CONCAT(a, b) HARNESS_CONCAT_INNER(a, b)

// The function is declared first so that the registrar can take its address, and the last line is
// left open for the body in braces. Static linkage lets two source files use the same test name.
#define TEST_CASE(name)                                                               \
    static void name();                                                               \
    static const ::harness::Registrar HARNESS_CONCAT(name, _registrar){#name, &name}; \
    static void name()

// The label needs a named object, since a temporary would be destroyed at the end of the
// statement. The line number in the name allows several contexts in one scope, provided they stand
// on different lines.
#define CONTEXT(label) const ::harness::Context HARNESS_CONCAT(context_, __LINE__)(label)

// The do-while makes the macro a single statement, so it can stand in an if without braces before
// an else. Code after a failed check still runs and must not rely on the condition.
#define CHECK(condition)                                                                          \
    do {                                                                                          \
        if (!(condition)) ::harness::record_failure(__FILE__, __LINE__, "CHECK(" #condition ")"); \
    } while (false)

// Each argument is evaluated once and kept, so side effects happen once and the message shows the
// values that were compared. With n equal to 2, CHECK_EQ(n, 3) reports "CHECK_EQ(n, 3): 2 != 3".
// For doubles, == accepts 0.0 against -0.0 and rejects NaN against itself.
#define CHECK_EQ(actual, expected)                                                                                 \
    do {                                                                                                           \
        const auto harness_actual = (actual);                                                                      \
        const auto harness_expected = (expected);                                                                  \
        if (!(harness_actual == harness_expected)) {                                                               \
            ::harness::record_failure(__FILE__, __LINE__,                                                          \
                                      "CHECK_EQ(" #actual ", " #expected "): " + ::harness::show(harness_actual) + \
                                          " != " + ::harness::show(harness_expected));                             \
        }                                                                                                          \
    } while (false)

// Bit-for-bit equality of two doubles.
#define CHECK_BITS(actual, expected)                                                                                 \
    do {                                                                                                             \
        const double harness_actual = (actual);                                                                      \
        const double harness_expected = (expected);                                                                  \
        if (!::harness::same_bits(harness_actual, harness_expected)) {                                               \
            ::harness::record_failure(__FILE__, __LINE__,                                                            \
                                      "CHECK_BITS(" #actual ", " #expected "): " + ::harness::show(harness_actual) + \
                                          " != " + ::harness::show(harness_expected));                               \
        }                                                                                                            \
    } while (false)

// |actual - expected| <= tolerance, for values known only to a few digits.
#define CHECK_NEAR(actual, expected, tolerance)                                                                      \
    do {                                                                                                             \
        const double harness_actual = (actual);                                                                      \
        const double harness_expected = (expected);                                                                  \
        if (!(std::fabs(harness_actual - harness_expected) <= (tolerance))) {                                        \
            ::harness::record_failure(__FILE__, __LINE__,                                                            \
                                      "CHECK_NEAR(" #actual ", " #expected "): " + ::harness::show(harness_actual) + \
                                          " vs " + ::harness::show(harness_expected));                               \
        }                                                                                                            \
    } while (false)

// A type derived from ExceptionType also passes. Any other exception is swallowed and gives the
// same message as no exception at all, so the test case carries on.
#define CHECK_THROWS_AS(expression, ExceptionType)                                                          \
    do {                                                                                                    \
        bool harness_caught = false;                                                                        \
        try {                                                                                               \
            (void)(expression);                                                                             \
        } catch (const ExceptionType&) {                                                                    \
            harness_caught = true;                                                                          \
        } catch (...) {}                                                                                    \
        if (!harness_caught)                                                                                \
            ::harness::record_failure(__FILE__, __LINE__, "expected " #ExceptionType " from " #expression); \
    } while (false)

#include <chrono>
#include <initializer_list>

#include "lib/transactions.hpp"

namespace fixtures {

// Keeps this thread busy (not asleep) for `duration`, as real work would.
inline void busy_for(std::chrono::microseconds duration) {
    // The steady clock is never set back, so a clock adjustment cannot stretch the wait; a zero or
    // negative duration ends at the first test.
    const auto until = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < until) {}
}

// Rows written as nested braces: rows({{0, 2}, {}, {1}}).
inline tallowmere::Transactions rows(std::initializer_list<std::initializer_list<std::uint64_t>> lists) {
    tallowmere::Transactions out;
    // An empty list still appends a row, which keeps later row numbers in place: {{0, 2}, {}, {1}}
    // makes three calls, with 2, 0 and 1 items.
    for (const auto& list : lists) out.append_row(std::span<const std::uint64_t>(list.begin(), list.size()));
    return out;
}

// For rows computed at run time, such as random data, whose number and lengths cannot be written
// out as braces.
inline tallowmere::Transactions rows(const std::vector<std::vector<std::uint64_t>>& lists) {
    tallowmere::Transactions out;
    for (const auto& list : lists) out.append_row(list);
    return out;
}

}  // namespace fixtures
