/*
 * Holds the list rules and messages for a pin's attachments, which are stored as file paths.
 * withAdded and withRemoved build the new path list for the add and remove actions, and
 * isOpenableLocalFile decides whether a path may be opened. The other functions produce the texts
 * for each action and for the panel's attachment section.
 */
#include "pins/logic/pin_attachments.h"

#include "workspace/logic/photo_identity.h"

#include <QRegularExpression>
#include <QSet>

namespace ostrel::pin_attachments {

bool isImageAttachment(QStringView path)
{
    const QString p = path.trimmed().toString().toLower();
    for (const char *ext : {".jpg", ".jpeg", ".png", ".webp", ".bmp", ".gif"}) {
        if (p.endsWith(QLatin1StringView(ext)))
            return true;
    }
    return false;
}

QString fileNameFromPath(QStringView path)
{
    const QString p = path.trimmed().toString();
    if (p.isEmpty())
        return QStringLiteral("Attachment");
    // Either separator counts; with neither, cut is -1 and the whole trimmed path comes back. For
    // example, "C:\docs\a.pdf" gives "a.pdf".
    const qsizetype cut = std::max(p.lastIndexOf(QLatin1Char('/')), p.lastIndexOf(QLatin1Char('\\')));
    return p.mid(cut + 1);
}

QStringList withAdded(const QStringList &current, const QStringList &chosen)
{
    QStringList out;
    QSet<QString> seen;
    for (const QStringList *list : {&current, &chosen}) {
        for (const QString &p : *list) {
            // The blank check trims, but duplicates compare exact text, so "a.jpg" and " a.jpg"
            // are both kept; repeats already inside current are dropped too.
            if (p.trimmed().isEmpty() || seen.contains(p))
                continue;
            seen.insert(p);
            out.append(p);
        }
    }
    return out;
}

QStringList withRemoved(const QStringList &current, QStringView path)
{
    const QStringView target = path.trimmed();
    QStringList out;
    for (const QString &p : current) {
        // Every entry that trims to the target is removed, not just the first.
        if (QStringView(p).trimmed() != target)
            out.append(p);
    }
    return out;
}

bool isOpenableLocalFile(const QString &path)
{
    const QString p = path.trimmed();
    // "C:\..." is a drive; "file:", "http:", "mailto:", "ms-settings:" name
    // addresses, not files.
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.\\-]+:"));
    // A letter and at least one more character must come before the colon, so a drive such as "C:"
    // goes on to the file check while "file:" or "http:" is refused.
    if (scheme.match(p).hasMatch())
        return false;
    return ostrelLocalFileExists(p);
}

QString addedMessage(qsizetype count)
{
    return QString::number(count) + QStringLiteral(" attachment") + (count == 1 ? QString() : QStringLiteral("s"))
        + QStringLiteral(" saved to this desktop pin.");
}

QString addFailedMessage(const QString &error)
{
    return QStringLiteral("Could not add attachment: ") + error;
}

QString removedMessage(QStringView path)
{
    return fileNameFromPath(path) + QStringLiteral(" removed from this pin. Original file kept on this computer.");
}

QString openFailedMessage(const QString &error)
{
    return QStringLiteral("Could not open attachment: ") + error;
}

QString notFoundMessage()
{
    return QStringLiteral("This attachment can no longer be found on this computer.");
}

QString sectionSubtitle(qsizetype count)
{
    if (count == 0)
        return QStringLiteral("No desktop attachments saved yet");
    return QString::number(count) + QStringLiteral(" desktop attachment") + (count == 1 ? QString() : QStringLiteral("s"));
}

QString moreLine(qsizetype count)
{
    // Counts up to kRowsShown give no line; 8 attachments give "+ 2 more attachments saved".
    const qsizetype more = count - kRowsShown;
    if (more <= 0)
        return QString();
    return QStringLiteral("+ ") + QString::number(more) + QStringLiteral(" more attachment")
        + (more == 1 ? QString() : QStringLiteral("s")) + QStringLiteral(" saved");
}

} // namespace ostrel::pin_attachments
