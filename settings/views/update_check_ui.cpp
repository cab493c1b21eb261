/*
 * Runs the update check as the user meets it. checkOstrelManagerForUpdates fetches the latest
 * release and the accepted build, asks update::decide what to offer, and shows the matching
 * dialog; if the user accepts, it hands the release to downloadAndLaunchOstrelManagerUpdate. That
 * function downloads and verifies the installer behind a busy dialog, starts it through the
 * environment, records the accepted build and quits after a delay. A file-wide flag, held by a
 * scoped guard, lets one check run at a time. scheduleAutomaticUpdateCheck retries on timers until
 * the app window is visible, then starts the check as a task on the app's runner.
 */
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
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStandardPaths>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <qcoro/qcorotimer.h>

namespace ostrel {

namespace {

// Turns a missing client into an Error, so inside the try blocks below it ends as the run's
// failure text.
HttpClient &http(const UpdateEnvironment &env)
{
    if (!env.http)
        throw Error(QStringLiteral("The update check has no network client."));
    return *env.http;
}

// Like http(), but it is only reached after the fetch has succeeded, so a missing store fails the
// check at that point.
Preferences &preferences(const UpdateEnvironment &env)
{
    if (!env.preferences)
        throw Error(QStringLiteral("The update check has no settings store."));
    return *env.preferences;
}

// Formats the version as "v" + version + "+" + build; for example, version 2.1.0 with build 57
// gives "v2.1.0+57". The available release is formatted the same way further down.
QString installedText()
{
    return QStringLiteral("v") + update::installedVersion() + QLatin1Char('+') + QString::number(update::installedBuild());
}

// A dialog with a title, a text of at most 540 pixels and its buttons. The
// first button (Close or OK) is the one Enter presses.
QDialog *messageDialog(QWidget *parent, const char *name, const QString &title, const QString &text, bool dismissible)
{
    auto *dialog = new QDialog(parent);
    dialog->setObjectName(QString::fromLatin1(name));
    dialog->setWindowTitle(title);
    // A dialog that is not dismissible loses its title-bar close button; every caller in this file
    // passes true.
    if (!dismissible)
        dialog->setWindowFlag(Qt::WindowCloseButtonHint, false);
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->addWidget(dialogs::titleLabel(title, dialog));
    auto *body = new QLabel(text, dialog);
    body->setObjectName(QStringLiteral("dialogText"));
    // Plain text keeps error messages and file paths from being read as rich-text markup.
    body->setTextFormat(Qt::PlainText);
    body->setWordWrap(true);
    body->setMaximumWidth(540);
    layout->addWidget(body);
    // The box starts empty; addButton finds it later by the object name "buttons", so that name
    // must stay as it is.
    auto *buttons = dialogs::buttonBox(dialog, {});
    buttons->setObjectName(QStringLiteral("buttons"));
    layout->addWidget(buttons);
    return dialog;
}

// Picks the button's role from `result`: Accepted gives the accept role, Rejected the reject role,
// and anything else the action role. A click ends the dialog with `result`. In showFailure, Close
// is added first with Rejected and becomes the default; Open website ends the dialog with 2.
QPushButton *addButton(QDialog *dialog, const QString &text, const char *name, int result)
{
    auto *button = new QPushButton(text, dialog);
    button->setObjectName(QString::fromLatin1(name));
    if (auto *buttons = dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttons"))) {
        const bool first = buttons->buttons().isEmpty();
        buttons->addButton(button, result == QDialog::Accepted   ? QDialogButtonBox::AcceptRole
                                   : result == QDialog::Rejected ? QDialogButtonBox::RejectRole
                                                                 : QDialogButtonBox::ActionRole);
        // Only the first button added is default and auto-default, so Enter presses it even when a
        // later button has focus.
        button->setDefault(first);
        button->setAutoDefault(first);
    }
    QObject::connect(button, &QPushButton::clicked, dialog, [dialog, result] { dialog->done(result); });
    return button;
}

// Waits for the modal result, then deletes the dialog later if it still exists. The QPointer
// covers a parent that destroyed the dialog while the wait went on. It returns the code the dialog
// was ended with.
QCoro::Task<int> show(QPointer<QDialog> dialog)
{
    auto modal = runModal(dialog);
    const int result = co_await std::move(modal);
    if (dialog)
        dialog->deleteLater();
    co_return result;
}

// The same parent folder serves the download and the cleanup of leftovers, so both look in the
// same place.
QString updateFolderParent(const UpdateEnvironment &env)
{
    return env.downloadFolder.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::TempLocation)
                                        : env.downloadFolder;
}

// Results of extra buttons start at 2, because 0 and 1 are QDialog::Rejected and
// QDialog::Accepted; a third button uses kSecond + 1, which is 3.
constexpr int kSecond = 2; // the second button's result

QCoro::Task<> showFailure(QPointer<QWidget> context, DesktopOpener *opener, const char *name, const QString &title,
                          const QString &error, const QString &advice)
{
    // The context can be gone by the time a failure is shown; then the failure is dropped without
    // a dialog.
    if (!context)
        co_return;
    QDialog *dialog = messageDialog(context, name, title, withoutErrorLeadIn(error) + QStringLiteral("\n\n") + advice,
                                    true);
    addButton(dialog, QStringLiteral("Close"), "closeButton", QDialog::Rejected);
    QPushButton *open = addButton(dialog, QStringLiteral("Open website"), "openWebsiteButton", kSecond);
    open->setIcon(icons::icon(u"open_in_new", QColor(0x4D, 0xA3, 0xFF)));
    auto shown = show(dialog);
    const int result = co_await std::move(shown);
    if (result == kSecond)
        openOstrelManagerDownload(opener, context);
}

// Where nothing can start the installer (any system but Windows): the user
// is told where the verified installer is, and can open that folder or the
// download page.
QCoro::Task<> showInstallerSaved(QPointer<QWidget> context, DesktopOpener *opener, QString path)
{
    if (!context)
        co_return;
    // Open folder shows the folder that holds the installer, not the file itself.
    const QString folder = QFileInfo(path).absolutePath();
    QDialog *dialog = messageDialog(
        context, kInstallerSavedDialog, QStringLiteral("Update downloaded"),
        QStringLiteral("The verified installer was saved to:\n%1\n\nOstrel Manager cannot start an installer on this "
                       "system. Run it from that folder on Windows, or get the release for this system from the "
                       "download page. Your current Ostrel Manager has not been changed.")
            .arg(QDir::toNativeSeparators(path)),
        true);
    addButton(dialog, QStringLiteral("Close"), "closeButton", QDialog::Rejected);
    addButton(dialog, QStringLiteral("Open folder"), "openFolderButton", kSecond);
    QPushButton *open = addButton(dialog, QStringLiteral("Open website"), "openWebsiteButton", kSecond + 1);
    open->setIcon(icons::icon(u"open_in_new", QColor(0x4D, 0xA3, 0xFF)));
    auto shown = show(dialog);
    const int result = co_await std::move(shown);
    // 2 opens the folder and 3 opens the website; Close or Escape give Rejected and do nothing.
    if (result == kSecond)
        openOrSay(opener, context, QUrl::fromLocalFile(folder));
    else if (result == kSecond + 1)
        openOstrelManagerDownload(opener, context);
}

// One check at a time: a second click while one runs adds no dialog.
bool g_checkRunning = false;
// The guard clears the flag when the coroutine frame ends, whether through an early co_return, an
// exception or the end of the run. Copying is deleted so that no second instance can clear the
// flag early.
struct CheckRunning {
    CheckRunning() { g_checkRunning = true; }
    ~CheckRunning() { g_checkRunning = false; }
    CheckRunning(const CheckRunning &) = delete;
    CheckRunning &operator=(const CheckRunning &) = delete;
};

} // namespace

