/*
 * Turns argv into QStrings, skipping the program path and decoding each argument separately as
 * UTF-8.
 */
#include "host/command_line.h"

#include <QStringDecoder>

namespace ostrel::host {

QStringList readCommandLineArguments(int argc, const char *const *argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i) {
        // A fresh decoder per argument, so an error in one argument cannot mark the next one as
        // invalid.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString text = decoder.decode(QByteArrayView(argv[i]));
        args.append(decoder.hasError() ? QString() : text);
    }
    return args;
}

} // namespace ostrel::host
