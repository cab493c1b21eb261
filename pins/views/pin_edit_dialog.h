#pragma once
// The "Manager Edit" dialog of the selected-pin panel: the pin's title,
// type, audit details, work status, notes and colour, a preview of the
// changes, and Save, which hands the edited pin to the panel's save. The
// dialog never talks to the live workspace.
#include "pins/logic/pin_edit_draft.h"
#include "pins/views/pin_panel_services.h"

#include <QDialog>
#include <QMap>

class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace ostrel {

class TaskRunner;

class PinEditDialog : public QDialog
{
    Q_OBJECT
public:
    PinEditDialog(const WorkspaceAsset &asset, const PinPanelColors &colors, QWidget *parent = nullptr);

    const WorkspaceAsset &asset() const { return m_asset; }
    PinEditValues values() const;
    WorkspaceAsset editedAsset() const { return pinEditUpdatedAsset(m_asset, values()); }

    // The field with this label ("Pin title", "Work note", ...): a QLineEdit
    // or a QPlainTextEdit.
    QWidget *field(const QString &label) const { return m_fields.value(label); }
    QComboBox *colourPicker() const { return m_colour; }
    QPushButton *discardButton() const { return m_discard; }
    QPushButton *previewButton() const { return m_preview; }
    QPushButton *saveButton() const { return m_save; }
    // The open "Edit Preview Summary" dialog, or null.
    QDialog *previewDialog() const { return m_previewDialog; }

    // Opens the preview over this dialog (not waited for).
    void showPreview();

private:
    QString text(const QString &label) const;

    WorkspaceAsset m_asset;
    PinPanelColors m_colors;
    QMap<QString, QWidget *> m_fields;
    QComboBox *m_colour = nullptr;
    QPushButton *m_discard = nullptr;
    QPushButton *m_preview = nullptr;
    QPushButton *m_save = nullptr;
    QPointer<QDialog> m_previewDialog;
};

// Opens the dialog for `asset`; after Save, awaits `onSave` with the edited
// pin. Completes at once when the dialog is left otherwise.
QCoro::Task<> showPinEditDialog(QWidget *parent, WorkspaceAsset asset, PinSaveCallback onSave, PinPanelColors colors);

// The panel's edit hook opening this dialog on `tasks` (the program's
// runner; once it is gone nothing opens). The flow belongs to the program: a
// save that was asked for ends even when the panel has gone, and its
// failure reaches the user and the log.
PinEditDialogHook pinEditDialogHook(TaskRunner &tasks);

} // namespace ostrel
