#include "settings/views/update_check_ui.h"

#include "common/error.h"
#include "common/preferences.h"
#include "net/http_client.h"
#include "settings/views/web_pages.h"
#include "shell/views/dialog_parts.h"
#include "shell/views/modal_dialog.h"
#include "shell/views/ostrel_manager_app.h"

#include "shell/views/icon_font.h"

#include <QCoreApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardPaths>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <qcoro/qcorotimer.h>

namespace ostrel {

namespace {

HttpClient &http() { return updateEnvironment().http ? *updateEnvironment().http : defaultHttpClient(); }
Preferences &preferences()
{
    return updateEnvironment().preferences ? *updateEnvironment().preferences : Preferences::instance();
}

QString withoutExceptionPrefix(QString text)
{
    if (text.startsWith(QLatin1String("Exception: ")))
        text.remove(0, 11);
    return text;
}

QString installedText()
{
    return QStringLiteral("v") + update::installedVersion() + QLatin1Char('+') + QString::number(update::installedBuild());
}

// A dialog with a title, a text of at most 540 pixels and its buttons.
QDialog *messageDialog(QWidget *parent, const char *name, const QString &title, const QString &text, bool dismissible)
{
    auto *dialog = new QDialog(parent);
    dialog->setObjectName(QString::fromLatin1(name));
    dialog->setWindowTitle(title);
    if (!dismissible)
        dialog->setWindowFlag(Qt::WindowCloseButtonHint, false);
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 20, 24, 20);
    auto *heading = new QLabel(title, dialog);
    heading->setStyleSheet(QStringLiteral("QLabel { font-size: 19px; font-weight: 700; }"));
    layout->addWidget(heading);
    auto *body = new QLabel(text, dialog);
    body->setObjectName(QStringLiteral("dialogText"));
    body->setTextFormat(Qt::PlainText);
    body->setWordWrap(true);
    body->setMaximumWidth(540);
    layout->addWidget(body);
    auto *buttons = new QHBoxLayout;
    buttons->setObjectName(QStringLiteral("buttons"));
    buttons->addStretch(1);
    layout->addLayout(buttons);
    return dialog;
}

QPushButton *addButton(QDialog *dialog, const QString &text, const char *name, int result)
{
    auto *button = new QPushButton(text, dialog);
    button->setObjectName(QString::fromLatin1(name));
    if (auto *buttons = dialog->findChild<QHBoxLayout *>(QStringLiteral("buttons")))
        buttons->addWidget(button);
    QObject::connect(button, &QPushButton::clicked, dialog, [dialog, result] { dialog->done(result); });
    return button;
}

QCoro::Task<int> show(QPointer<QDialog> dialog)
{
    auto modal = runModal(dialog);
    const int result = co_await std::move(modal);
    if (dialog)
        dialog->deleteLater();
    co_return result;
}

constexpr int kSecond = 2; // the second button's result

QCoro::Task<> showFailure(QPointer<QWidget> context, const char *name, const QString &title, const QString &error,
                          const QString &advice)
{
    if (!context)
        co_return;
    QDialog *dialog = messageDialog(context, name, title, withoutExceptionPrefix(error) + QStringLiteral("\n\n") + advice,
                                    true);
    addButton(dialog, QStringLiteral("Close"), "closeButton", QDialog::Rejected);
    QPushButton *open = addButton(dialog, QStringLiteral("Open website"), "openWebsiteButton", kSecond);
    open->setIcon(icons::icon(u"open_in_new", QColor(0x4D, 0xA3, 0xFF)));
    auto shown = show(dialog);
    const int result = co_await std::move(shown);
    if (result == kSecond)
        openOstrelManagerDownload();
}

} // namespace

UpdateEnvironment &updateEnvironment()
{
    static UpdateEnvironment environment;
    return environment;
}

void openOstrelManagerDownload()
{
    const QUrl page = update::downloadPageUrl();
    if (!page.isEmpty() && urlOpener())
        urlOpener()(page);
}

