/*
 * Opens an address or file through a DesktopOpener and, when that fails, shows a modal dialog over
 * a given widget saying so. openOrSay tries the opener first. On an empty address, a null opener
 * or a failed open it calls sayNotOpened, which takes its wording from notOpenedText and builds
 * the dialog from the dialogs:: parts. The copy button, when there is one, puts the path or
 * address on the clipboard and closes the dialog as accepted.
 */
#include "shell/views/desktop_open.h"

#include "common/desktop_opener.h"
#include "shell/views/dialog_parts.h"
#include "shell/views/modal_dialog.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace ostrel {

namespace {

// What the dialog says: a file or folder is the user's path to copy, any
// other address a web page's.
struct NotOpenedText {
    QString title;
    QString text;
    QString copyLabel; // empty: nothing to copy
    // The exact text the copy button puts on the clipboard: the native path for a local file, the
    // full address otherwise.
    QString copied;
};

NotOpenedText notOpenedText(const QUrl &url)
{
    // Checked first: an empty address gets no copy label, so the dialog offers only Close.
    if (url.isEmpty())
        return {QStringLiteral("No website address"),
                QStringLiteral("No website address is configured for this installation, so there is no page "
                               "to open and nothing was copied."),
                QString(), QString()};
    if (url.isLocalFile()) {
        // Uses the platform's separators, so the path shown and the path copied are the same
        // string.
        const QString path = QDir::toNativeSeparators(url.toLocalFile());
        return {QStringLiteral("The file could not be opened"),
                QStringLiteral("No application opened %1. You can copy the path and open it yourself.").arg(path),
                QStringLiteral("Copy path"), path};
    }
    return {QStringLiteral("The page could not be opened"),
            QStringLiteral("No browser opened %1. You can copy the address and open it yourself.").arg(url.toString()),
            QStringLiteral("Copy address"), url.toString()};
}

void sayNotOpened(QWidget *context, const QUrl &url)
{
    // Without a widget to place it over, no dialog is made and the failure is silent; openOrSay
    // still returns false.
    if (!context)
        return;
    const NotOpenedText said = notOpenedText(url);
    QPointer<QDialog> dialog = dialogs::newDialog(context, kPageNotOpenedDialog, said.title);
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->addWidget(dialogs::titleLabel(dialog->windowTitle(), dialog));
    QLabel *text = dialogs::textLabel(said.text, dialog);
    text->setObjectName(QStringLiteral("dialogText"));
    layout->addWidget(text);
    auto *close = new QPushButton(QStringLiteral("Close"), dialog);
    close->setObjectName(QStringLiteral("closeButton"));
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::reject);
    QList<dialogs::DialogButton> buttons{{close, dialogs::kRejectRole}};
    if (!said.copyLabel.isEmpty()) {
        auto *copy = new QPushButton(said.copyLabel, dialog);
        copy->setObjectName(QStringLiteral("copyAddressButton"));
        copy->setStyleSheet(dialogs::primaryStyle());
        copy->setDefault(true);
        QObject::connect(copy, &QPushButton::clicked, dialog, [dialog, copied = said.copied] {
            QApplication::clipboard()->setText(copied);
            dialog->done(QDialog::Accepted);
        });
        buttons.append({copy, dialogs::kAcceptRole});
    }
    layout->addWidget(dialogs::buttonBox(dialog, buttons));
    // The dialog deletes itself once closed, whichever button or Escape closed it.
    QObject::connect(dialog, &QDialog::finished, dialog, &QObject::deleteLater);
    openModal(dialog);
}

} // namespace

bool openOrSay(DesktopOpener *opener, QWidget *context, const QUrl &url)
{
    // An empty address never reaches the opener.
    if (!url.isEmpty() && opener && opener->openUrl(url))
        return true;
    sayNotOpened(context, url);
    return false;
}

} // namespace ostrel
