/*
 * Provides the small building blocks of the import views: labels that elide instead of wrapping, a
 * frame that reports clicks, chips, cards, tiles, detail lines, list blocks, glyphs, styled
 * buttons and a busy spinner. Most helpers create a parentless widget with a stylesheet built from
 * the given colours, so it takes its parent from the layout it is added to. ElidedLabel and
 * ChipLabel keep the full text and show a shortened form that fits the current width.
 */
#include "import/views/import_widgets.h"

#include "shell/views/icon_font.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QStyleOption>
#include <QVBoxLayout>

namespace ostrel::importview {

// --- ElidedLabel ------------------------------------------------------------------

ElidedLabel::ElidedLabel(const QString &text, QWidget *parent) : QLabel(parent)
{
    // Plain text shows markup in the data literally. The full text goes into the tooltip because
    // the painted text may be cut.
    setTextFormat(Qt::PlainText);
    setText(text);
    setToolTip(text);
    // An ignored horizontal policy lets layouts shrink the label below its text width, which is
    // what makes eliding happen.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

QSize ElidedLabel::minimumSizeHint() const
{
    // The smallest width still fits the ellipsis plus a few pixels of slack.
    return {fontMetrics().horizontalAdvance(QStringLiteral("...")) + 4, fontMetrics().height()};
}

QSize ElidedLabel::sizeHint() const
{
    return {fontMetrics().horizontalAdvance(text()) + 4, fontMetrics().height()};
}

// Paints the text itself instead of using QLabel's painting, so the text stays on one line and is
// cut with an ellipsis at the current width.
void ElidedLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QStyleOption option;
    option.initFrom(this);
    painter.setPen(palette().color(foregroundRole()));
    const QRect area = contentsRect();
    // Line breaks in imported text stay on the one line.
    QString oneLine = text();
    oneLine.replace(QLatin1Char('\n'), QLatin1Char(' '));
    painter.drawText(area, int(alignment()) | Qt::TextSingleLine,
                     fontMetrics().elidedText(oneLine, Qt::ElideRight, area.width()));
}

// --- ClickableRow -------------------------------------------------------------------

void ClickableRow::mouseReleaseEvent(QMouseEvent *event)
{
    // A click counts only for the left button released inside the row, so pressing and then
    // dragging out cancels it. The base handler still runs.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Q_EMIT clicked();
    QFrame::mouseReleaseEvent(event);
}

void ClickableRow::keyPressEvent(QKeyEvent *event)
{
    // Return, Enter and Space act as a click and are consumed. Other keys go to QFrame.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
        Q_EMIT clicked();
        return;
    }
    QFrame::keyPressEvent(event);
}

// --- Elements -------------------------------------------------------------------------

namespace {
// A size of zero or less leaves font-size out, so the inherited size applies.
QString fontCss(const QColor &color, int pixelSize, bool bold)
{
    QString css = QStringLiteral("color:%1;").arg(cssColor(color));
    if (pixelSize > 0)
        css += QStringLiteral("font-size:%1px;").arg(pixelSize);
    if (bold)
        css += QStringLiteral("font-weight:bold;");
    return css;
}
} // namespace

QLabel *plainLabel(const QString &text, const QColor &color, int pixelSize, bool bold, QWidget *parent)
{
    auto *label = new QLabel(parent);
    // Plain text keeps imported strings from being read as rich text. Word wrap is on, unlike
    // ElidedLabel.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setWordWrap(true);
    label->setStyleSheet(fontCss(color, pixelSize, bold));
    return label;
}

ElidedLabel *elidedLabel(const QString &text, const QColor &color, int pixelSize, bool bold)
{
    auto *label = new ElidedLabel(text);
    label->setStyleSheet(fontCss(color, pixelSize, bold));
    return label;
}

// --- ChipLabel -----------------------------------------------------------------------

ChipLabel::ChipLabel(const QString &text, QWidget *parent) : QLabel(parent), m_fullText(text)
{
    // m_fullText keeps the original text. Only the shown, possibly shortened text goes through
    // QLabel::setText.
    setTextFormat(Qt::PlainText);
    QLabel::setText(text);
}