QCoro::Task<> checkOstrelManagerForUpdates(QPointer<QWidget> context, bool automatic)
{
    update::ReleaseInfo release;
    QString failure;
    try {
        auto fetch = update::fetchLatestRelease(http());
        release = co_await std::move(fetch);
    } catch (const std::exception &e) {
        failure = errorText(e);
    }
    if (!failure.isEmpty()) {
        if (automatic || !context)
            co_return;
        auto shown = showFailure(context, kCheckFailedDialog, QStringLiteral("Could not check for updates"), failure,
                                 QStringLiteral("You can still check the official Ostrel Manager download page."));
        co_await std::move(shown);
        co_return;
    }
    if (!context)
        co_return;
    const update::Offer offer = update::decide(release, update::acceptedBuild(preferences()), automatic);
    const QString available = QStringLiteral("v") + release.version + QLatin1Char('+') + QString::number(release.build);
    if (offer == update::Offer::nothing)
        co_return;
    if (offer == update::Offer::upToDate) {
        QDialog *dialog = messageDialog(context, kUpToDateDialog, QStringLiteral("Ostrel Manager is up to date"),
                                        QStringLiteral("Installed: ") + installedText()
                                            + QStringLiteral("\nLatest published: ") + available,
                                        true);
        addButton(dialog, QStringLiteral("OK"), "okButton", QDialog::Accepted);
        auto shown = show(dialog);
        co_await std::move(shown);
        co_return;
    }
    QStringList lines{QStringLiteral("Installed: ") + installedText(), QStringLiteral("Available: ") + available};
    if (!release.published.isEmpty())
        lines << QStringLiteral("Published: ") + release.published;
    lines << QString()
          << (release.releaseNotes.isEmpty() ? QStringLiteral("A newer Ostrel Manager release is available.")
                                             : release.releaseNotes)
          << QString() << QStringLiteral("Would you like to update now?") << QString()
          << QStringLiteral("If you choose Later, this reminder will appear again the next time Ostrel Manager starts.");
    auto *dialog =
        new dialogs::UndismissableDialog(context, kUpdateAvailableDialog, QStringLiteral("Ostrel Manager update available"));
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 20, 24, 20);
    auto *heading = new QLabel(dialog->windowTitle(), dialog);
    heading->setStyleSheet(QStringLiteral("QLabel { font-size: 19px; font-weight: 700; }"));
    layout->addWidget(heading);
    auto *body = new QLabel(lines.join(QLatin1Char('\n')), dialog);
    body->setObjectName(QStringLiteral("dialogText"));
    body->setTextFormat(Qt::PlainText);
    body->setWordWrap(true);
    body->setMaximumWidth(540);
    layout->addWidget(body);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *later = new QPushButton(QStringLiteral("Later"), dialog);
    later->setObjectName(QStringLiteral("laterButton"));
    auto *now = new QPushButton(QStringLiteral("Update now"), dialog);
    now->setObjectName(QStringLiteral("updateNowButton"));
    now->setIcon(icons::icon(u"system_update", QColor(0x4D, 0xA3, 0xFF)));
    buttons->addWidget(later);
    buttons->addWidget(now);
    layout->addLayout(buttons);
    QObject::connect(later, &QPushButton::clicked, dialog, [dialog] { dialog->done(QDialog::Rejected); });
    QObject::connect(now, &QPushButton::clicked, dialog, [dialog] { dialog->done(QDialog::Accepted); });
    auto shown = show(dialog);
    const int result = co_await std::move(shown);
    if (result != QDialog::Accepted || !context)
        co_return;
    auto install = downloadAndLaunchOstrelManagerUpdate(context, release);
    co_await std::move(install);
}

QCoro::Task<bool> downloadAndLaunchOstrelManagerUpdate(QPointer<QWidget> context, update::ReleaseInfo release)
{
    QPointer<dialogs::UndismissableDialog> progress;
    if (context) {
        progress = new dialogs::UndismissableDialog(context, kUpdateProgressDialog,
                                                    QStringLiteral("Updating Ostrel Manager"));
        auto *layout = new QVBoxLayout(progress);
        layout->addWidget(new QLabel(QStringLiteral("Updating Ostrel Manager"), progress));
        auto *spinner = new QProgressBar(progress);
        spinner->setRange(0, 0);
        layout->addWidget(spinner);
        auto *text = new QLabel(
            QStringLiteral("Downloading and verifying the latest Ostrel Manager installer. Please wait..."), progress);
        text->setWordWrap(true);
        layout->addWidget(text);
        progress->open();
    }
    const auto closeProgress = [&progress] {
        if (progress) {
            progress->finish();
            progress->deleteLater();
        }
    };
    QString failure;
    try {
        QString folder = updateEnvironment().downloadFolder;
        if (folder.isEmpty())
            folder = QStandardPaths::writableLocation(QStandardPaths::TempLocation);
        auto download = update::downloadVerifiedInstaller(http(), release, folder);
        const QString path = co_await std::move(download);
        closeProgress();
        const auto &start = updateEnvironment().startInstaller;
        QString reason;
        if (!start) {
            // Nothing can start an installer here: the download page opens instead.
            openOstrelManagerDownload();
            co_return false;
        }
        if (!start(path, &reason)) {
            if (!reason.isEmpty())
                throw Error(reason);
            // Nothing to start on this system; the download page is open instead.
            co_return false;
        }
        auto remember = preferences().setInt(QString::fromLatin1(update::kAcceptedBuildKey), release.build);
        co_await std::move(remember);
        QTimer wait;
        wait.setSingleShot(true);
        wait.start(updateEnvironment().quitDelay);
        co_await wait;
        if (updateEnvironment().quit)
            updateEnvironment().quit();
        else
            QCoreApplication::exit(0);
        co_return true;
    } catch (const std::exception &e) {
        failure = errorText(e);
    }
    closeProgress();
    if (!context)
        co_return false;
    auto shown = showFailure(context, kInstallFailedDialog, QStringLiteral("Update could not be installed"), failure,
                             QStringLiteral("Your current Ostrel Manager has not been changed. You can try again, or "
                                            "use the official Ostrel website."));
    co_await std::move(shown);
    co_return false;
}

void scheduleAutomaticUpdateCheck(OstrelManagerApp *app, int attempt)
{
    auto *timer = new QTimer(app);
    timer->setSingleShot(true);
    app->setUpdateCheckTimer(timer);
    QPointer<OstrelManagerApp> guarded(app);
    QObject::connect(timer, &QTimer::timeout, app, [guarded, attempt, timer] {
        timer->deleteLater();
        if (!guarded)
            return;
        QWidget *context = guarded->window();
        if (!context || !context->isVisible()) {
            if (attempt < 4)
                scheduleAutomaticUpdateCheck(guarded, attempt + 1);
            return;
        }
        checkOstrelManagerForUpdates(QPointer<QWidget>(context), true);
    });
    timer->start(attempt == 0 ? 3000 : 2000);
}

} // namespace ostrel