void openOstrelManagerDownload(DesktopOpener *opener, QWidget *context)
{
    openOrSay(opener, context, update::downloadPageUrl());
}

bool updateCheckRunning() { return g_checkRunning; }

QCoro::Task<> checkOstrelManagerForUpdates(UpdateEnvironment env, QPointer<QWidget> context, bool automatic)
{
    // It returns before making a guard, so a run that is turned away leaves the first run's flag
    // set.
    if (g_checkRunning)
        co_return;
    // The guard lives in the coroutine frame, so it is held across every await, including the
    // download started at the end.
    const CheckRunning running;
    // Once a run: an installer started by an earlier run has ended by now.
    if (automatic)
        update::removeLeftoverUpdateFolders(updateFolderParent(env));
    // A manual check shows at once that it is under way.
    QPointer<dialogs::UndismissableDialog> checking;
    if (!automatic && context) {
        // The dialog cannot be dismissed, so it stays up while the fetch runs; it is closed below
        // by finish() on success and on failure alike.
        checking = new dialogs::UndismissableDialog(context, kUpdateCheckingDialog,
                                                    QStringLiteral("Checking for updates"));
        auto *layout = new QVBoxLayout(checking);
        layout->setContentsMargins(24, 20, 24, 20);
        auto *row = new QHBoxLayout;
        row->addWidget(dialogs::busySpinner(checking));
        row->addWidget(dialogs::textLabel(QStringLiteral("Checking the official Ostrel website for a newer Ostrel "
                                                         "Manager..."),
                                          checking),
                       1);
        layout->addLayout(row);
        applyDialogStyle(checking);
        checking->open();
    }
    update::ReleaseInfo release;
    qint64 accepted = 0;
    QString failure;
    // Any std::exception from the fetch or the preference read becomes failure text instead of
    // escaping the coroutine.
    try {
        auto fetch = update::fetchLatestRelease(http(env));
        release = co_await std::move(fetch);
        accepted = update::acceptedBuild(preferences(env));
    } catch (const std::exception &e) {
        failure = errorText(e);
    }
    if (checking) {
        checking->finish();
        checking->deleteLater();
    }
    if (!failure.isEmpty()) {
        // Automatic runs end silently on failure, and so does a run whose window is gone.
        if (automatic || !context)
            co_return;
        auto shown = showFailure(context, env.opener, kCheckFailedDialog, QStringLiteral("Could not check for updates"), failure,
                                 QStringLiteral("You can still check the official Ostrel Manager download page."));
        co_await std::move(shown);
        co_return;
    }
    if (!context)
        co_return;
    // Any offer other than nothing and upToDate falls through to the update-available dialog
    // below.
    const update::Offer offer = update::decide(release, accepted, automatic);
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
    // The lines are Installed, Available, Published when it is known, a blank line, then the
    // release notes or a default sentence.
    QStringList lines{QStringLiteral("Installed: ") + installedText(), QStringLiteral("Available: ") + available};
    if (!release.published.isEmpty())
        lines << QStringLiteral("Published: ") + release.published;
    lines << QString()
          << (release.releaseNotes.isEmpty() ? QStringLiteral("A newer Ostrel Manager release is available.")
                                             : release.releaseNotes);
    // Only the Later and Update now buttons end this dialog.
    auto *dialog =
        new dialogs::UndismissableDialog(context, kUpdateAvailableDialog, QStringLiteral("Ostrel Manager update available"));
    dialog->setFixedWidth(600);
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->addWidget(dialogs::titleLabel(dialog->windowTitle(), dialog));
    // Long release notes scroll; the question stays below them in view.
    QVBoxLayout *notes = dialogs::scrollingColumn(dialog, layout);
    auto *body = dialogs::textLabel(lines.join(QLatin1Char('\n')), notes->parentWidget());
    body->setObjectName(QStringLiteral("dialogText"));
    notes->addWidget(body);
    notes->addStretch(1);
    // The scroll area is found by the name scrollingColumn gives it; capping its height at 320 px
    // keeps the question and buttons in view.
    if (auto *scroll = dialog->findChild<QScrollArea *>(QStringLiteral("dialogScroll")))
        scroll->setMaximumHeight(320);
    auto *question = dialogs::textLabel(QStringLiteral("Would you like to update now?"), dialog, true);
    question->setObjectName(QStringLiteral("updateQuestion"));
    layout->addWidget(question);
    layout->addWidget(dialogs::textLabel(
        QStringLiteral("If you choose Later, this reminder will appear again the next time Ostrel Manager starts."),
        dialog));
    auto *later = new QPushButton(QStringLiteral("Later"), dialog);
    later->setObjectName(QStringLiteral("laterButton"));
    auto *now = new QPushButton(QStringLiteral("Update now"), dialog);
    now->setObjectName(QStringLiteral("updateNowButton"));
    now->setIcon(icons::icon(u"system_update", QColor(0x4D, 0xA3, 0xFF)));
    layout->addWidget(dialogs::buttonBox(dialog, {{later, dialogs::kRejectRole}, {now, dialogs::kAcceptRole}}));
    QObject::connect(later, &QPushButton::clicked, dialog, [dialog] { dialog->done(QDialog::Rejected); });
    QObject::connect(now, &QPushButton::clicked, dialog, [dialog] { dialog->done(QDialog::Accepted); });
    auto shown = show(dialog);
    const int result = co_await std::move(shown);
    // Later gives Rejected and ends the check; so does a window that closed while the dialog was
    // open.
    if (result != QDialog::Accepted || !context)
        co_return;
    // The environment is moved because the check does not use it again. The running guard stays
    // held through the download, so a check started meanwhile returns at once.
    auto install = downloadAndLaunchOstrelManagerUpdate(std::move(env), context, release);
    co_await std::move(install);
}

