// Runs the registered test cases and reports "N passed, N failed"; exits
// non-zero on any failure.
//
//   native_tests               every case
//   native_tests NAME...       the cases with exactly these names
//   native_tests --list        the names, one per line (pytest makes one
//                              test item of each)

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "harness.hpp"

namespace harness {
namespace {

// Labels of the Context objects now alive, oldest first: the constructor pushes and the destructor
// pops, so the last one is the innermost.
std::vector<std::string>& contexts() {
    static std::vector<std::string> labels;
    return labels;
}

int& failures_in_case() {
    static int count = 0;
    return count;
}

const char* current_case = "";

}  // namespace

// A static inside the function is built on the first call, so code that runs before main can use
// the list whatever the order in which source files are initialised.
std::vector<TestCase>& registry() {
    static std::vector<TestCase> cases;
    return cases;
}

// Counts and prints but does not throw, so control goes back to the caller after a failure.
void record_failure(const char* file, int line, const std::string& message) {
    ++failures_in_case();
    std::fprintf(stderr, "%s:%d: [%s] %s\n", file, line, current_case, message.c_str());
    for (const std::string& label : contexts()) std::fprintf(stderr, "    while: %s\n", label.c_str());
}

Context::Context(std::string label) { contexts().push_back(std::move(label)); }
// Unwinding runs this before main's handlers do, so an uncaught exception is reported without the
// labels of the scopes it left.
Context::~Context() { contexts().pop_back(); }

}  // namespace harness

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
        for (const harness::TestCase& test : harness::registry()) std::printf("%s\n", test.name);
        return 0;
    }
    // The names are all checked before a case runs, so one unknown name ends the run with status 2
    // and no results.
    const std::vector<std::string> wanted(argv + 1, argv + argc);
    for (const std::string& name : wanted) {
        bool known = false;
        for (const harness::TestCase& test : harness::registry()) known = known || name == test.name;
        if (!known) {
            std::fprintf(stderr, "no test case named %s\n", name.c_str());
            return 2;
        }
    }
    int passed = 0;
    int failed = 0;
    for (const harness::TestCase& test : harness::registry()) {
        // Cases run in registry order, not command-line order, and a name given twice runs once.
        if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), test.name) == wanted.end()) continue;
        harness::current_case = test.name;
        harness::failures_in_case() = 0;
        try {
            test.function();
        } catch (const std::exception& error) {
            harness::record_failure(__FILE__, __LINE__, std::string("uncaught exception: ") + error.what());
        } catch (...) {
            harness::record_failure(__FILE__, __LINE__, "uncaught non-standard exception");
        }
        if (harness::failures_in_case() == 0) {
            ++passed;
        } else {
            ++failed;
            std::fprintf(stderr, "FAILED %s\n", test.name);
        }
    }
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
