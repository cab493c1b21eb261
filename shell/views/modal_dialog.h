#pragma once
// Opening a dialog modally without blocking the UI thread.
#include "common/task_runner.h"

#include <qcoro/qcorotask.h>

#include <QString>
#include <QStringList>

#include <optional>

class QDialog;
class QLineEdit;
class QWidget;

namespace ostrel {

class Preferences;

// Opens `dialog` with QDialog::open() and completes with its result code once
// it is finished, or with kDialogDestroyed when the dialog (or its parent)
// is deleted first, so a caller never waits for a signal that cannot come.
QCoro::Task<int> runModal(QDialog *dialog);

inline constexpr int kDialogDestroyed = -1;

// Opens `dialog` as runModal does, for a caller that waits on nothing: no
// task is left running, and the dialog's own signals say how it ended.
void openModal(QDialog *dialog);

// Opens `dialog` for someone who does not wait on it, as a task of `tasks`
// that `owner` owns: the dialog is deleted once it is closed, and when the
// owner goes first the task is cancelled (a dialog that is the owner's child
// goes with it). Null `owner`: the program's.
TaskHandle showModal(TaskRunner &tasks, QObject *owner, QDialog *dialog, const QString &name);

// Runs a dialog that asks for one line of text: the field's text, trimmed,
// when the dialog was accepted; nothing when it was cancelled or deleted.
// The dialog is deleted afterwards.
QCoro::Task<std::optional<QString>> runTextFieldDialog(QDialog *dialog, QLineEdit *field);

// The system's file-open dialog for existing files (one, or several when
// `multiple`), limited by `nameFilter` when given: the chosen files, or
// nothing when it was cancelled or deleted.
// With a `folderKind` (one of the kinds below) it opens in the folder last
// chosen from a dialog of that kind.
QCoro::Task<std::optional<QStringList>> runFileOpenDialog(QWidget *parent, bool multiple,
                                                          QString nameFilter = QString(),
                                                          QString objectName = QString(),
                                                          QString folderKind = QString());

// What a file dialog is for: each purpose remembers its own last folder.
inline constexpr const char *kImportFolderKind = "import";
inline constexpr const char *kExportFolderKind = "export";
inline constexpr const char *kReportFolderKind = "report";
inline constexpr const char *kPhotosFolderKind = "photos";
inline constexpr const char *kAttachmentsFolderKind = "attachments";
inline constexpr const char *kBrandingFolderKind = "branding";

// The folder a file dialog of `kind` opens in (empty: the system's choice,
// also when the remembered folder is gone), and remembering the folder of a
// path chosen in one. The folders are kept in the store the program's start
// hands to useDialogFolderStore, so the next start opens there too; without
// one they last for this run only.
QString lastDialogFolder(const QString &kind);
void useDialogFolderStore(Preferences *store); // not owned; nullptr: this run only
void rememberDialogFolder(const QString &kind, const QString &chosenPath);
// The preferences key of `kind`'s folder.
QString dialogFolderKey(const QString &kind);

// Every dialog of the program looks alike: the theme's panel and text
// colours, rounded fields and buttons, and at least this width.
inline constexpr int kDialogMinimumWidth = 420;
// Applies that style once (runModal does it for every dialog it opens).
void applyDialogStyle(QDialog *dialog);

} // namespace ostrel
