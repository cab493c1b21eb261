#pragma once
// Remembers the main window's size, position and maximised state in the
// program's preferences: put back when the window first shows, stored again
// shortly after each move or resize and when the window closes. Whatever is
// put back (or the caller's default) is fitted to the screen's available area.
#include <QByteArray>
#include <QMargins>
#include <QObject>
#include <QRect>
#include <QTimer>

#include <optional>

class QWidget;

namespace ostrel {

class Preferences;
class TaskRunner;

// What a stored placement (QWidget::saveGeometry's layout) says.
struct StoredPlacement
{
    QRect geometry;  // the window's client area when it was not maximised
    bool maximised = false;
};

// The placement in `saved`, or nothing when it is not one.
std::optional<StoredPlacement> readStoredPlacement(const QByteArray &saved);

// `geometry` (a client area with `frame` around it) moved and, where it must,
// shrunk so that the framed window lies inside `available`; never below
// `minimum`, which a screen smaller than that cannot help.
QRect fittedToArea(const QRect &geometry, const QMargins &frame, const QRect &available, const QSize &minimum);

class WindowPlacement : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *kGeometryKey = "ostrel_manager_window_geometry_v1";

    // Restores `window` from the store and follows it from now on; the
    // placement lives as a child of the window. Once per window. The store
    // writes run on `tasks` (the program's runner).
    static WindowPlacement *attach(QWidget *window, Preferences &preferences, TaskRunner &tasks);

    // Stores the window's current placement now.
    void storeNow();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    WindowPlacement(QWidget *window, Preferences &preferences, TaskRunner &tasks);
    void restore();
    // onlyWhenLarger: only a window larger than the screen's available area
    // is fitted.
    void fitToScreen(bool onlyWhenLarger = false);
    QSize leastSize() const;

    QWidget *m_window;
    Preferences &m_preferences;
    TaskRunner &m_tasks;
    QTimer m_settle;
    bool m_refitQueued = false;
    QSize m_leastSize; // the window's least size when last fitted
};

} // namespace ostrel
