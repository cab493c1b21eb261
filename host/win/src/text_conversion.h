#pragma once
// Command-line arguments and UTF-16 -> UTF-8 conversion for the entry point.
#include <string>
#include <vector>

namespace ostrel::win {

// UTF-8 form of a UTF-16 text; null, invalid (e.g. an unpaired surrogate) or
// unconvertible input gives the empty text.
std::string WideToUtf8(const wchar_t *text);

// Splits a command line by the system's argument rules and returns every
// argument after the program path as UTF-8; an empty list when splitting fails.
std::vector<std::string> ArgumentsFromCommandLine(const wchar_t *commandLine);

// The arguments of this process's own command line.
std::vector<std::string> ReadCommandLineArguments();

} // namespace ostrel::win