QSize ChipLabel::sizeHint() const
{
    QSize hint = QLabel::sizeHint();
    // The hint is widened by the gap between the full and the shown text, so a chip cut from 120
    // px to 60 px still asks for its full width.
    hint.rwidth() += fontMetrics().horizontalAdvance(m_fullText) - fontMetrics().horizontalAdvance(text());
    return hint;
}

QSize ChipLabel::minimumSizeHint() const
{
    QSize hint = QLabel::minimumSizeHint();
    // The minimum is capped at 48 px so a flow layout can squeeze long chips, which then elide in
    // resizeEvent.
    hint.setWidth(std::min(hint.width(), 48));
    return hint;
}

void ChipLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    // Padding 9 and border 1 on each side come from the chip's style.
    const int room = contentsRect().width() - (contentsRect() == rect() ? 20 : 0);
    // Negative room is clamped to zero. The text is reset only when it changes.
    const QString shown = fontMetrics().elidedText(m_fullText, Qt::ElideRight, std::max(room, 0));
    if (shown != text())
        QLabel::setText(shown);
    // The tooltip appears only when the shown text differs from the full one.
    setToolTip(shown == m_fullText ? QString() : m_fullText);
}

QLabel *chip(const QString &text, const QColor &color)
{
    auto *label = new ChipLabel(text);
    label->setObjectName(QStringLiteral("chip"));
    // The text uses the full colour, the background 14 % of it and the border 45 %.
    label->setStyleSheet(QStringLiteral("QLabel{color:%1;background:%2;border:1px solid %3;border-radius:10px;"
                                        "padding:3px 9px;font-size:12px;font-weight:bold;}")
                             .arg(cssColor(color), cssColor(color, 0.14), cssColor(color, 0.45)));
    // A long label never grows past 420 px; the rest is elided by ChipLabel.
    label->setMaximumWidth(420);
    return label;
}

QFrame *card(const ShellColors &colors, bool inner, const QString &objectName)
{
    auto *frame = new QFrame;
    // The style selector uses the object name, so it applies to this frame and not to nested
    // QFrames with other names. An empty name falls back to importCard.
    const QString name = objectName.isEmpty() ? QStringLiteral("importCard") : objectName;
    frame->setObjectName(name);
    // Inner cards use the second panel colour and a 14 px radius; outer cards use the first panel
    // colour and 18 px.
    frame->setStyleSheet(QStringLiteral("QFrame#%1{background:%2;border:1px solid %3;border-radius:%4px;}")
                             .arg(name, cssColor(inner ? colors.panel2 : colors.panel), cssColor(colors.border))
                             .arg(inner ? 14 : 18));
    return frame;
}

QFrame *summaryTile(const QString &label, const QString &value, const QString &glyphText, bool wide,
                    const ShellColors &colors)
{
    QFrame *tile = card(colors, true, QStringLiteral("summaryTile"));
    // The width is fixed at 360 for wide tiles and 170 otherwise. The full label and value are
    // also kept as properties, because the shown labels may be elided.
    tile->setFixedWidth(wide ? 360 : 170);
    tile->setProperty("tileLabel", label);
    tile->setProperty("tileValue", value);
    auto *row = new QHBoxLayout(tile);
    row->setContentsMargins(12, 10, 12, 10);
    row->addWidget(glyph(glyphText, colors.accent, 16));
    auto *column = new QVBoxLayout;
    column->setSpacing(2);
    column->addWidget(elidedLabel(label, colors.muted, 12));
    column->addWidget(elidedLabel(value, colors.text, 15, true));
    row->addLayout(column, 1);
    return tile;
}

QWidget *detailLine(const QString &label, const QString &value, const ShellColors &colors)
{
    auto *line = new QWidget;
    auto *row = new QHBoxLayout(line);
    row->setContentsMargins(0, 2, 0, 2);
    QLabel *name = plainLabel(label, colors.muted, 13);
    // A fixed 105 px name column lines up the values of consecutive lines.
    name->setFixedWidth(105);
    name->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    row->addWidget(name);
    QLabel *text = plainLabel(value, colors.text, 13);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(text, 1);
    return line;
}

