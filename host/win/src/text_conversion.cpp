/*
 * Turns the process command line into UTF-8 arguments. The system splits it into UTF-16 arguments,
 * the first one is dropped, and each remaining one goes through WideToUtf8. A failed conversion
 * becomes an empty argument, not an error.
 */
#include "text_conversion.h"

#include <windows.h>
#include <shellapi.h>

#include <cwchar>

namespace ostrel::win {

std::string WideToUtf8(const wchar_t *text)
{
    if (text == nullptr)
        return {};
    // Size including the terminator; 0 means invalid input or failure.
    const int sizeWithTerminator =
        ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, nullptr, 0, nullptr, nullptr);
    // A size of 1 is the terminator alone, i.e. empty input, and 0 is a failure; both give empty
    // text.
    if (sizeWithTerminator <= 1)
        return {};
    const int length = sizeWithTerminator - 1;
    std::string converted(static_cast<size_t>(length), '\0');
    // This call passes the length without the terminator, so exactly `length` bytes are written
    // and no terminator lands in the buffer.
    const int written = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text,
                                              static_cast<int>(std::wcslen(text)), converted.data(),
                                              length, nullptr, nullptr);
    if (written == 0)
        return {};
    converted.resize(static_cast<size_t>(written));
    return converted;
}

std::vector<std::string> ArgumentsFromCommandLine(const wchar_t *commandLine)
{
    int count = 0;
    // The array comes back as one block that LocalFree releases after the loop.
    wchar_t **arguments = ::CommandLineToArgvW(commandLine, &count);
    if (arguments == nullptr)
        return {};
    std::vector<std::string> result;
    // The first one is the program path, which the app has no use for.
    for (int i = 1; i < count; ++i)
        result.push_back(WideToUtf8(arguments[i]));
    ::LocalFree(arguments);
    return result;
}

std::vector<std::string> ReadCommandLineArguments()
{
    return ArgumentsFromCommandLine(::GetCommandLineW());
}

} // namespace ostrel::win
