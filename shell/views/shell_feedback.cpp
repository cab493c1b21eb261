/*
 * Provides the shell's transient feedback: a toast widget and awaitable modal dialogs.
 * ToastOverlay floats over its parent and is placed again on each parent resize. A single-shot
 * timer hides it, and each new message restarts that timer. WidgetShellDialogs builds each dialog
 * on demand and awaits runModal without blocking the event loop. It checks through a QPointer
 * whether the dialog survived the wait before reading its field or scheduling its deletion.
 */
#include "shell/views/shell_feedback.h"

#include "shell/views/dialog_parts.h"
#include "shell/views/icon_font.h"

#include <QApplication>

#include <algorithm>
#include <QDialog>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include "shell/views/modal_dialog.h"

namespace ostrel {

QString toastLabelStyleSheet()
{
    // The background alpha 235 of 255 leaves the box slightly see-through over the page.
    return QStringLiteral("QLabel { background: rgba(30,38,50,235); color: white; padding: 12px 18px;"
                          " border-radius: 10px; font-size: 13px; font-weight: 600; }");
}

ToastOverlay::ToastOverlay(QWidget *parent) : QWidget(parent), m_label(new QLabel(this)), m_timer(new QTimer(this))
{
    setObjectName(QStringLiteral("toast"));
    // The toast receives mouse events itself, so clicks on it do not reach the widget underneath.
    setAttribute(Qt::WA_TransparentForMouseEvents, false);
    // Messages can contain file names; plain text keeps any markup in them from being rendered.
    m_label->setTextFormat(Qt::PlainText);
    m_label->setWordWrap(true);
    m_label->setStyleSheet(toastLabelStyleSheet());
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_label);
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &QWidget::hide);
    // Watching the parent lets place() follow its resizes; see eventFilter.
    parent->installEventFilter(this);
    hide();
}

void ToastOverlay::toast(const QString &message) { showMessage(message, std::chrono::milliseconds(4000)); }

void ToastOverlay::showMessage(const QString &message, std::chrono::milliseconds duration)
{
    m_label->setText(message);
    place();
    show();
    raise();
    // start() on a running single-shot timer restarts it. A second message therefore gets its full
    // duration instead of the first one's remainder.
    m_timer->start(duration);
}

QString ToastOverlay::currentMessage() const
{
    // isVisibleTo compares against the parent only, so this returns the text even while the whole
    // window is hidden.
    return isVisibleTo(parentWidget()) ? m_label->text() : QString();
}

bool ToastOverlay::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize && isVisibleTo(parentWidget()))
        place();
    return QWidget::eventFilter(watched, event);
}

void ToastOverlay::place()
{
    QWidget *host = parentWidget();
    // The label width is the host width less 48, clamped to 240 through 560. For a host 800 wide:
    // 752 is clamped to 560 and x = (800 − 560) / 2 = 120. For a host 200 wide: 152 is raised to
    // 240.
    const int width = qMin(560, qMax(240, host->width() - 48));
    m_label->setFixedWidth(width);
    adjustSize();
    // The bottom edge sits 24 pixels above the host's bottom; adjustSize first sets the height for
    // the wrapped text.
    move((host->width() - width) / 2, host->height() - height() - 24);
}

WidgetShellDialogs::WidgetShellDialogs(QWidget *parent) : m_parent(parent) {}

QCoro::Task<std::optional<QString>> WidgetShellDialogs::textDialog(const QString &title, const QString &fieldLabel,
                                                                   const QString &initialText)
{
    QPointer<QDialog> dialog = new QDialog(m_parent);
    // The dialog is kept alive after it closes, so the field can still be read once the await
    // resumes.
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    dialog->setWindowTitle(title);
    dialog->setModal(true);
    auto *layout = new QVBoxLayout(dialog);
    auto *label = new QLabel(fieldLabel, dialog);
    auto *field = new QLineEdit(initialText, dialog);
    field->setObjectName(QStringLiteral("dialogField"));
    // The whole name in view where the screen allows.
    field->setMinimumWidth(std::min(640, field->fontMetrics().horizontalAdvance(initialText) + 40));
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), dialog);
    cancel->setAutoDefault(false);
    auto *save = new QPushButton(QStringLiteral("Save"), dialog);
    // Save is the default button, so Enter accepts the dialog. Cancel's auto-default is off, so
    // focus on it does not take Enter away from Save.
    save->setDefault(true);
    QObject::connect(save, &QPushButton::clicked, dialog, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    layout->addWidget(label);
    layout->addWidget(field);
    layout->addWidget(dialogs::buttonBox(dialog, {{cancel, dialogs::kRejectRole}, {save, dialogs::kAcceptRole}}));
    field->setFocus();
    QCoro::Task<int> shown = runModal(dialog);
    const int code = co_await std::move(shown);
    // The dialog may have been destroyed during the await, for instance together with its parent.
    // In that case no field is read and the result is empty.
    if (!dialog)
        co_return std::nullopt;
    QString text = field->text().trimmed();
    dialog->deleteLater();
    // Cancelling, and saving blank or whitespace-only text, both give nullopt, so callers never
    // receive an empty name.
    if (code != QDialog::Accepted || text.isEmpty())
        co_return std::nullopt;
    co_return text;
}

QCoro::Task<bool> WidgetShellDialogs::confirm(const QString &title, const QString &text, const QString &actionLabel)
{
    QPointer<QDialog> dialog = new QDialog(m_parent);
    dialog->setWindowTitle(title);
    dialog->setModal(true);
    auto *layout = new QVBoxLayout(dialog);
    layout->addWidget(dialogs::titleLabel(title, dialog));
    // A long text scrolls above buttons that stay in view.
    QVBoxLayout *column = dialogs::scrollingColumn(dialog, layout);
    column->addWidget(dialogs::textLabel(text, column->parentWidget()));
    column->addStretch(1);
    dialog->setMinimumWidth(520);
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), dialog);
    auto *action = new QPushButton(actionLabel, dialog);
    action->setIcon(icons::icon(u"delete", Qt::white, 18));
    action->setStyleSheet(QStringLiteral("QPushButton { background: #D32F2F; color: white; padding: 6px 14px;"
                                         " border-radius: 8px; font-weight: 600; }"));
    QObject::connect(action, &QPushButton::clicked, dialog, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    // The action destroys something: Enter means Cancel, only a click deletes.
    cancel->setDefault(true);
    layout->addWidget(
        dialogs::buttonBox(dialog, {{cancel, dialogs::kRejectRole}, {action, dialogs::kDestructiveRole}}));
    QCoro::Task<int> shown = runModal(dialog);
    const int code = co_await std::move(shown);
    // Without WA_DeleteOnClose set here, this deleteLater is what frees the dialog once it has
    // closed.
    if (dialog)
        dialog->deleteLater();
    co_return code == QDialog::Accepted;
}

void WidgetShellDialogs::closeTopDialogIfPossible()
{
    // Only a QDialog is rejected; any other kind of modal widget stays open.
    if (QWidget *modal = QApplication::activeModalWidget()) {
        if (auto *dialog = qobject_cast<QDialog *>(modal))
            dialog->reject();
    }
}

} // namespace ostrel
