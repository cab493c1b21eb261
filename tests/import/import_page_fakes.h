/*
 * Provides a Toaster and a ShellDialogs that record what they are asked, plus helpers returning
 * short byte arrays that begin with image file headers for tests that need a recognised image.
 */
#pragma once
// Stand-ins and small fixtures shared by the import page and
// workspace-from-import tests.
#include "workspace/logic/shell_interfaces.h"

#include <QByteArray>
#include <QStringList>

namespace ostrel::test {

// Keeps every toast in order for later checks.
class RecordingToaster : public Toaster
{
public:
    void toast(const QString &message) override { messages << message; }
    QStringList messages;
};

class ScriptedDialogs : public ShellDialogs
{
public:
    // Always answers as if the text dialog were dismissed.
    QCoro::Task<std::optional<QString>> textDialog(const QString &, const QString &, const QString &) override
    {
        co_return std::nullopt;
    }
    QCoro::Task<bool> confirm(const QString &title, const QString &text, const QString &actionLabel) override
    {
        // Records the title and action label joined by '|', then answers with confirmAnswer, which
        // defaults to true.
        confirms << title + QLatin1Char('|') + actionLabel;
        texts << text;
        co_return confirmAnswer;
    }
    void closeTopDialogIfPossible() override {}
    bool confirmAnswer = true;
    QStringList confirms;
    QStringList texts;
};

// The first bytes of real image files, padded.
inline QByteArray jpegBytes(const QByteArray &tag = "photo", int size = 64)
{
    // The length is passed explicitly because the bytes contain NUL, which would end a C string
    // early.
    QByteArray b("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00", 11);
    b += tag;
    // A tag longer than the room left makes the array longer than size; nothing is ever cut.
    if (b.size() < size)
        b += QByteArray(size - b.size(), 'x');
    return b;
}
inline QByteArray pngBytes(const QByteArray &tag = "png")
{
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + tag + QByteArray(32, 'p');
}
inline QByteArray webpBytes()
{
    return QByteArray("RIFF\x20\x00\x00\x00WEBPVP8 ", 16) + QByteArray(32, 'w');
}

} // namespace ostrel::test
