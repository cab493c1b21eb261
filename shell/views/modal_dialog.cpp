#include "shell/views/modal_dialog.h"

#include <QDialog>
#include <QPointer>

#include <qcoro/qcorosignal.h>

namespace ostrel {

namespace {

// Outlives the dialog: it reports either the dialog's result or its
// destruction, whichever comes first.
class DialogWaiter : public QObject
{
    Q_OBJECT
public:
    void finish(int code)
    {
        if (m_done)
            return;
        m_done = true;
        Q_EMIT done(code);
    }
Q_SIGNALS:
    void done(int code);

private:
    bool m_done = false;
};

} // namespace

QCoro::Task<int> runModal(QDialog *dialog)
{
    auto *waiter = new DialogWaiter;
    QObject::connect(dialog, &QDialog::finished, waiter, &DialogWaiter::finish);
    QObject::connect(dialog, &QObject::destroyed, waiter, [waiter] { waiter->finish(kDialogDestroyed); });
    auto finished = qCoro(waiter, &DialogWaiter::done);
    dialog->open();
    int code = co_await finished;
    waiter->deleteLater();
    co_return code;
}

} // namespace ostrel

#include "modal_dialog.moc"
