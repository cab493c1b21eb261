#include "shell/views/window_placement.h"

#include "common/error.h"
#include "common/preferences.h"

#include <QEvent>
#include <QWidget>

namespace ostrel {

namespace {

QCoro::Task<> writePlacement(Preferences &preferences, QString encoded)
{
    try {
        QCoro::Task<> writing = preferences.setString(QString::fromLatin1(WindowPlacement::kGeometryKey), encoded);
        co_await std::move(writing);
    } catch (const std::exception &e) {
        // The window opens at its default place next time.
        qWarning("Window placement not stored: %s", qUtf8Printable(errorText(e)));
    }
}

} // namespace

WindowPlacement *WindowPlacement::attach(QWidget *window, Preferences &preferences)
{
    if (!window)
        return nullptr;
    if (auto *existing = window->findChild<WindowPlacement *>(QString(), Qt::FindDirectChildrenOnly))
        return existing;
    return new WindowPlacement(window, preferences);
}

WindowPlacement::WindowPlacement(QWidget *window, Preferences &preferences)
    : QObject(window), m_window(window), m_preferences(preferences)
{
    restore();
    // Moves and resizes come in bursts while the user drags: stored once it
    // settles.
    m_settle.setSingleShot(true);
    m_settle.setInterval(500);
    connect(&m_settle, &QTimer::timeout, this, &WindowPlacement::storeNow);
    window->installEventFilter(this);
}

void WindowPlacement::restore()
{
    const std::optional<QString> stored = m_preferences.getString(QString::fromLatin1(kGeometryKey));
    if (!stored || stored->isEmpty())
        return;
    // Qt checks the placement against the screens present now, so a window
    // last shown on a screen that is gone comes back on one that is there.
    if (!m_window->restoreGeometry(QByteArray::fromBase64(stored->toLatin1())))
        qWarning("Stored window placement not usable; the default is kept");
}

void WindowPlacement::storeNow()
{
    m_settle.stop();
    writePlacement(m_preferences, QString::fromLatin1(m_window->saveGeometry().toBase64())); // not awaited
}

bool WindowPlacement::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::WindowStateChange:
            if (m_window->isVisible())
                m_settle.start();
            break;
        case QEvent::Close:
            storeNow();
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace ostrel
