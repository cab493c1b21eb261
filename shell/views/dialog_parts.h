#pragma once
// The small parts every dialog of the program is built from: labels, the
// dialog itself, the field and button looks, a right-aligned button row.
// (runModal gives every dialog the theme's colours on top of these.)
#include <QList>
#include <QString>

#include <initializer_list>

class QDialog;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QWidget;

namespace ostrel::dialogs {

QString fieldStyle();    // a rounded line edit with an accent focus border
QString primaryStyle();  // the filled accent button
QString outlinedStyle(); // the accent-bordered button

// Plain, word-wrapped text of `px` pixels, bold when asked.
QLabel *textLabel(const QString &text, QWidget *parent, bool bold = false, int px = 14);
QLabel *titleLabel(const QString &title, QWidget *parent);
// A modal dialog named `objectName` (for finding it on screen).
QDialog *newDialog(QWidget *parent, const char *objectName, const QString &title);
// The buttons at the right end of a row, in this order.
QHBoxLayout *buttonRow(std::initializer_list<QPushButton *> buttons);
QHBoxLayout *buttonRow(const QList<QPushButton *> &buttons);

} // namespace ostrel::dialogs
