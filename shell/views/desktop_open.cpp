#include "shell/views/desktop_open.h"

#include "common/desktop_opener.h"
#include "shell/views/dialog_parts.h"
#include "shell/views/modal_dialog.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace ostrel {

namespace {

QCoro::Task<> sayNotOpened(QPointer<QWidget> context, QUrl url)
{
    if (!context)
        co_return;
    const bool configured = !url.isEmpty();
    QPointer<QDialog> dialog = dialogs::newDialog(
        context, kPageNotOpenedDialog,
        configured ? QStringLiteral("The page could not be opened") : QStringLiteral("No website address"));
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->addWidget(dialogs::titleLabel(dialog->windowTitle(), dialog));
    QLabel *text = dialogs::textLabel(
        configured ? QStringLiteral("No browser opened %1. You can copy the address and open it yourself.")
                         .arg(url.toString())
                   : QStringLiteral("No website address is configured for this installation, so there is no page "
                                    "to open and nothing was copied."),
        dialog);
    text->setObjectName(QStringLiteral("dialogText"));
    layout->addWidget(text);
    auto *close = new QPushButton(QStringLiteral("Close"), dialog);
    close->setObjectName(QStringLiteral("closeButton"));
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::reject);
    QList<dialogs::DialogButton> buttons{{close, dialogs::kRejectRole}};
    if (configured) {
        auto *copy = new QPushButton(QStringLiteral("Copy address"), dialog);
        copy->setObjectName(QStringLiteral("copyAddressButton"));
        copy->setStyleSheet(dialogs::primaryStyle());
        copy->setDefault(true);
        QObject::connect(copy, &QPushButton::clicked, dialog, [dialog, url] {
            QApplication::clipboard()->setText(url.toString());
            dialog->done(QDialog::Accepted);
        });
        buttons.append({copy, dialogs::kAcceptRole});
    }
    layout->addWidget(dialogs::buttonBox(dialog, buttons));
    auto run = runModal(dialog);
    co_await std::move(run);
    if (dialog)
        dialog->deleteLater();
}

} // namespace

bool openOrSay(DesktopOpener *opener, QWidget *context, const QUrl &url)
{
    if (!url.isEmpty() && opener && opener->openUrl(url))
        return true;
    sayNotOpened(QPointer<QWidget>(context), url);
    return false;
}

} // namespace ostrel
