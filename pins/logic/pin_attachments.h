#pragma once
// Attachments of a pin: references to files on this computer, kept in the
// pin's attachmentPaths. Nothing is copied, uploaded or deleted; these are
// the rules of the list and the texts of the add, open and remove actions.
#include <QString>
#include <QStringList>
#include <QStringView>

namespace ostrel::pin_attachments {

// The panel shows this many attachment rows; a count line stands for the rest.
inline constexpr int kRowsShown = 6;

// ".jpg", ".jpeg", ".png", ".webp", ".bmp" or ".gif", any case.
bool isImageAttachment(QStringView path);
// The trimmed path's last piece after "/" or "\"; "Attachment" when blank.
QString fileNameFromPath(QStringView path);

// The current paths followed by the chosen ones, each distinct text once,
// blanks dropped.
QStringList withAdded(const QStringList &current, const QStringList &chosen);
// Every path whose trimmed text differs from the trimmed `path`.
QStringList withRemoved(const QStringList &current, QStringView path);

// True when `path` names an existing regular file on this computer. Only a
// local path qualifies: addresses ("scheme:..." other than a drive letter),
// network shares and blanks never do, so opening an attachment can never
// reach the network or another program's handler.
bool isOpenableLocalFile(const QString &path);

// Texts.
QString addedMessage(qsizetype count);        // "3 attachments saved to this desktop pin."
QString addFailedMessage(const QString &error);
QString removedMessage(QStringView path);     // "<name> removed from this pin. ..."
QString openFailedMessage(const QString &error);
QString notFoundMessage();
QString sectionSubtitle(qsizetype count);     // "2 desktop attachments" / "No desktop attachments saved yet"
QString moreLine(qsizetype count);            // "+ 1 more attachment saved" (empty up to kRowsShown)

} // namespace ostrel::pin_attachments