QWidget *listBlock(const QString &title, const QStringList &items, const QString &emptyText, const QColor &chipColor,
                   const ShellColors &colors)
{
    auto *block = new QWidget;
    block->setObjectName(QStringLiteral("listBlock"));
    auto *column = new QVBoxLayout(block);
    column->setContentsMargins(0, 6, 0, 6);
    column->addWidget(plainLabel(title, colors.text, 14, true));
    // With no items the empty text replaces the chips and the block returns early.
    if (items.isEmpty()) {
        column->addWidget(plainLabel(emptyText, colors.muted, 13));
        return block;
    }
    auto *chips = new QWidget;
    auto *flow = new FlowLayout(chips, 6);
    // Only the first 20 items become chips.
    for (const QString &item : items.mid(0, 20))
        flow->addWidget(chip(item, chipColor));
    column->addWidget(chips);
    return block;
}

QLabel *miniStat(const QString &label, const QString &value, const QColor &color)
{
    // Reuses the chip style as "label: value" under its own object name.
    QLabel *pill = chip(label + QStringLiteral(": ") + value, color);
    pill->setObjectName(QStringLiteral("miniStat"));
    return pill;
}

QLabel *glyph(const QString &iconName, const QColor &color, int pixelSize)
{
    auto *label = new QLabel;
    label->setObjectName(QStringLiteral("glyph"));
    setGlyph(label, iconName, color, pixelSize);
    return label;
}

void setGlyph(QLabel *label, const QString &iconName, const QColor &color, int pixelSize)
{
    // The icon name is kept as a property so it can be read back later.
    label->setProperty("iconName", iconName);
    // The label is fixed at 2 px larger than the icon, so rows do not shift when the icon changes.
    // An empty name clears the pixmap.
    label->setFixedSize(pixelSize + 2, pixelSize + 2);
    label->setAlignment(Qt::AlignCenter);
    label->setPixmap(iconName.isEmpty() ? QPixmap() : icons::iconPixmap(iconName, color, pixelSize));
}

void styleButton(QPushButton *button, const ShellColors &colors, bool filled)
{
    button->setCursor(Qt::PointingHandCursor);
    button->setMinimumHeight(36);
    // Filled buttons use the accent as background with dark text. Outlined buttons use a faint
    // accent fill with accent text and border. Both turn grey when disabled.
    if (filled)
        button->setStyleSheet(QStringLiteral("QPushButton{background:%1;color:#07111E;border:none;border-radius:12px;"
                                             "padding:6px 14px;font-weight:bold;}"
                                             "QPushButton:disabled{background:%2;color:%3;}")
                                  .arg(cssColor(colors.accent), cssColor(colors.muted, 0.25), cssColor(colors.muted)));
    else
        button->setStyleSheet(QStringLiteral("QPushButton{background:%1;color:%2;border:1px solid %3;"
                                             "border-radius:12px;padding:6px 14px;font-weight:bold;}"
                                             "QPushButton:disabled{color:%4;border-color:%5;}")
                                  .arg(cssColor(colors.accent, 0.12), cssColor(colors.accent),
                                       cssColor(colors.accent, 0.35), cssColor(colors.muted),
                                       cssColor(colors.border)));
}

QWidget *smallSpinner(const QColor &color, QWidget *parent)
{
    auto *bar = new QProgressBar(parent);
    bar->setObjectName(QStringLiteral("smallSpinner"));
    // A range of 0 to 0 puts QProgressBar into its busy state, which gives the spinner its
    // animation.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(16, 16);
    // A 16 px box with an 8 px radius gives a round outline.
    bar->setStyleSheet(QStringLiteral("QProgressBar{border:2px solid %1;border-radius:8px;background:transparent;}"
                                      "QProgressBar::chunk{background:%1;}")
                           .arg(cssColor(color)));
    return bar;
}

} // namespace ostrel::importview
