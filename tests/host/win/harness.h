/*
 * Declares the harness's registration, failure recording and check macros. WIN_TEST defines a case
 * function and a static Registration naming it. CHECK and CHECK_EQ record a failure through
 * recordFailure and let the case go on; REQUIRE records one and throws RequireFailed, which main
 * catches to end the case. The describe overloads turn values into text for CHECK_EQ failure
 * messages.
 */
#pragma once
// A very small test harness for the cross-compiled Windows tests: each
// program runs under Wine, so it stays free of anything that needs building
// for mingw first. Checks record a failure and go on; REQUIRE stops the case.
#include <cstdint>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace ostrel::wintest {

using TestFunction = void (*)();

// Has only a constructor, used for its side effect of adding a case to the registry.
struct Registration
{
    Registration(const char *suite, const char *name, TestFunction function);
};

// Thrown by REQUIRE after the failure is recorded, so main catches it without recording it again.
struct RequireFailed : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

void recordFailure(const char *file, int line, const std::string &message);
std::string narrow(const std::wstring &text);

// Strings are quoted; wide strings are narrowed to UTF-8 and prefixed with L.
inline std::string describe(const std::string &value)
{
    return "\"" + value + "\"";
}
inline std::string describe(const char *value)
{
    // A null pointer prints as null instead of being turned into a string.
    return value ? describe(std::string(value)) : "null";
}
inline std::string describe(const std::wstring &value)
{
    return "L\"" + narrow(value) + "\"";
}
inline std::string describe(const wchar_t *value)
{
    return value ? describe(std::wstring(value)) : "null";
}
inline std::string describe(bool value)
{
    return value ? "true" : "false";
}
// Declared ahead so the optional and vector overloads can reach the generic fallback for their
// elements.
template <typename T> std::string describe(const T &value);
template <typename T> std::string describe(const std::optional<T> &value)
{
    return value ? describe(*value) : "none";
}
template <typename T> std::string describe(const std::vector<T> &values)
{
    std::string out = "[";
    for (size_t i = 0; i < values.size(); ++i)
        out += (i ? ", " : "") + describe(values[i]);
    return out + "]";
}
template <typename T> std::string describe(const T &value)
{
    std::ostringstream stream;
    // Pointers print as addresses; enums are cast to long long because scoped enums have no stream
    // operator.
    if constexpr (std::is_pointer_v<T>)
        stream << reinterpret_cast<const void *>(value);
    else if constexpr (std::is_enum_v<T>)
        stream << static_cast<long long>(value);
    else
        stream << value;
    return stream.str();
}

// Returns whether the values matched, so a caller can branch on it.
template <typename A, typename B>
bool checkEqual(const A &actual, const B &expected, const char *actualText, const char *expectedText,
                const char *file, int line)
{
    if (actual == expected)
        return true;
    recordFailure(file, line,
                  std::string(actualText) + " == " + expectedText + "\n    actual:   " + describe(actual) +
                      "\n    expected: " + describe(expected));
    return false;
}

} // namespace ostrel::wintest

// WIN_TEST(A, B) declares A_B_run, registers it under suite A and name B, then ends with the
// function's header so the braces that follow become its body.
#define WIN_TEST(suite, name)                                                                                  \
    static void suite##_##name##_run();                                                                        \
    static ::ostrel::wintest::Registration suite##_##name##_registration(#suite, #name, suite##_##name##_run); \
    static void suite##_##name##_run()

// The do-while wrapper makes the macro one statement, safe after an unbraced if.
#define CHECK(condition)                                                                     \
    do {                                                                                     \
        if (!(condition))                                                                    \
            ::ostrel::wintest::recordFailure(__FILE__, __LINE__, "CHECK(" #condition ")");   \
    } while (0)

// Each argument is evaluated once, and its source text is kept for the message.
#define CHECK_EQ(actual, expected) \
    ::ostrel::wintest::checkEqual((actual), (expected), #actual, #expected, __FILE__, __LINE__)

// Unlike CHECK, this stops the case by throwing once the failure is recorded.
#define REQUIRE(condition)                                                                   \
    do {                                                                                     \
        if (!(condition)) {                                                                  \
            ::ostrel::wintest::recordFailure(__FILE__, __LINE__, "REQUIRE(" #condition ")"); \
            throw ::ostrel::wintest::RequireFailed(#condition);                              \
        }                                                                                    \
    } while (0)
