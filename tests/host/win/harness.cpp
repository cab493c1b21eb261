/*
 * Runs the registered Windows test cases and reports each one. Static Registration objects created
 * by WIN_TEST append cases to a function-local registry; main walks it, resets the per-case
 * failure count, runs the case and prints an OK or FAILED line. recordFailure is the one place a
 * case is marked failed. The exit code is 0 when all pass, 1 on any failure and 2 when no case
 * ran.
 */
#include "harness.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

namespace ostrel::wintest {
namespace {

struct TestCase
{
    const char *suite;
    const char *name;
    TestFunction function;
};

// A function-local static is built on first use, so registrations from static objects in other
// files find it ready whatever order static initialisers run in.
std::vector<TestCase> &registry()
{
    static std::vector<TestCase> cases;
    return cases;
}

// Reset before each case and raised by recordFailure; a case passes only if it stays zero.
int gFailuresInCase = 0;

} // namespace

Registration::Registration(const char *suite, const char *name, TestFunction function)
{
    registry().push_back({suite, name, function});
}

void recordFailure(const char *file, int line, const std::string &message)
{
    ++gFailuresInCase;
    std::printf("%s:%d: failure: %s\n", file, line, message.c_str());
    // Flushing keeps the failure visible even if the case crashes afterwards.
    std::fflush(stdout);
}

std::string narrow(const std::wstring &text)
{
    // Lossy on purpose: only for messages.
    if (text.empty())
        return {};
    // The first call with no buffer returns the byte count needed; the second fills the string of
    // that size.
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0,
                                           nullptr, nullptr);
    std::string out(static_cast<size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), size, nullptr,
                          nullptr);
    return out;
}

} // namespace ostrel::wintest

// Usage: <program> [suite]   runs every case, or those of one suite.
int main(int argc, char **argv)
{
    using namespace ostrel::wintest;
    // An optional suite name limits the run to that suite.
    const char *suite = argc > 1 ? argv[1] : nullptr;
    int passed = 0;
    int failed = 0;
    for (const TestCase &test : registry()) {
        if (suite && std::strcmp(suite, test.suite) != 0)
            continue;
        // That suite checks the arguments ctest starts it with.
        if (!suite && std::strcmp(test.suite, "process_args") == 0)
            continue;
        std::printf("[ RUN      ] %s.%s\n", test.suite, test.name);
        std::fflush(stdout);
        gFailuresInCase = 0;
        try {
            // RequireFailed was already recorded by REQUIRE and is swallowed; other std::exception
            // types are recorded here.
            test.function();
        } catch (const RequireFailed &) {
        } catch (const std::exception &error) {
            recordFailure(__FILE__, __LINE__, std::string("unexpected exception: ") + error.what());
        }
        if (gFailuresInCase == 0) {
            ++passed;
            std::printf("[       OK ] %s.%s\n", test.suite, test.name);
        } else {
            ++failed;
            std::printf("[  FAILED  ] %s.%s\n", test.suite, test.name);
        }
    }
    // Running nothing, for example with an unknown suite name, exits with 2.
    if (passed + failed == 0) {
        std::printf("no test case in suite %s\n", suite ? suite : "(all)");
        return 2;
    }
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
