#pragma once
#include <QStringList>

namespace ostrel::host {

// The arguments after the program path, each decoded as UTF-8; an argument
// that is not valid UTF-8 becomes the empty text.
QStringList readCommandLineArguments(int argc, const char *const *argv);

} // namespace ostrel::host
