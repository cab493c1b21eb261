#pragma once
// Remembers the main window's size, position and maximised state in the
// program's preferences: put back when the window first shows, stored again
// shortly after each move or resize and when the window closes.
#include <QObject>
#include <QTimer>

class QWidget;

namespace ostrel {

class Preferences;

class WindowPlacement : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *kGeometryKey = "ostrel_manager_window_geometry_v1";

    // Restores `window` from the store and follows it from now on; the
    // placement lives as a child of the window. Once per window.
    static WindowPlacement *attach(QWidget *window, Preferences &preferences);

    // Stores the window's current placement now.
    void storeNow();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    WindowPlacement(QWidget *window, Preferences &preferences);
    void restore();

    QWidget *m_window;
    Preferences &m_preferences;
    QTimer m_settle;
};

} // namespace ostrel
