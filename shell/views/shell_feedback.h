#pragma once
// The shell's toast and modal dialogs as widgets.
#include "workspace/logic/shell_interfaces.h"

#include <QPointer>
#include <QWidget>

#include <chrono>

class QLabel;
class QTimer;

namespace ostrel {

// The one look of every toast and snack bar of the program: white,
// semi-bold text on a dark rounded box.
QString toastLabelStyleSheet();

// The program's one snack bar: a floating, non-persistent message near the
// bottom of its parent; a new message replaces the one showing.
class ToastOverlay : public QWidget, public Toaster
{
    Q_OBJECT
public:
    explicit ToastOverlay(QWidget *parent);
    // Shown for 4 seconds.
    void toast(const QString &message) override;
    void showMessage(const QString &message, std::chrono::milliseconds duration);
    // The message on screen, or empty.
    QString currentMessage() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void place();
    QLabel *m_label;
    QTimer *m_timer;
};

// Modal dialogs opened without blocking the UI thread.
class WidgetShellDialogs : public ShellDialogs
{
public:
    explicit WidgetShellDialogs(QWidget *parent);
    QCoro::Task<std::optional<QString>> textDialog(const QString &title, const QString &fieldLabel,
                                                   const QString &initialText) override;
    QCoro::Task<bool> confirm(const QString &title, const QString &text, const QString &actionLabel) override;
    void closeTopDialogIfPossible() override;

private:
    QPointer<QWidget> m_parent;
};

} // namespace ostrel