// Shows a busy dialog, downloads and verifies the installer, and then either starts it and quits,
// shows where it was saved, or shows a failure. Only the path that starts the installer returns
// true, and that path exits the application.
QCoro::Task<bool> downloadAndLaunchOstrelManagerUpdate(UpdateEnvironment env, QPointer<QWidget> context,
                                                       update::ReleaseInfo release)
{
    QPointer<dialogs::UndismissableDialog> progress;
    if (context) {
        progress = new dialogs::UndismissableDialog(context, kUpdateProgressDialog,
                                                    QStringLiteral("Updating Ostrel Manager"));
        auto *layout = new QVBoxLayout(progress);
        layout->setContentsMargins(24, 20, 24, 20);
        layout->addWidget(dialogs::titleLabel(QStringLiteral("Updating Ostrel Manager"), progress));
        auto *spinner = new QProgressBar(progress);
        // A range of 0 to 0 turns the progress bar into a busy indicator with no percentage.
        spinner->setRange(0, 0);
        layout->addWidget(spinner);
        auto *text = new QLabel(
            QStringLiteral("Downloading and verifying the latest Ostrel Manager installer. Please wait..."), progress);
        text->setWordWrap(true);
        layout->addWidget(text);
        applyDialogStyle(progress);
        progress->open();
    }
    // The lambda is called after a successful download and again on the failure path; the QPointer
    // check makes a second call do nothing.
    const auto closeProgress = [&progress] {
        if (progress) {
            progress->finish();
            progress->deleteLater();
        }
    };
    QString failure;
    try {
        auto download = update::downloadVerifiedInstaller(http(env), release, updateFolderParent(env));
        const QString path = co_await std::move(download);
        closeProgress();
        const auto &start = env.startInstaller;
        QString reason;
        // There are three outcomes. A true result goes on to quit. A false result with a reason
        // deletes the download folder and throws, so the failure dialog shows the reason. A false
        // result with no reason, or a missing startInstaller, shows the saved-installer dialog and
        // returns false.
        if (!start || !start(path, &reason)) {
            if (!reason.isEmpty()) {
                // Refused: nothing will run it.
                update::removeUpdateFolderOf(path);
                throw Error(reason);
            }
            // Nothing can start an installer here: the user is told where it is.
            auto saved = showInstallerSaved(context, env.opener, path);
            co_await std::move(saved);
            co_return false;
        }
        // The accepted build is stored only once the installer has started, and this is awaited so
        // the write finishes before the program quits.
        auto remember = preferences(env).setInt(QString::fromLatin1(update::kAcceptedBuildKey), release.build);
        co_await std::move(remember);
        QTimer wait;
        wait.setSingleShot(true);
        // The wait is quitDelay, which is 1200 ms unless the environment sets another value.
        wait.start(env.quitDelay);
        co_await wait;
        if (env.quit)
            env.quit();
        else
            QCoreApplication::exit(0);
        co_return true;
    } catch (const std::exception &e) {
        failure = errorText(e);
    }
    // This covers failures thrown before the first closeProgress, such as a failed download.
    closeProgress();
    if (!context)
        co_return false;
    auto shown = showFailure(context, env.opener, kInstallFailedDialog, QStringLiteral("Update could not be installed"), failure,
                             QStringLiteral("Your current Ostrel Manager has not been changed. You can try again, or "
                                            "use the official Ostrel website."));
    co_await std::move(shown);
    co_return false;
}

