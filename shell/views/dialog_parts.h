#pragma once
// The small parts every dialog of the program is built from: labels, the
// dialog itself, the field and button looks, the button box.
// (runModal gives every dialog the theme's colours on top of these.)
#include <QDialog>
#include <QDialogButtonBox>
#include <QList>
#include <QSize>
#include <QString>


class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace ostrel::dialogs {

QString fieldStyle();    // a rounded line edit with an accent focus border
QString primaryStyle();  // the filled accent button
QString outlinedStyle(); // the accent-bordered button

// The text with a zero-width break opportunity inside every run of more
// than 40 characters that has none, so a word-wrapped label can wrap a long
// name, address or path instead of growing to its width.
QString breakableText(const QString &text);

// Plain, word-wrapped text of `px` pixels, bold when asked (long unbroken
// runs wrap, see breakableText).
QLabel *textLabel(const QString &text, QWidget *parent, bool bold = false, int px = 14);
QLabel *titleLabel(const QString &title, QWidget *parent);
// A modal dialog named `objectName` (for finding it on screen).
QDialog *newDialog(QWidget *parent, const char *objectName, const QString &title);
// A modal dialog that only the code closes, for work the user must wait
// for: no close button, and Escape or a click beside it do nothing.
// `finish` closes it (Accepted); its own buttons may still call done().
class UndismissableDialog : public QDialog
{
public:
    UndismissableDialog(QWidget *parent, const char *objectName, const QString &title);
    void reject() override {}
    void finish() { done(QDialog::Accepted); }
};
// A frameless scroll area added to `outer` with stretch, for a dialog's
// lines of any number or length; gives the column to fill (buttons go to
// `outer` after it, so they stay in view).
QVBoxLayout *scrollingColumn(QWidget *dialog, QVBoxLayout *outer);

// The most room a dialog over `parent` has: the size of the parent's
// window (the screen's free area without a parent).
QSize roomForDialog(QWidget *parent);

// The small turning indicator of such a dialog (22 x 22, no text).
QProgressBar *busySpinner(QWidget *parent);

// A dialog's button and what it stands for.
struct DialogButton {
    QPushButton *button;
    QDialogButtonBox::ButtonRole role;
};
inline constexpr QDialogButtonBox::ButtonRole kAcceptRole = QDialogButtonBox::AcceptRole;
inline constexpr QDialogButtonBox::ButtonRole kRejectRole = QDialogButtonBox::RejectRole;
inline constexpr QDialogButtonBox::ButtonRole kActionRole = QDialogButtonBox::ActionRole;
inline constexpr QDialogButtonBox::ButtonRole kDestructiveRole = QDialogButtonBox::DestructiveRole;

// The dialog's buttons in the platform's order for their roles. Enter
// presses the default button wherever the focus is: the one marked default,
// else the first accept button (a dialog whose action is destructive marks
// its Cancel as default); Escape rejects the dialog. The box connects
// nothing: each button keeps the click handling its dialog gave it.
QDialogButtonBox *buttonBox(QWidget *dialog, const QList<DialogButton> &buttons);

} // namespace ostrel::dialogs
