// Command-line arguments and UTF-16 -> UTF-8 conversion.
#include "harness.h"
#include "text_conversion.h"

using namespace ostrel::win;

// Each case gives the exact UTF-8 bytes expected. A null pointer reads like an empty string. A
// single unpaired surrogate empties the whole result instead of leaving the valid text around it
// converted, whether the surrogate is high or low, mid-text or last.
WIN_TEST(text, wide_to_utf8_converts_valid_text_and_empties_invalid_text)
{
    const struct
    {
        const wchar_t *input;
        std::string expected;
    } cases[] = {
        {nullptr, ""},
        {L"", ""},
        {L"plain", "plain"},
        {L"gr\u00fc\u00dfe", "gr\xc3\xbc\xc3\x9f" "e"},
        {L"\u5730\u56f3", "\xe5\x9c\xb0\xe5\x9b\xb3"},
        {L"pin \U0001F4CD", "pin \xf0\x9f\x93\x8d"}, // a surrogate pair
        {L"a\xD800" L"b", ""},                      // unpaired high surrogate
        {L"\xDC00", ""},                            // unpaired low surrogate
        {L"end\xD83D", ""},                         // high surrogate at the end
    };
    for (const auto &c : cases)
        CHECK_EQ(WideToUtf8(c.input), c.expected);
}

// The first token, the program, is dropped even when it is quoted and holds spaces. An empty
// quoted argument stays as an empty string. Three backslashes before a quote give one backslash
// and a literal quote. A bad surrogate empties only its own argument.
WIN_TEST(text, arguments_follow_the_system_splitting_rules_and_skip_the_program)
{
    using Args = std::vector<std::string>;
    const struct
    {
        const wchar_t *commandLine;
        Args expected;
    } cases[] = {
        {L"ostrel_manager.exe \"a b\" c", Args{"a b", "c"}},
        {L"ostrel_manager.exe", Args{}},
        {L"\"C:\\Program Files\\Ostrel\\ostrel_manager.exe\" --flag", Args{"--flag"}},
        {L"ostrel_manager.exe \"\" x", Args{"", "x"}},
        {L"ostrel_manager.exe a\\\\\\\"b", Args{"a\\\"b"}},
        {L"ostrel_manager.exe ok \xD800 \u00e9", Args{"ok", "", "\xc3\xa9"}},
    };
    for (const auto &c : cases)
        CHECK_EQ(ArgumentsFromCommandLine(c.commandLine), c.expected);
}

// ctest starts this suite as: <program> process_args "a b" c
WIN_TEST(process_args, the_process_command_line_reaches_the_app_as_utf8)
{
    // Only the program is dropped, so the suite name arrives as the first argument.
    CHECK_EQ(ReadCommandLineArguments(), (std::vector<std::string>{"process_args", "a b", "c"}));
}
