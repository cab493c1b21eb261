/*
 * Builds the shared pieces of the program's dialogs: style sheet strings, labels whose long runs
 * can wrap, plain and undismissable modal dialogs, a scrolling column, a busy spinner, and a
 * button box that settles which button Enter presses. Each function creates widgets parented to
 * the widget it is given and returns them for the caller to lay out. None of them connects click
 * handling.
 */
#include "shell/views/dialog_parts.h"

#include <QDialog>
#include <QGuiApplication>
#include <QScreen>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace ostrel::dialogs {

QString fieldStyle()
{
    return QStringLiteral("QLineEdit { border: 1px solid #8A9BB0; border-radius: 8px; padding: 8px 10px; font-size: 15px; }"
                          " QLineEdit:focus { border: 2px solid #4DA3FF; }");
}

QString primaryStyle()
{
    return QStringLiteral(
        "QPushButton { background: #4DA3FF; color: white; border-radius: 8px; padding: 8px 16px; font-weight: 600; }"
        " QPushButton:disabled { background: #9DB8D6; }");
}

QString outlinedStyle()
{
    return QStringLiteral("QPushButton { background: transparent; border: 1px solid #4DA3FF; border-radius: 8px; "
                          "padding: 8px 16px; font-weight: 600; }");
}

QString breakableText(const QString &text)
{
    // A break goes in before the 41st character of each run that has no space, hyphen or
    // zero-width space; e.g. a 100-character token becomes 102 characters, with breaks before its
    // 41st and 81st characters.
    constexpr int kLongestRun = 40;
    QString out;
    out.reserve(text.size() + text.size() / kLongestRun);
    int run = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar ch = text.at(i);
        // Never between the halves of a surrogate pair.
        if (run >= kLongestRun && !ch.isLowSurrogate()) {
            out += QChar(0x200B);
            run = 0;
        }
        out += ch;
        // Spaces, hyphens and zero-width spaces already allow a wrap there, so they reset the
        // count; a low surrogate held back by the check above pushes the break one character
        // later.
        run = (ch.isSpace() || ch == QChar(0x200B) || ch == QLatin1Char('-')) ? 0 : run + 1;
    }
    return out;
}

QLabel *textLabel(const QString &text, QWidget *parent, bool bold, int px)
{
    auto *label = new QLabel(breakableText(text), parent);
    // Plain text keeps names, addresses or paths from being read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("QLabel { font-size: %1px; %2 }")
                             .arg(px)
                             .arg(bold ? QStringLiteral("font-weight: 700;") : QString()));
    return label;
}

QLabel *titleLabel(const QString &title, QWidget *parent) { return textLabel(title, parent, true, 20); }

QDialog *newDialog(QWidget *parent, const char *objectName, const QString &title)
{
    auto *dialog = new QDialog(parent);
    dialog->setObjectName(QString::fromLatin1(objectName));
    dialog->setWindowTitle(title);
    dialog->setModal(true);
    return dialog;
}

UndismissableDialog::UndismissableDialog(QWidget *parent, const char *objectName, const QString &title)
    : QDialog(parent)
{
    setObjectName(QString::fromLatin1(objectName));
    setWindowTitle(title);
    setModal(true);
    // This removes only the title bar's close button; Escape and every other reject are stopped by
    // the empty reject() override.
    setWindowFlag(Qt::WindowCloseButtonHint, false);
}

QVBoxLayout *scrollingColumn(QWidget *dialog, QVBoxLayout *outer)
{
    auto *scroll = new QScrollArea(dialog);
    scroll->setObjectName(QStringLiteral("dialogScroll"));
    // The body follows the viewport's width and the horizontal bar stays off, so wrapped labels
    // wrap at the dialog's width and only vertical scrolling remains.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *body = new QWidget(scroll);
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    scroll->setWidget(body);
    outer->addWidget(scroll, 1);
    return column;
}

QSize roomForDialog(QWidget *parent)
{
    if (parent)
        return parent->window()->size();
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        return screen->availableGeometry().size();
    return QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
}

QProgressBar *busySpinner(QWidget *parent)
{
    auto *spinner = new QProgressBar(parent);
    // A range of 0 to 0 makes the bar an indeterminate busy indicator.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(22, 22);
    return spinner;
}

QDialogButtonBox *buttonBox(QWidget *dialog, const QList<DialogButton> &buttons)
{
    auto *box = new QDialogButtonBox(Qt::Horizontal, dialog);
    box->setObjectName(QStringLiteral("dialogButtons"));
    QPushButton *byDefault = nullptr;
    for (const DialogButton &b : buttons) {
        box->addButton(b.button, b.role);
        // When several buttons are marked default, the last one in the list wins.
        if (b.button->isDefault())
            byDefault = b.button;
    }
    // Fallback: the first accept or yes button in list order.
    for (const DialogButton &b : buttons)
        if (!byDefault && (b.role == QDialogButtonBox::AcceptRole || b.role == QDialogButtonBox::YesRole))
            byDefault = b.button;
    // Only the default reacts to Enter, so a focused Cancel or side action
    // never turns Enter into something else.
    for (const DialogButton &b : buttons) {
        b.button->setAutoDefault(b.button == byDefault);
        b.button->setDefault(b.button == byDefault);
    }
    return box;
}

} // namespace ostrel::dialogs
