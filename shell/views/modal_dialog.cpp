/*
 * Opens dialogs modally with the theme's base style, lets coroutines await their results, and
 * remembers per kind the folder last used in a file dialog. openModal and runModal both go through
 * prepareModal, which styles the dialog and resizes it if its code did not. runModal then waits on
 * a DialogWaiter that reports the result code or kDialogDestroyed. showModal, runTextFieldDialog
 * and runFileOpenDialog build on runModal and delete the dialog afterwards. Folders go to the
 * Preferences store set with useDialogFolderStore, or to a per-run table until one is set.
 */
#include "shell/views/modal_dialog.h"

#include "shell/views/shell_colors.h"

#include "common/preferences.h"

#include <QDialog>
#include <QLayout>
#include <QFileDialog>
#include <QFileInfo>
#include <QHash>
#include <QLineEdit>
#include <QPointer>

#include <qcoro/qcorosignal.h>

namespace ostrel {

namespace {

// Outlives the dialog: it reports either the dialog's result or its
// destruction, whichever comes first.
class DialogWaiter : public QObject
{
    Q_OBJECT
public:
    // Called from both finished and destroyed: a dialog that finishes and is then deleted would
    // report twice, so only the first call emits.
    void finish(int code)
    {
        if (m_done)
            return;
        m_done = true;
        Q_EMIT done(code);
    }
Q_SIGNALS:
    void done(int code);

private:
    bool m_done = false;
};

} // namespace

void applyDialogStyle(QDialog *dialog)
{
    // The flag makes styling happen once per dialog; a second call would prepend the base rules
    // again.
    if (dialog->property("ostrelDialogStyled").toBool())
        return;
    dialog->setProperty("ostrelDialogStyled", true);
    // The dialog counts as dark when its window colour's lightness is under one half; e.g. 0.2
    // picks the dark colours.
    const bool dark = dialog->palette().color(QPalette::Window).lightnessF() < 0.5;
    const ShellColors c = ShellColors::forTheme(dark);
    // The dialog's own rules come after these and win where they differ.
    const QString base =
        QStringLiteral("QDialog { background: %1; }"
                       " QDialog QLabel { color: %2; }"
                       " QDialog QLineEdit, QDialog QTextEdit, QDialog QPlainTextEdit, QDialog QComboBox, QDialog QSpinBox {"
                       " background: %3; color: %2; border: 1px solid %4; border-radius: 10px; padding: 6px 10px;"
                       " selection-background-color: %5; }"
                       " QDialog QListWidget, QDialog QListView, QDialog QTreeView, QDialog QTableView {"
                       " background: %3; color: %2; border: 1px solid %4; border-radius: 12px; }"
                       " QDialog QPushButton { background: %6; color: %5; border: 1px solid %7; border-radius: 10px;"
                       " padding: 7px 16px; font-weight: 600; min-width: 64px; }"
                       " QDialog QPushButton:hover { background: %8; }"
                       " QDialog QPushButton:disabled { color: %9; }")
            .arg(cssColor(c.panel), cssColor(c.text), cssColor(c.panel2), cssColor(c.border), cssColor(c.accent),
                 cssColor(c.accent, 0.12), cssColor(c.accent, 0.30), cssColor(c.accent, 0.22), cssColor(c.muted));
    dialog->setStyleSheet(base + QLatin1Char(' ') + dialog->styleSheet());
    // Only raises the minimum width; a larger one set by the dialog stays.
    if (dialog->minimumWidth() < kDialogMinimumWidth)
        dialog->setMinimumWidth(kDialogMinimumWidth);
}

namespace {

void prepareModal(QDialog *dialog)
{
    applyDialogStyle(dialog);
    // The style changes the fonts and paddings its children measured with:
    // a dialog that its code did not size takes its size from them again,
    // wrapped lines at its width included, before it opens.
    if (!dialog->testAttribute(Qt::WA_Resized)) {
        dialog->ensurePolished();
        if (QLayout *layout = dialog->layout())
            layout->activate();
        dialog->adjustSize();
    }
}

} // namespace

void openModal(QDialog *dialog)
{
    prepareModal(dialog);
    dialog->open();
}

QCoro::Task<int> runModal(QDialog *dialog)
{
    prepareModal(dialog);
    // The waiter has no parent and lives until the result is in, so it can still report after the
    // dialog is gone.
    auto *waiter = new DialogWaiter;
    QObject::connect(dialog, &QDialog::finished, waiter, &DialogWaiter::finish);
    QObject::connect(dialog, &QObject::destroyed, waiter, [waiter] { waiter->finish(kDialogDestroyed); });
    auto finished = qCoro(waiter, &DialogWaiter::done);
    dialog->open();
    int code = co_await finished;
    waiter->deleteLater();
    co_return code;
}

TaskHandle showModal(TaskRunner &tasks, QObject *owner, QDialog *dialog, const QString &name)
{
    return tasks.start(owner, name, [guard = QPointer<QDialog>(dialog)](TaskControl control) -> QCoro::Task<> {
        // If the dialog was deleted before the task started, the task ends without showing
        // anything.
        if (!guard)
            co_return;
        QCoro::Task<int> shown = runModal(guard);
        const int code = co_await std::move(shown);
        if (guard)
            guard->deleteLater();
        // A dialog deleted before it was closed went with its owner.
        if (code == kDialogDestroyed || control.isCancelled())
            throw TaskCancelled();
    });
}

QCoro::Task<std::optional<QString>> runTextFieldDialog(QDialog *dialog, QLineEdit *field)
{
    QPointer<QDialog> guard(dialog);
    auto run = runModal(dialog);
    const int code = co_await std::move(run);
    if (!guard)
        co_return std::nullopt;
    // Read before deleteLater, while the dialog and its field still exist; the text is trimmed, so
    // an accepted field of only spaces yields an empty string.
    const QString text = field->text().trimmed();
    guard->deleteLater();
    // Any code other than Accepted, such as a reject, gives nullopt.
    if (code != QDialog::Accepted)
        co_return std::nullopt;
    co_return text;
}

namespace {

Preferences *g_folderStore = nullptr;
QHash<QString, QString> g_runFolders; // without a store

std::optional<QString> storedDialogFolder(const QString &key)
{
    // With a store, the store's answer is used even when empty; the per-run table is read only
    // when there is no store.
    if (g_folderStore)
        return g_folderStore->getString(key);
    const auto found = g_runFolders.constFind(key);
    return found == g_runFolders.constEnd() ? std::nullopt : std::optional<QString>(*found);
}

// Remembering a folder is a convenience: a failed write is logged, and the
// folder still holds for this run (the store keeps it in memory).
QCoro::Task<> storeDialogFolder(QString key, QString folder)
{
    if (!g_folderStore) {
        g_runFolders.insert(key, folder);
        co_return;
    }
    try {
        QCoro::Task<> write = g_folderStore->setString(key, folder);
        co_await std::move(write);
    } catch (const std::exception &e) {
        qWarning("Could not remember the dialog folder: %s", e.what());
    }
}

} // namespace

QString dialogFolderKey(const QString &kind)
{
    // E.g. kind "images" gives the key ostrel_manager_dialog_folder_images_v1.
    return QStringLiteral("ostrel_manager_dialog_folder_") + kind + QStringLiteral("_v1");
}

void useDialogFolderStore(Preferences *store) { g_folderStore = store; }

QString lastDialogFolder(const QString &kind)
{
    if (kind.isEmpty())
        return QString();
    const QString folder = storedDialogFolder(dialogFolderKey(kind)).value_or(QString());
    // A remembered folder that no longer exists as a directory is ignored, so the file dialog
    // starts at its default.
    return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QString();
}

void rememberDialogFolder(const QString &kind, const QString &chosenPath)
{
    if (kind.isEmpty() || chosenPath.isEmpty())
        return;
    const QFileInfo info(chosenPath);
    // A chosen directory is kept as it is, and a chosen file gives its absolute folder; e.g. a
    // file in /data/photos gives /data/photos.
    const QString folder = info.isDir() ? info.absoluteFilePath() : info.absolutePath();
    // Skips the write when the same folder is already stored; an absent value never equals the
    // folder, so it gets written.
    if (storedDialogFolder(dialogFolderKey(kind)) == folder)
        return;
    // The write runs on by itself: nothing waits for the disk.
    QCoro::Task<> stored = storeDialogFolder(dialogFolderKey(kind), folder);
}

QCoro::Task<std::optional<QStringList>> runFileOpenDialog(QWidget *parent, bool multiple, QString nameFilter,
                                                          QString objectName, QString folderKind)
{
    // An empty start folder leaves the choice to QFileDialog.
    QPointer<QFileDialog> dialog = new QFileDialog(parent, QString(), lastDialogFolder(folderKind));
    if (!objectName.isEmpty())
        dialog->setObjectName(objectName);
    // ExistingFiles lets several files be picked; either mode accepts only files that exist.
    dialog->setFileMode(multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    if (!nameFilter.isEmpty())
        dialog->setNameFilter(nameFilter);
    auto run = runModal(dialog);
    const int code = co_await std::move(run);
    // The dialog is read after it closed, so it is deleted here, not on close.
    if (!dialog)
        co_return std::nullopt;
    const QStringList files = dialog->selectedFiles();
    dialog->deleteLater();
    if (code != QDialog::Accepted)
        co_return std::nullopt;
    if (!files.isEmpty())
        rememberDialogFolder(folderKind, files.first());
    co_return std::optional<QStringList>(files);
}

} // namespace ostrel

#include "modal_dialog.moc"