TaskHandle startUpdateCheck(TaskRunner &tasks, UpdateEnvironment environment, QPointer<QWidget> context,
                            bool automatic)
{
    // With no owner widget, the task does not depend on any page. Each call of the lambda copies
    // the environment into a new check.
    return tasks.start(nullptr, QStringLiteral("Check for updates"),
                       [environment = std::move(environment), context, automatic](TaskControl) {
                           return checkOstrelManagerForUpdates(environment, context, automatic);
                       });
}

void scheduleAutomaticUpdateCheck(UpdateEnvironment env, OstrelManagerApp *app, int attempt)
{
    // Each attempt uses a new single-shot timer, parented to the app and handed to it through
    // setUpdateCheckTimer; the timer deletes itself when it fires.
    auto *timer = new QTimer(app);
    timer->setSingleShot(true);
    app->setUpdateCheckTimer(timer);
    QPointer<OstrelManagerApp> guarded(app);
    QObject::connect(timer, &QTimer::timeout, app, [env = std::move(env), guarded, attempt, timer] {
        timer->deleteLater();
        if (!guarded)
            return;
        QWidget *context = guarded->window();
        // While the window is missing or hidden, the schedule retries up to attempt 4: the timers
        // fire about 3, 5, 7, 9 and 11 s after the first call, and after the last one no check
        // runs.
        if (!context || !context->isVisible()) {
            if (attempt < 4)
                scheduleAutomaticUpdateCheck(env, guarded, attempt + 1);
            return;
        }
        startUpdateCheck(guarded->tasks(), env, QPointer<QWidget>(context), true);
    });
    timer->start(attempt == 0 ? 3000 : 2000);
}

} // namespace ostrel
