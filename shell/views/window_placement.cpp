#include "shell/views/window_placement.h"

#include "common/preferences.h"
#include "common/task_runner.h"

#include <QDataStream>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace ostrel {

namespace {

// Keeps a span of `length` starting near `start` inside [low, high).
int placedInside(int start, int length, int low, int high)
{
    if (length >= high - low)
        return low;
    return std::clamp(start, low, high - length);
}

} // namespace

std::optional<StoredPlacement> readStoredPlacement(const QByteArray &saved)
{
    // QWidget::saveGeometry: magic, version, frame and normal geometry, screen,
    // maximised, full screen, then (2.0) screen width and (3.0) geometry.
    QDataStream stream(saved);
    stream.setVersion(QDataStream::Qt_4_0);
    quint32 magic = 0;
    quint16 major = 0, minor = 0;
    QRect frame, normal;
    qint32 screen = 0;
    quint8 maximised = 0, fullScreen = 0;
    stream >> magic >> major >> minor >> frame >> normal >> screen >> maximised >> fullScreen;
    if (stream.status() != QDataStream::Ok || magic != 0x1D9D0CB || major < 1)
        return std::nullopt;
    StoredPlacement placement{normal, maximised != 0};
    if (major >= 3) {
        qint32 screenWidth = 0;
        QRect geometry;
        stream >> screenWidth >> geometry;
        if (stream.status() == QDataStream::Ok && geometry.isValid() && !placement.maximised)
            placement.geometry = geometry;
    }
    if (!placement.geometry.isValid())
        return std::nullopt;
    return placement;
}

QRect fittedToArea(const QRect &geometry, const QMargins &frame, const QRect &available, const QSize &minimum)
{
    const QSize room(available.width() - frame.left() - frame.right(),
                     available.height() - frame.top() - frame.bottom());
    const QSize size = geometry.size().boundedTo(room).expandedTo(minimum);
    const int x = placedInside(geometry.x() - frame.left(), size.width() + frame.left() + frame.right(),
                               available.left(), available.left() + available.width())
                  + frame.left();
    const int y = placedInside(geometry.y() - frame.top(), size.height() + frame.top() + frame.bottom(),
                               available.top(), available.top() + available.height())
                  + frame.top();
    return QRect(QPoint(x, y), size);
}

WindowPlacement *WindowPlacement::attach(QWidget *window, Preferences &preferences, TaskRunner &tasks)
{
    if (!window)
        return nullptr;
    if (auto *existing = window->findChild<WindowPlacement *>(QString(), Qt::FindDirectChildrenOnly))
        return existing;
    return new WindowPlacement(window, preferences, tasks);
}

WindowPlacement::WindowPlacement(QWidget *window, Preferences &preferences, TaskRunner &tasks)
    : QObject(window), m_window(window), m_preferences(preferences), m_tasks(tasks)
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
    if (stored && !stored->isEmpty()) {
        const QByteArray saved = QByteArray::fromBase64(stored->toLatin1());
        // Qt checks the placement against the screens present now, so a window
        // last shown on a screen that is gone comes back on one that is there.
        // It refuses one stored on a screen of a much different width: that
        // placement is still the user's, and is fitted below.
        if (!m_window->restoreGeometry(saved)) {
            if (const std::optional<StoredPlacement> placement = readStoredPlacement(saved)) {
                // Fitted first, so that un-maximising leaves it on screen.
                m_window->setGeometry(placement->geometry);
                fitToScreen();
                if (placement->maximised)
                    m_window->setWindowState(m_window->windowState() | Qt::WindowMaximized);
                return;
            }
            qWarning("Stored window placement not usable; the default is kept");
        }
    }
    fitToScreen();
}

void WindowPlacement::fitToScreen(bool onlyWhenLarger)
{
    if (m_window->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen))
        return;
    const QRect geometry = m_window->geometry();
    QScreen *screen = QGuiApplication::screenAt(geometry.center());
    if (!screen)
        screen = m_window->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // The frame is known once the platform made the window; before that the
    // client area alone is fitted.
    const QMargins frame = m_window->windowHandle() ? m_window->windowHandle()->frameMargins() : QMargins();
    const QRect available = screen->availableGeometry();
    if (onlyWhenLarger && geometry.width() + frame.left() + frame.right() <= available.width()
        && geometry.height() + frame.top() + frame.bottom() <= available.height())
        return;
    const QRect fitted = fittedToArea(geometry, frame, available, leastSize());
    if (fitted != geometry)
        m_window->setGeometry(fitted);
}

QSize WindowPlacement::leastSize() const
{
    return m_window->minimumSizeHint().expandedTo(m_window->minimumSize());
}

void WindowPlacement::storeNow()
{
    m_settle.stop();
    // A task of the program: the write ends also when the window closes.
    TaskCallbacks<void> callbacks;
    callbacks.failed = [](const QString &error) {
        // The window opens at its default place next time.
        qWarning("Window placement not stored: %s", qUtf8Printable(error));
    };
    m_tasks.start(
        nullptr, QStringLiteral("Store the window placement"),
        [preferences = &m_preferences, encoded = QString::fromLatin1(m_window->saveGeometry().toBase64())](TaskControl) {
            return preferences->setString(QString::fromLatin1(kGeometryKey), encoded);
        },
        std::move(callbacks));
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
        case QEvent::LayoutRequest:
            // A layout may raise the window's minimum (a page laid out before
            // it has its width, cards that took another row) and so grow the
            // window past the screen's edge; once the layout is done, such a
            // window is fitted again, as is any window larger than the
            // screen. One the user moved partly off screen is left where it
            // is.
            if (!m_refitQueued) {
                m_refitQueued = true;
                QMetaObject::invokeMethod(this, [this] {
                    m_refitQueued = false;
                    if (!m_window->isVisible())
                        return;
                    const QSize least = leastSize();
                    const bool raised = least.width() > m_leastSize.width() || least.height() > m_leastSize.height();
                    m_leastSize = least;
                    fitToScreen(!raised);
                }, Qt::QueuedConnection);
            }
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace ostrel
