#pragma once
// The inline editor of one additional asset: seven outlined text fields,
// the functionality chips and the status line. Every change is saved by
// itself after a short quiet period through the panel's guarded save.
#include "additional_assets/logic/inline_editor_model.h"
#include "pins/views/pin_panel_parts.h"

#include <QWidget>

#include <map>
#include <memory>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace ostrel {

class InlineAssetEditor : public QWidget
{
    Q_OBJECT
public:
    InlineAssetEditor(std::shared_ptr<InlineAssetEditorModel> model, const PinPanelColors &colors,
                      QWidget *parent = nullptr);
    // Ends the model: waiting edits are sent even though the editor is gone.
    ~InlineAssetEditor() override;

    InlineAssetEditorModel *model() const { return m_model.get(); }
    QLineEdit *lineEdit(const QString &key) const;
    QPlainTextEdit *noteEdit() const { return m_note; }
    QPushButton *chip(const QString &text) const;
    QLabel *statusLabel() const { return m_status; }

private:
    void showStatus();
    void showValues();
    void showChips();

    std::shared_ptr<InlineAssetEditorModel> m_model;
    PinPanelColors m_colors;
    std::map<QString, QLineEdit *> m_lines;
    QPlainTextEdit *m_note = nullptr;
    std::map<QString, QPushButton *> m_chips;
    QLabel *m_status;
};

} // namespace ostrel
