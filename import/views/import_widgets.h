#pragma once
// Small display elements of the import page, its report and browsers. Every
// text that comes from imported data is shown as plain text.
#include "shell/views/flow_layout.h"
#include "shell/views/shell_colors.h"

#include <QFrame>
#include <QLabel>

class QPushButton;

namespace ostrel::importview {

// A one-line label that cuts its text with an ellipsis; text() keeps the
// whole text.
class ElidedLabel : public QLabel
{
    Q_OBJECT
public:
    explicit ElidedLabel(const QString &text = {}, QWidget *parent = nullptr);
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

// A chip's label: cut with "…" to the width it gets, the whole text then
// shown as its tooltip.
class ChipLabel : public QLabel
{
    Q_OBJECT
public:
    explicit ChipLabel(const QString &text, QWidget *parent = nullptr);
    QString fullText() const { return m_fullText; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QString m_fullText;
};

// A frame that runs its action when clicked (rows of the browsers).
class ClickableRow : public QFrame
{
    Q_OBJECT
public:
    using QFrame::QFrame;
Q_SIGNALS:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
};

// A plain-text label; `pixelSize` 0 keeps the font size.
QLabel *plainLabel(const QString &text, const QColor &color, int pixelSize = 0, bool bold = false,
                   QWidget *parent = nullptr);
ElidedLabel *elidedLabel(const QString &text, const QColor &color, int pixelSize = 0, bool bold = false);
// A rounded pill with the text in `color` on a tint of it.
QLabel *chip(const QString &text, const QColor &color);
// A rounded card in the panel colour with a border.
QFrame *card(const ShellColors &colors, bool inner = false, const QString &objectName = {});
// A label above a value, both cut to one line; 360 wide or 170.
QFrame *summaryTile(const QString &label, const QString &value, const QString &glyph, bool wide,
                    const ShellColors &colors);
// The label (105 wide, muted) beside the wrapping value.
QWidget *detailLine(const QString &label, const QString &value, const ShellColors &colors);
// The title, then the first twenty entries as chips, or the empty text.
QWidget *listBlock(const QString &title, const QStringList &items, const QString &emptyText, const QColor &chipColor,
                   const ShellColors &colors);
// A pill "label: value".
QLabel *miniStat(const QString &label, const QString &value, const QColor &color);
// An icon of the program's icon font by name, in `color`.
QLabel *glyph(const QString &iconName, const QColor &color, int pixelSize = 18);
void setGlyph(QLabel *label, const QString &iconName, const QColor &color, int pixelSize);
// Applies the style of a filled (or tonal) button in the accent colour.
void styleButton(QPushButton *button, const ShellColors &colors, bool filled);
// A small indeterminate spinner shown in place of a button icon.
QWidget *smallSpinner(const QColor &color, QWidget *parent = nullptr);

} // namespace ostrel::importview
