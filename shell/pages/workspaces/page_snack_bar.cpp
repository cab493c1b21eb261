#include "shell/pages/workspaces/page_snack_bar.h"

#include "shell/views/shell_feedback.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>

namespace ostrel {

SnackBarOverlay::SnackBarOverlay(QWidget *parent)
    : QWidget(parent), m_label(new QLabel(this)), m_timer(new QTimer(this))
{
    setObjectName(QStringLiteral("pageSnackBar"));
    // The same look as the shell's toasts.
    m_label->setStyleSheet(toastLabelStyleSheet());
    m_label->setTextFormat(Qt::PlainText);
    m_label->setWordWrap(true);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_label);
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &QWidget::hide);
    parent->installEventFilter(this);
    hide();
}

void SnackBarOverlay::showSnackBar(const QString &message, std::chrono::milliseconds duration)
{
    m_label->setText(message);
    place();
    show();
    raise();
    m_timer->start(duration);
}

QString SnackBarOverlay::currentMessage() const
{
    return isVisibleTo(parentWidget()) ? m_label->text() : QString();
}

bool SnackBarOverlay::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize && isVisibleTo(parentWidget()))
        place();
    return QWidget::eventFilter(watched, event);
}

void SnackBarOverlay::place()
{
    const QWidget *host = parentWidget();
    const int width = std::min(host->width() - 48, 640);
    m_label->setMaximumWidth(std::max(width, 80));
    resize(std::max(width, 120), heightForWidth(width) > 0 ? heightForWidth(width) : sizeHint().height());
    move((host->width() - this->width()) / 2, host->height() - height() - 24);
}

} // namespace ostrel
