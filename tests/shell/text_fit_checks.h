/*
 * expectTextFits is the entry point: it first runs expectWrappedTextFits over every visible
 * non-empty label, then checks each unwrapped, non-rich label for missing glyphs and width,
 * judging elided kinds only by their tooltip, and finally checks button captions. All checks are
 * EXPECTs that carry the `where` text, so one run reports every failing widget rather than
 * stopping at the first. widestWrappedLine serves only the plain-text wrapped case.
 */
#pragma once
// Checks shared by the look tests: every visible one-line text is shown
// whole by its widget, or cut with "…" and carried whole by its tooltip,
// and no character is drawn as a missing glyph.
#include "shell/views/elided_label.h"
#include "import/views/import_widgets.h"

#include <QAbstractButton>
#include <QFontMetrics>
#include <QLabel>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

namespace ostrel::test {

// The widest line of a word-wrapped plain-text label at its width: wider
// than the label when one word is longer than a line (it is cut at the edge).
inline int widestWrappedLine(const QLabel *label)
{
    QString text = label->text();
    // QTextLayout lays out a single paragraph; a line separator forces a break inside it where the
    // label would start a new line.
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(text, label->font());
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    // The same text width is used by the comparison in expectWrappedTextFits, so both sides
    // measure one area.
    const int width = label->contentsRect().width() - 2 * label->margin();
    qreal widest = 0;
    layout.beginLayout();
    // Each line gets the fixed width, and naturalTextWidth is what its text really takes: it
    // passes the width only when one word cannot be broken, e.g. width 100 with a 130 px word
    // gives 130.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        widest = std::max(widest, line.naturalTextWidth());
    }
    layout.endLayout();
    // Rounding up makes 100.4 count as 101, which the 1 px allowance of the caller still accepts.
    return int(std::ceil(widest));
}

// A wrapped label as tall as its text needs at its width, inside its
// parent, and clear of the other labels beside it.
inline void expectWrappedTextFits(QWidget *root, const QString &where)
{
    // Collected first because the overlap check needs every pair.
    QList<QLabel *> shown;
    for (QLabel *label : root->findChildren<QLabel *>())
        if (label->isVisibleTo(root) && !label->text().isEmpty())
            shown << label;
    for (QLabel *label : shown) {
        const QString what = where + QStringLiteral(": \"") + label->text().left(80) + QStringLiteral("\" (")
                             + label->objectName() + QLatin1Char(')');
        // A label with an Ignored vertical policy is not sized by its text, so its height is not
        // checked.
        if (label->wordWrap() && label->sizePolicy().verticalPolicy() != QSizePolicy::Ignored) {
            EXPECT_GE(label->height() + 1, label->heightForWidth(label->width()))
                << what.toStdString() << " is cut: " << label->height() << " px high of "
                << label->heightForWidth(label->width());
            // A long unbroken run would make it wider than the window.
            EXPECT_LE(label->width(), label->window()->width()) << what.toStdString() << " is wider than its window";
            // Rich text is left out because QTextLayout would measure the markup as text.
            const bool plain = label->textFormat() == Qt::PlainText
                               || (label->textFormat() == Qt::AutoText && !Qt::mightBeRichText(label->text()));
            if (plain) {
                EXPECT_LE(widestWrappedLine(label), label->contentsRect().width() - 2 * label->margin() + 1)
                    << what.toStdString() << " holds a word longer than its line: it is cut at the edge";
            }
        }
        const QWidget *parent = label->parentWidget();
        // Labels in a scroll area may be larger than the viewport showing them, so they are not
        // held to it; other parents get 1 px slack.
        if (parent && !parent->inherits("QAbstractScrollArea") && parent->objectName() != QLatin1String("qt_scrollarea_viewport")) {
            EXPECT_TRUE(parent->rect().adjusted(-1, -1, 1, 1).contains(label->geometry()))
                << what.toStdString() << " reaches out of its parent";
        }
    }
    // Only siblings are compared, as geometry is in parent coordinates; an intersection of 2 px or
    // less in either direction, e.g. 3x1, passes.
    for (qsizetype i = 0; i < shown.size(); ++i)
        for (qsizetype j = i + 1; j < shown.size(); ++j) {
            QLabel *a = shown.at(i);
            QLabel *b = shown.at(j);
            if (a->parentWidget() != b->parentWidget())
                continue;
            const QRect both = a->geometry().intersected(b->geometry());
            EXPECT_FALSE(both.width() > 2 && both.height() > 2)
                << where.toStdString() << ": \"" << a->text().left(60).toStdString() << "\" overlaps \""
                << b->text().left(60).toStdString() << "\"";
        }
}

inline void expectTextFits(QWidget *root, const QString &where)
{
    expectWrappedTextFits(root, where);
    for (QLabel *label : root->findChildren<QLabel *>()) {
        if (!label->isVisibleTo(root) || label->text().isEmpty() || label->wordWrap() || label->textFormat() == Qt::RichText)
            continue;
        const QFontMetrics metrics = label->fontMetrics();
        for (const QChar ch : label->text()) {
            // A surrogate half cannot be tested alone with inFont, so it is skipped.
            if (!ch.isSpace() && !ch.isSurrogate()) {
                EXPECT_TRUE(metrics.inFont(ch)) << where.toStdString() << ": missing glyph in " << label->text().toStdString();
            }
        }
        // An elided label may be narrower than its text; it only has to carry the full text in its
        // tooltip, and the width check is skipped.
        if (auto *elided = qobject_cast<ElidedLabel *>(label)) {
            if (elided->isElided()) {
                EXPECT_EQ(elided->toolTip(), elided->fullText()) << where.toStdString();
            }
            continue;
        }
        if (auto *chip = qobject_cast<importview::ChipLabel *>(label)) {
            if (chip->text() != chip->fullText()) {
                EXPECT_EQ(chip->toolTip(), chip->fullText()) << where.toStdString();
            }
            continue;
        }
        if (qobject_cast<importview::ElidedLabel *>(label) || label->sizePolicy().horizontalPolicy() == QSizePolicy::Ignored)
            continue;
        // Only the first line is measured against the width.
        const int needed = metrics.horizontalAdvance(label->text().split(QLatin1Char('\n')).first());
        EXPECT_LE(needed, label->contentsRect().width() + 1)
            << where.toStdString() << ": \"" << label->text().toStdString() << "\" (" << label->objectName().toStdString()
            << ") is cut";
    }
    for (QAbstractButton *button : root->findChildren<QAbstractButton *>()) {
        if (!button->isVisibleTo(root) || button->text().isEmpty())
            continue;
        // Ampersands are removed before measuring, as a single one marks a shortcut and is not
        // drawn; the full button width is the limit, with no allowance for padding.
        const int needed = button->fontMetrics().horizontalAdvance(button->text().remove(QLatin1Char('&')));
        EXPECT_LE(needed, button->width()) << where.toStdString() << ": button \"" << button->text().toStdString() << "\" is cut";
    }
}

} // namespace ostrel::test
