#pragma once
// The operating system's folder-pick dialog, behind an interface so tests
// can choose a folder without a screen.
#include <QString>

#include <qcoro/qcorotask.h>

class QWidget;

namespace ostrel {

class FolderPicker
{
public:
    virtual ~FolderPicker() = default;
    // The chosen folder, or an empty text when the dialog is cancelled.
    virtual QCoro::Task<QString> pickFolder(QWidget *parent, QString title) = 0;
};

// QFileDialog in directory mode, opened without blocking the UI thread, in
// the folder last chosen for the same purpose (a kind of modal_dialog.h).
class DialogFolderPicker : public FolderPicker
{
public:
    explicit DialogFolderPicker(QString folderKind);
    QCoro::Task<QString> pickFolder(QWidget *parent, QString title) override;

private:
    QString m_folderKind;
};

} // namespace ostrel
