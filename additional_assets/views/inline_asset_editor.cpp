/*
 * Builds the inline editor's widgets over a shared InlineAssetEditorModel: a line edit for each
 * text field, a multi-line edit for the "note" field, three functionality chips and a status
 * label. Field signals push the current text into the model, and the model's statusChanged and
 * valuesReplaced signals push back into the status label and the fields. The destructor cuts the
 * fields off from the model before calling end on it.
 */
#include "additional_assets/views/inline_asset_editor.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace ostrel {

namespace {

const QColor kRed(0xEF, 0x53, 0x50);

QString fieldStyle(const PinPanelColors &c)
{
    return QStringLiteral("border: 1px solid %1; border-radius: 6px; padding: 4px; color: %2; background: transparent;")
        .arg(c.border.name(), c.text.name());
}

} // namespace

InlineAssetEditor::InlineAssetEditor(std::shared_ptr<InlineAssetEditorModel> model, const PinPanelColors &colors,
                                     QWidget *parent)
    : QWidget(parent), m_model(std::move(model)), m_colors(colors)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 4, 0, 4);
    layout->setSpacing(6);
    InlineAssetEditorModel *m = m_model.get();
    // The order of textFields fixes the order of the labels and fields.
    for (const auto &field : InlineAssetEditorModel::textFields()) {
        const QString key = QString::fromLatin1(field.key);
        layout->addWidget(makeLabel(field.label, colors.muted, this, false, 0.85));
        if (key == QLatin1String("note")) {
            m_note = new QPlainTextEdit(this);
            m_note->setObjectName(QStringLiteral("field_note"));
            m_note->setPlainText(m->text(key));
            m_note->setStyleSheet(fieldStyle(colors));
            const int line = QFontMetrics(m_note->font()).lineSpacing();
            m_note->setMinimumHeight(2 * line + 16);
            m_note->setMaximumHeight(5 * line + 16);
            // textChanged also fires for the programmatic setPlainText in showValues, which is why
            // that call runs under a QSignalBlocker; cursor movement resends the current text as
            // well.
            connect(m_note, &QPlainTextEdit::textChanged, m, [m, this] { m->setText(QStringLiteral("note"), m_note->toPlainText()); });
            connect(m_note, &QPlainTextEdit::cursorPositionChanged, m,
                    [m, this] { m->setText(QStringLiteral("note"), m_note->toPlainText()); });
            layout->addWidget(m_note);
            continue;
        }
        auto *edit = new QLineEdit(this);
        edit->setObjectName(QStringLiteral("field_") + key);
        edit->setText(m->text(key));
        edit->setStyleSheet(fieldStyle(colors));
        if (key == QLatin1String("name"))
            edit->setPlaceholderText(QStringLiteral("Enter asset name"));
        // textEdited fires only for typing, not for setText; cursor and selection changes also
        // resend the field's current text to the model.
        connect(edit, &QLineEdit::textEdited, m, [m, key](const QString &text) { m->setText(key, text); });
        connect(edit, &QLineEdit::cursorPositionChanged, m, [m, key, edit] { m->setText(key, edit->text()); });
        connect(edit, &QLineEdit::selectionChanged, m, [m, key, edit] { m->setText(key, edit->text()); });
        m_lines[key] = edit;
        layout->addWidget(edit);
    }

    layout->addWidget(makeLabel(QStringLiteral("Functionality"), colors.muted, this, false, 0.85));
    auto *chips = new QHBoxLayout;
    chips->setSpacing(6);
    for (const QString &text :
         {QStringLiteral("Working"), QStringLiteral("Not Working"), QStringLiteral("Not assessed")}) {
        auto *chip = new QPushButton(text, this);
        chip->setObjectName(QStringLiteral("chip_") + text);
        chip->setCheckable(true);
        chip->setCursor(Qt::PointingHandCursor);
        // A checkable button toggles itself on click; showChips then resets every chip from the
        // model, so the checked states follow the model rather than the button.
        connect(chip, &QPushButton::clicked, this, [this, text] {
            m_model->chooseFunctionality(text);
            showChips();
        });
        m_chips[text] = chip;
        chips->addWidget(chip);
    }
    chips->addStretch(1);
    layout->addLayout(chips);

    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("editorStatus"));
    QFont small = m_status->font();
    small.setPointSizeF(small.pointSizeF() * 0.8);
    m_status->setFont(small);
    m_status->setWordWrap(true);
    layout->addWidget(m_status);
    connect(m, &InlineAssetEditorModel::statusChanged, this, &InlineAssetEditor::showStatus);
    connect(m, &InlineAssetEditorModel::valuesReplaced, this, &InlineAssetEditor::showValues);
    showStatus();
    showChips();
}

InlineAssetEditor::~InlineAssetEditor()
{
    // Field signals fired while the children go must not count as edits.
    for (auto &[key, edit] : m_lines)
        edit->disconnect(m_model.get());
    if (m_note)
        m_note->disconnect(m_model.get());
    m_model->end();
}

QLineEdit *InlineAssetEditor::lineEdit(const QString &key) const
{
    auto it = m_lines.find(key);
    return it == m_lines.end() ? nullptr : it->second;
}

QPushButton *InlineAssetEditor::chip(const QString &text) const
{
    auto it = m_chips.find(text);
    return it == m_chips.end() ? nullptr : it->second;
}

void InlineAssetEditor::showStatus()
{
    m_status->setText(m_model->status());
    // The status turns red while the model reports blocked, muted otherwise.
    setTextColor(m_status, m_model->blocked() ? kRed : m_colors.muted);
}

void InlineAssetEditor::showValues()
{
    // Another client's values, not the manager's typing: no edit is counted.
    for (auto &[key, edit] : m_lines) {
        // Fields that already match are left untouched, so a field that is being typed into keeps
        // its cursor when its value has not changed.
        if (edit->text() == m_model->text(key))
            continue;
        const QSignalBlocker quiet(edit);
        edit->setText(m_model->text(key));
    }
    if (m_note && m_note->toPlainText() != m_model->text(QStringLiteral("note"))) {
        const QSignalBlocker quiet(m_note);
        m_note->setPlainText(m_model->text(QStringLiteral("note")));
    }
    showChips();
}

void InlineAssetEditor::showChips()
{
    const QString f = m_model->functionality();
    for (auto &[text, chip] : m_chips) {
        // "Not assessed" is checked for an empty functionality, the others on an exact text match,
        // so any other value leaves all three unchecked.
        const bool selected = text == QLatin1String("Not assessed") ? f.isEmpty() : f == text;
        chip->setChecked(selected);
    }
}

} // namespace ostrel
